// Faults from outside: a full disk, a file made read-only half way, a
// temporary folder that vanishes, a stale swap file from a dead writer, a
// clock that jumps back across midnight during a wait. Each must end with a
// clear log line, and nothing that had been written may be lost.
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "platform/platform.h"
#include "status/status.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;

const std::string Stamp = "12-31-2003 14:03:27.25| ";

class FaultTest : public Testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    fs::create_directories(root + "/C/TEMP");
    fs::create_directories(root + "/C/Data");
    WriteHost(root + "/C/FileLoc",
              "Temporary path=C:\\TEMP\r\nSTATUS=C:\\STATUS\r\n");
    Platform::SetCurrent(&clock);
    Data::InitDatabankAccess();
    File::InitInterfaceFileAccess();
  }

  std::string StoreLog() const {
    return ReadHost(root + "/prog/Database_IO.log");
  }
  std::string CfpLog() const { return ReadHost(root + "/prog/CFP_use.log"); }
  static std::string NotWritten(const std::string& databank,
                                const std::string& operation) {
    return Stamp + "!!! Database " + databank + " " + operation +
           " NOT WRITTEN. Databank left as it was.\r\n";
  }
  static std::string NotRemoved(const std::string& queue) {
    return Stamp + "!!! Top entry NOT removed from " + queue +
           ". Queue left as it was.\r\n";
  }
  static std::string EntryNotWritten(const std::string& queue,
                                     const std::string& text) {
    return Stamp + "!!! Entry NOT written to " + queue + ": [" + text + "]\r\n";
  }
  // The swap and new files left in the temporary folder and beside `folder`.
  std::vector<std::string> Leftovers(const std::string& folder) const {
    std::vector<std::string> names;
    for (const std::string& f : {root + "/C/TEMP", folder})
      if (fs::exists(f))
        for (const auto& entry : fs::directory_iterator(f)) {
          std::string name = entry.path().filename();
          if (name.starts_with("DSP.") || name.starts_with("CFP.") ||
              name.starts_with(".ovk-new."))
            names.push_back(name);
        }
    return names;
  }

  Testing::FixedClockEnv clock;
};

// ------------------------------------------------------------- full disk

// A file that takes no byte beyond its length, as on a full disk: what the
// test uses where it may not mount a small file system of its own.
class FullFile : public Platform::LockedFile {
 public:
  explicit FullFile(std::unique_ptr<Platform::LockedFile> file)
      : file_(std::move(file)) {}
  bool ReadAll(std::string* c) override { return file_->ReadAll(c); }
  bool ReadAt(long long o, size_t n, std::string* b) override {
    return file_->ReadAt(o, n, b);
  }
  bool WriteAt(long long o, std::string_view b) override {
    return file_->WriteAt(o, b);  // within the file: no new room needed
  }
  bool Append(std::string_view) override { return false; }
  bool Signature(Platform::FileSignature* s) override {
    return file_->Signature(s);
  }
  bool Replace(std::string_view) override { return false; }

 private:
  std::unique_ptr<Platform::LockedFile> file_;
};

class FullDiskEnv : public Testing::FixedClockEnv {
 public:
  bool full = false;
  bool OnFullDisk(const std::string& path) const {
    return full && path.starts_with("C:\\Full\\");
  }
  std::unique_ptr<Platform::LockedFile> OpenLocked(const std::string& path,
                                                   bool create) override {
    auto file = FixedClockEnv::OpenLocked(path, create);
    if (!file || !OnFullDisk(path)) return file;
    return std::make_unique<FullFile>(std::move(file));
  }
  bool AppendToFile(const std::string& p, std::string_view b) override {
    return !OnFullDisk(p) && FixedClockEnv::AppendToFile(p, b);
  }
  bool CreateExclusive(const std::string& p, std::string_view c) override {
    return !OnFullDisk(p) && FixedClockEnv::CreateExclusive(p, c);
  }
  bool ReplaceFile(const std::string& p, std::string_view c) override {
    return !OnFullDisk(p) && FixedClockEnv::ReplaceFile(p, c);
  }
};

// Drive C:'s folder "Full" is a 64 KiB file system of its own where the test
// may mount one (as root), else the fault-injecting environment above.
class FullDiskTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    disk = root + "/C/Full";
    fs::create_directories(disk);
    mounted = mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") == 0;
    Platform::SetCurrent(&env);
    std::printf("[ figures  ] full disk: %s\n",
                mounted ? "a 64 KiB tmpfs" : "injected write failures");
  }
  void TearDown() override {
    if (mounted) umount2(disk.c_str(), MNT_DETACH);
    FaultTest::TearDown();
  }
  void Fill() {
    if (!mounted) {
      env.full = true;
      return;
    }
    std::ofstream filler(disk + "/filler", std::ios::binary);
    const std::string block(512, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  void Free() {
    env.full = false;
    fs::remove(disk + "/filler");
  }

  std::string disk;
  bool mounted = false;
  FullDiskEnv env;
};

TEST_F(FullDiskTest, WritesThatFindNoRoomLeaveEverythingAsItWas) {
  const std::string db = "C:\\Full\\db.dat", queue = "C:\\Full\\Queue.POF";
  // One byte short of a whole page, so an append has room for a part of its
  // line only.
  std::string content = "k=hello     \r\ngrow=x\r\nNode1=a\r\n";
  for (int n = 0; content.size() < 4000; ++n)
    content += "pad" + std::to_string(n) + "=" + std::string(40, 'p') + "\r\n";
  content += "z=" + std::string(4095 - content.size() - 4, 'z') + "\r\n";
  ASSERT_EQ(content.size(), 4095u);
  WriteHost(disk + "/db.dat", content);
  const std::string header =
      "--- Entry by CFP Default on 12-31-2003 14:03:27.25\r\n";
  std::string second = "DO second ";
  second += std::string(4095 - 2 * header.size() - 10 - second.size() - 2, '.');
  const std::string entries =
      header + "DO first\r\n" + header + second + "\r\n";
  ASSERT_EQ(entries.size(), 4095u);
  WriteHost(disk + "/Queue.POF", entries);
  Settle(db);
  EXPECT_EQ(Data::Query(db, "grow"), "x");
  Fill();

  Data::Set(db, "new key", "a value");
  Data::Set(db, "grow", std::string(200, 'g'));
  Data::RemoveEntry(db, "k");
  Data::SimpleAddSerial(db, "Node", "b", 2);
  Data::RemoveAllSerials(db, "node");
  Data::Set(db, "k", "bye");  // fits into its room: written in place
  File::WriteEntry(queue, "DO third");
  File::DeleteTopEntry(queue);

  content.replace(2, 10, "bye       ");
  EXPECT_EQ(ReadHost(disk + "/db.dat"), content);
  EXPECT_EQ(ReadHost(disk + "/Queue.POF"), entries);
  EXPECT_EQ(Data::Query(db, "new key"), "");
  EXPECT_EQ(Data::Query(db, "grow"), "x");
  EXPECT_EQ(Data::Query(db, "k"), "bye");
  EXPECT_EQ(File::ReadTopEntry(queue), "DO first\r\n");
  EXPECT_EQ(StoreLog(), NotWritten(db, "Set [new key]") +
                            NotWritten(db, "Set [grow]") +
                            NotWritten(db, "Set [k]") +
                            NotWritten(db, "SimpleAddSerial [Node2]") +
                            NotWritten(db, "RemoveAllSerials [node]"));
  EXPECT_EQ(CfpLog(), EntryNotWritten(queue, "DO third") + NotRemoved(queue));
  EXPECT_EQ(Leftovers(disk), std::vector<std::string>{});

  // With room again, the same writes go through.
  Free();
  Data::Set(db, "new key", "a value");
  Data::Set(db, "grow", std::string(200, 'g'));
  File::WriteEntry(queue, "DO third");
  File::DeleteTopEntry(queue);
  EXPECT_EQ(Data::Query(db, "new key"), "a value");
  EXPECT_EQ(Data::Query(db, "grow"), std::string(200, 'g'));
  EXPECT_EQ(File::ReadTopEntry(queue), second + "\r\n");
  File::DeleteTopEntry(queue);
  EXPECT_EQ(File::ReadTopEntry(queue), "DO third\r\n");
}

// ------------------------------------------------ read-only half way

// Runs `body` in a child process that holds no privilege over the files, so
// that a file's permissions bind it even when the tests run as root.
template <class Body>
void RunUnprivileged(const std::string& root, Body&& body) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0) {
      constexpr uid_t Nobody = 65534;
      for (const auto& entry : fs::recursive_directory_iterator(root))
        (void)!chown(entry.path().c_str(), Nobody, Nobody);
      (void)!chown(root.c_str(), Nobody, Nobody);
      if (setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(3);
    }
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the unprivileged child failed";
}

// A file this user may only read, in a folder it may write: what the folder
// allows (a rewrite, a removal from the queue, both moves in the folder) is
// done and the file stays read-only; what needs the file itself (an append,
// a write in place) is not.
TEST_F(FaultTest, FilesMadeReadOnlyHalfWayAreStillRewrittenThroughTheirFolder) {
  const std::string db = "C:\\Data\\db.dat", queue = "C:\\Data\\Queue.POF";
  const std::string results = root + "/results";
  RunUnprivileged(root, [&] {
    Data::Set(db, "a", "1");
    Data::Set(db, "b", "22");
    File::WriteEntry(queue, "DO first");
    File::WriteEntry(queue, "DO second");
    chmod((root + "/C/Data/db.dat").c_str(), 0444);
    chmod((root + "/C/Data/Queue.POF").c_str(), 0444);
    Data::Set(db, "c", "3");
    Data::Set(db, "a", "a much longer value");
    Data::RemoveEntry(db, "b");
    Data::Set(db, "b", "9");
    File::WriteEntry(queue, "DO third");
    File::DeleteTopEntry(queue);
    WriteHost(results, Data::Query(db, "a") + "|" + Data::Query(db, "b") + "|" +
                           Data::Query(db, "c") + "|" +
                           File::ReadTopEntry(queue));
  });
  EXPECT_EQ(ReadHost(results), "a much longer value|||DO second\r\n");
  EXPECT_EQ(ReadHost(root + "/C/Data/db.dat"), "a=a much longer value\r\n");
  const std::string queued = ReadHost(root + "/C/Data/Queue.POF");
  EXPECT_EQ(queued.find("DO first"), std::string::npos);
  EXPECT_NE(queued.find("DO second\r\n"), std::string::npos);
  EXPECT_EQ(queued.find("DO third"), std::string::npos);
  for (const char* name : {"db.dat", "Queue.POF"})
    EXPECT_EQ(
        fs::status(root + "/C/Data/" + name).permissions(),
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)
        << name;
  EXPECT_EQ(StoreLog(), NotWritten(db, "Set [c]") + NotWritten(db, "Set [b]"));
  EXPECT_EQ(CfpLog(), EntryNotWritten(queue, "DO third"));
  EXPECT_EQ(Leftovers(root + "/C/Data"), std::vector<std::string>{});
}

// ------------------------------------------- temporary folder vanishes

TEST_F(FaultTest, ATemporaryFolderThatVanishesCostsTheLockButNoData) {
  const std::string db = "C:\\Data\\db.dat", queue = "C:\\Data\\Queue.POF";
  WriteHost(root + "/C/Data/db.dat", "a=1\r\nNode1=x\r\ngrow=x\r\n");
  File::WriteEntry(queue, "DO first");
  File::WriteEntry(queue, "DO second");
  fs::remove_all(root + "/C/TEMP");

  Data::Set(db, "grow", "a value too long for its room");
  Data::RemoveAllSerials(db, "node");
  File::DeleteTopEntry(queue);  // its swap file, the former queue, has no room
  File::WriteEntry(queue, "DO third");

  EXPECT_EQ(ReadHost(root + "/C/Data/db.dat"),
            "a=1\r\ngrow=a value too long for its room\r\n");
  const std::string noSwap = Stamp +
                             "!!! Swap [C:\\TEMP\\DSP.Data.db.dat.TMP] cannot "
                             "be made. Rewriting under this system's own lock "
                             "only.\r\n";
  EXPECT_EQ(StoreLog(), noSwap + noSwap);
  EXPECT_EQ(CfpLog(), NotRemoved(queue));
  EXPECT_EQ(File::ReadTopEntry(queue), "DO first\r\n");

  fs::create_directories(root + "/C/TEMP");  // back: the queue moves again
  File::DeleteTopEntry(queue);
  EXPECT_EQ(File::ReadTopEntry(queue), "DO second\r\n");
  File::DeleteTopEntry(queue);
  EXPECT_EQ(File::ReadTopEntry(queue), "DO third\r\n");
}

// ------------------------------------------ stale swap of a dead writer

TEST_F(FaultTest, AStaleSwapOfADeadWriterIsBrokenAndItsDatabankKept) {
  const std::string db = "C:\\Data\\db.dat";
  const std::string before = "a=1\r\ngrow=x\r\nlast=9\r\n";
  WriteHost(root + "/C/Data/db.dat", before);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    Data::AllocateSwap(db);  // takes the lock, and dies holding it
    raise(SIGKILL);
  }
  waitpid(writer, nullptr, 0);
  ASSERT_TRUE(fs::exists(root + "/C/TEMP/DSP.Data.db.dat.TMP"));

  Data::Set(db, "grow", "longer than its room");
  EXPECT_EQ(ReadHost(root + "/C/Data/db.dat"),
            "a=1\r\nlast=9\r\ngrow=longer than its room\r\n");
  EXPECT_FALSE(fs::exists(root + "/C/TEMP/DSP.Data.db.dat.TMP"));
  // Broken after a little more than 7 seconds, logged with logging off.
  const std::string log = StoreLog();
  EXPECT_TRUE(log.starts_with("12-31-2003 14:03:34.")) << log;
  EXPECT_TRUE(
      log.ends_with("| !!! Swap conflict [C:\\TEMP\\DSP.Data.db.dat."
                    "TMP] TIMEOUT. File removed.\r\n"))
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// ---------------------------------------- the calendar clock jumps

// A calendar clock that runs with the sleeps of the code under test from
// 00:00:01 on 1 January 2004 and, after 2 seconds, jumps by `jump` seconds:
// back 6 seconds across midnight, or forward an hour (daylight saving). The
// monotonic clock runs on with the sleeps. A started program is only
// recorded.
class JumpingClockEnv : public Testing::FixedClockEnv {
 public:
  double slept = 0, jump = 0;
  static constexpr double JumpAfter = 2;

  Time Now() override {
    double t = 1 + slept + (slept >= JumpAfter ? jump : 0);
    Time time =
        t >= 0 ? Time{2004, 1, 1, 0, 0, 0, 0} : Time{2003, 12, 31, 0, 0, 0, 0};
    if (t < 0) t += 86400;
    time.hour = int(t / 3600);
    time.minute = int(t / 60) % 60;
    time.second = int(t) % 60;
    time.nanosecond = long((t - double(long(t))) * 1e9);
    return time;
  }
  void Sleep(int milliseconds) override {
    FixedClockEnv::Sleep(milliseconds);
    slept += milliseconds / 1000.0;
  }
  bool StartProgram(const std::string&, const std::vector<std::string>&,
                    int) override {
    ++started;
    return true;
  }
  int started = 0;
};

// Every wait lasts its own bound, whichever way the calendar clock jumps.
class ClockJumpTest : public FaultTest,
                      public ::testing::WithParamInterface<double> {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    env.jump = GetParam();
    Platform::SetCurrent(&env);
    setenv("OVK_STATUS_WAIT_SECONDS", "5", 1);
    STATUS::RotateStatusLog(false);
  }
  void TearDown() override {
    unsetenv("OVK_STATUS_WAIT_SECONDS");
    FaultTest::TearDown();
  }
  bool StatusLogged(const std::string& text) const {
    return ReadHost(root + "/prog/STATUS.log").find("| " + text + "\r\n") !=
           std::string::npos;
  }
  JumpingClockEnv env;
};

INSTANTIATE_TEST_SUITE_P(BackAcrossMidnightAndForwardAnHour, ClockJumpTest,
                         ::testing::Values(-6.0, 3600.0));

TEST_P(ClockJumpTest, AStaleSwapIsBrokenAfterSevenSeconds) {
  const std::string db = "C:\\Data\\db.dat";
  WriteHost(root + "/C/Data/db.dat", "a=1\r\ngrow=x\r\n");
  WriteHost(root + "/C/TEMP/DSP.Data.db.dat.TMP", "");  // held by nobody
  Data::Set(db, "grow", "longer than its room");
  EXPECT_EQ(ReadHost(root + "/C/Data/db.dat"),
            "a=1\r\ngrow=longer than its room\r\n");
  EXPECT_NE(StoreLog().find("!!! Swap conflict [C:\\TEMP\\DSP.Data.db.dat.TMP]"
                            " TIMEOUT. File removed.\r\n"),
            std::string::npos);
  EXPECT_GT(env.slept, 7);
  EXPECT_LT(env.slept, 7.1);
}

TEST_P(ClockJumpTest, TheRepairWaitEndsAtItsBound) {
  // The repair program is installed and never finishes.
  std::string status = "Vesker path=C:\\repair.EXE\r\nVesker running=Yes\r\n";
  for (int n = 0; status.size() <= STATUS::ReleaseThreshold; ++n)
    status +=
        "Filler " + std::to_string(n) + "=" + std::string(60, 'x') + "\r\n";
  WriteHost(root + "/C/STATUS", status);
  STATUS::LocateStatusDatabank();
  EXPECT_TRUE(StatusLogged(
      "Gave up waiting for the repair of the STATUS databank after 5 seconds"));
  EXPECT_GT(env.slept, 4.99);
  EXPECT_LT(env.slept, 5.2);
  EXPECT_EQ(ReadHost(root + "/C/STATUS"), status);
}

TEST_P(ClockJumpTest, TheWaitForAStartEndsAtItsBound) {
  WriteHost(root + "/C/STATUS", "Ghost path=C:\\ghost.EXE\r\n");
  STATUS::EnsureRunning("Ghost", STATUS::RepairWindowStyle);
  EXPECT_EQ(env.started, 1);
  EXPECT_TRUE(StatusLogged(" Gave up waiting for [Ghost] after 5 seconds"));
  EXPECT_GT(env.slept, 4.99);
  EXPECT_LT(env.slept, 6.6);  // the last test may begin just before
}

}  // namespace
