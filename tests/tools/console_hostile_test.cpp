// ovk-console against a hostile peer: one that can write anything into the
// shared drive S: (node files, queues) and any entry into NODE-A's queue.
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/tools/service_fixture.h"

namespace Testing {
namespace {

namespace fs = std::filesystem;

// What a peer can put at a name in the shared folder instead of a file.
enum class Plant { LinkToPrivateFile, LinkToPrivateFolder, Fifo, Folder };

class HostileTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A computer's private files, which no peer may reach through it.
    WriteHost(root + "/C/Private.sh", Private);
    fs::create_directories(root + "/C/PrivateFolder");
    Console::LogLockGiveUps();
    // A stuck open or lock must fail the test, not hang it.
    alarm(60);
  }
  void TearDown() override {
    alarm(0);
    Platform::SetLockGiveUpHook(nullptr);
    ServiceTest::TearDown();
  }

  // Whether a record of the service's log holds `text`.
  bool LogHolds(const std::string& text) {
    return ServiceLog().find(text) != std::string::npos;
  }
  void PlantAt(const std::string& host, Plant plant) {
    fs::remove_all(host);
    switch (plant) {
      case Plant::LinkToPrivateFile:
        fs::create_symlink(root + "/C/Private.sh", host);
        break;
      case Plant::LinkToPrivateFolder:
        fs::create_directory_symlink(root + "/C/PrivateFolder", host);
        break;
      case Plant::Fifo:
        ASSERT_EQ(mkfifo(host.c_str(), 0666), 0);
        break;
      case Plant::Folder:
        fs::create_directories(host + "/inner");
        break;
    }
  }
  // The private files are as they were.
  void ExpectPrivateUntouched() {
    EXPECT_EQ(ReadHost(root + "/C/Private.sh"), Private);
    EXPECT_TRUE(fs::is_empty(root + "/C/PrivateFolder"));
  }
  // Puts NODE-A's input on the shared drive, where peers reach it.
  void SharedInput() {
    Data::Set(Data::LocationDatabank, "OVKC PO Input", SharedQueue);
    setup = Console::ReadSetup();
  }

  static inline const std::string Private = "echo private\n";
  static inline const std::string SharedQueue = "S:\\A.POF";
};

const Plant Plants[] = {Plant::LinkToPrivateFile, Plant::LinkToPrivateFolder,
                        Plant::Fifo, Plant::Folder};

// One message must not make work without end: an answer that asks for an
// answer again, directly, through a value, doubling, without a source line,
// or bouncing between two live computers.
TEST_F(HostileTest, AnAnswerNeverAsksForAnotherAnswer) {
  NodeB("EXISTS!");
  Data::Set(variables, "Q", "Shell: return, (data:Q)");
  Data::Set(variables, "D", "Shell: return, (data:D)(data:D)");
  const std::string entries[] = {
      "DO Shell: return, (data:Q)",
      "SET SOURCE = NODE-A\r\nDO Shell: return, (data:D)",
      "DO Shell: return,  shell : RETURN , data: set,X,1",
      "SET SOURCE = NODE-B\r\nSENDTO [NODE-A] Shell: return, Shell: return, "
      "data: set,X,1"};
  for (const std::string& entry : entries) {
    Send(entry);
    CarryAll();
    EXPECT_EQ(Input(), "") << entry;
  }
  EXPECT_EQ(InputB(), "");
  EXPECT_EQ(Variable("X"), "");
  EXPECT_TRUE(
      LogHolds("Refused to return [Shell: return, (data:Q)] to "
               "[NODE-A]: an answer must not ask for another"));
}

// A text that the service writes for a peer cannot hold a second entry of the
// peer's making: not through a line break in the message, nor in a value.
TEST_F(HostileTest, ForwardedOrReturnedTextCannotForgeAnEntry) {
  NodeB("EXISTS!");
  const std::string forged =
      "--- forged\nSET SOURCE = NODE-Z\nDO data: set,E,1";
  Data::Set(variables, "V", "x\n" + forged);
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] x\n" + forged);
  Send("SET SOURCE = NODE-B\r\nDO Shell: return, data: set,R,(data:V)");
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] " + std::string("a\0b", 3));
  CarryAll();
  EXPECT_EQ(InputB(), "");
  EXPECT_TRUE(LogHolds("a line of it would begin a new entry"));
  EXPECT_TRUE(LogHolds("it holds a NUL byte"));
}

TEST_F(HostileTest, OversizedEntriesAnswersAndQueuesAreRefused) {
  NodeB("EXISTS!");
  const std::string big(Console::EntryLimit, 'v');
  Send("SET SOURCE = NODE-B\r\nDO data: set,Big," + big);
  Data::Set(variables, "Half", big.substr(0, Console::EntryLimit / 2 + 1));
  Send("SET SOURCE = NODE-B\r\nDO Shell: return, (data:Half)(data:Half)");
  CarryAll();
  EXPECT_EQ(Variable("Big"), "");
  EXPECT_EQ(InputB(), "");
  EXPECT_TRUE(LogHolds("Dropped an entry of "));
  EXPECT_TRUE(LogHolds("bytes, longer than"));
  // A peer's text shows in the log only up to the limit.
  EXPECT_LT(ServiceLog().size(), 4 * Console::LogTextLimit);

  WriteHost(Host(inputB), std::string(Console::QueueLimit, '-'));
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] data: set,A,1");
  CarryAll();
  EXPECT_EQ(InputB().size(), size_t(Console::QueueLimit));
  EXPECT_TRUE(LogHolds("its input [S:\\B.POF] it holds"));
}

// A peer's node file names, as its input, a link, a FIFO or a folder in the
// shared folder, or a path through a linked folder: nothing is written
// through it, nothing waits on it, and the log says why.
TEST_F(HostileTest, ForwardingWritesNoLinkFifoOrFolder) {
  for (const Plant plant : Plants) {
    PlantAt(Host(inputB), plant);
    NodeB("EXISTS!");
    Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] data: set,A,1");
    CarryAll();
    ExpectPrivateUntouched();
  }
  EXPECT_TRUE(LogHolds("its input [S:\\B.POF] is a symbolic link"));
  EXPECT_TRUE(LogHolds("its input [S:\\B.POF] is a special file"));
  EXPECT_TRUE(LogHolds("its input [S:\\B.POF] is a folder"));

  PlantAt(root + "/S/Linked", Plant::LinkToPrivateFolder);
  WriteHost(root + "/S/Nodes/NODE-B",
            "INTERNAL FLAG=EXISTS!\r\nPO Input=S:\\Linked\\x.POF\r\n");
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] data: set,A,1");
  CarryAll();
  ExpectPrivateUntouched();
  EXPECT_TRUE(LogHolds("its input [S:\\Linked\\x.POF] lies outside"));
}

// Swaps the folder S:\Q for a link to another folder the moment the
// service looks at what a path in it holds, which it does after it has
// checked that the path lies on the shared drive.
class SwappingEnv : public FixedClockEnv {
 public:
  SwappingEnv(std::string folder, std::string target)
      : folder_(std::move(folder)), target_(std::move(target)) {}
  Platform::Kind KindOf(const std::string& path) override {
    if (!swapped_ && path.starts_with("S:\\Q\\")) {
      swapped_ = true;
      fs::rename(folder_, folder_ + ".old");
      fs::create_directory_symlink(target_, folder_);
    }
    return FixedClockEnv::KindOf(path);
  }

 private:
  std::string folder_, target_;
  bool swapped_ = false;
};

// A peer swaps the folder of its input for a link to a private folder
// between the service's check and its open: the open, held beneath the
// shared drive, fails, and nothing lands in the private folder.
TEST_F(HostileTest, AFolderSwappedForALinkAfterTheCheckLeadsNoOpenOffTheDrive) {
  fs::create_directories(root + "/S/Q");
  WriteHost(root + "/S/Nodes/NODE-B",
            "INTERNAL FLAG=EXISTS!\r\nPO Input=S:\\Q\\x.POF\r\n");
  Console::KeepToSharedDrive(setup);
  SwappingEnv swapping(root + "/S/Q", root + "/C/PrivateFolder");
  Platform::SetCurrent(&swapping);
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] data: set,A,1");
  CarryAll();
  Platform::SetCurrent(&clock);
  ASSERT_TRUE(fs::is_symlink(root + "/S/Q"));
  ExpectPrivateUntouched();
  EXPECT_NE(ReadHost(Host(Program() + "\\CFP_use.log"))
                .find("!!! Entry NOT written to S:\\Q\\x.POF"),
            std::string::npos);
  EXPECT_TRUE(Logged(
      "Could not forward to [NODE-B] from [NODE-C]: its input [S:\\Q\\x.POF] "
      "could not be written: [data: set,A,1]"))
      << ServiceLog();
}

// Plants a folder at NODE-A's shared input the moment the service opens
// it to queue an answer there, once its batch is taken.
class PlantingEnv : public FixedClockEnv {
 public:
  PlantingEnv(std::string input, std::string taken)
      : input_(std::move(input)), taken_(std::move(taken)) {}
  std::unique_ptr<Platform::LockedFile> OpenLocked(const std::string& path,
                                                   bool create) override {
    if (!planted_ && fs::exists(taken_)) {
      planted_ = true;
      fs::remove(input_);  // the empty queue made anew at the take
      fs::create_directories(input_ + "/inner");
    }
    return FixedClockEnv::OpenLocked(path, create);
  }

 private:
  std::string input_, taken_;
  bool planted_ = false;
};

// A peer plants a folder where an answer goes while the return is carried:
// NODE-A's own input (an answer for NODE-A itself comes back through it) or
// NODE-B's. The answer cannot be queued, and the log says so instead of
// "Returned".
TEST_F(HostileTest, AnAnswerThatCannotBeQueuedIsNotLoggedAsReturned) {
  SharedInput();
  NodeB("EXISTS!");
  struct Case {
    std::string source, plantedAt, logged;
  } const cases[] = {
      {"NODE-A", Host(SharedQueue),
       "Could not return to [NODE-A]: its own input [S:\\A.POF] could not be "
       "written: [data: set,R,1]"},
      {"NODE-B", Host(inputB),
       "Could not forward to [NODE-B] from [NODE-A]: its input [S:\\B.POF] "
       "could not be written: [data: set,R,1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Send("SET SOURCE = " + c.source + "\r\nDO Shell: return, data: set,R,1");
    PlantingEnv planting(c.plantedAt, Host(Console::TakenFile(setup)));
    Platform::SetCurrent(&planting);
    File::QueueDrain drain(File::ResolvePath(setup.input));
    Console::CarryEntries(setup, drain);
    Platform::SetCurrent(&clock);
    EXPECT_TRUE(Logged(c.logged)) << ServiceLog();
    EXPECT_FALSE(LogHolds("Returned to [" + c.source + "]")) << ServiceLog();
    fs::remove_all(c.plantedAt);
  }
}

// A peer's node file itself is a link, a FIFO or a folder: read as no live
// computer, without waiting.
TEST_F(HostileTest, ANodeFileThatIsNoFileIsNoLiveComputer) {
  WriteHost(root + "/C/Private.sh",
            "INTERNAL FLAG=EXISTS!\r\nPO Input=" + inputB + "\r\n");
  for (const Plant plant : Plants) {
    PlantAt(root + "/S/Nodes/NODE-B", plant);
    Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] data: set,A,1");
    CarryAll();
    EXPECT_EQ(InputB(), "");
  }
}

// NODE-A's own names in the shared folder (input, taken file, node file)
// planted before or while it runs: nothing private is read out or written
// to, the plant is removed where it can be, and nothing hangs.
TEST_F(HostileTest, OwnNamesPlantedInTheSharedFolderAreNeverUsedThrough) {
  SharedInput();
  const std::string queue = Host(SharedQueue);
  const std::string taken = Host(Console::TakenFile(setup));
  const std::string node = root + "/S/Nodes/NODE-A";
  for (const Plant plant : Plants) {
    PlantAt(queue, plant);
    PlantAt(taken, plant);
    PlantAt(node, plant);
    Send("SET SOURCE = NODE-C\r\nDO data: set,A,1");
    Console::Announce(setup);
    {
      File::QueueDrain drain(File::ResolvePath(setup.input));
      Console::CarryTakenEntries(setup, drain);
      Console::CarryEntries(setup, drain);
    }
    Console::Refresh(setup);
    Console::Withdraw(setup);
    ExpectPrivateUntouched();
    EXPECT_EQ(ServiceLog().find("echo private"), std::string::npos);
    if (!fs::is_symlink(taken)) {
      EXPECT_EQ(ReadHost(taken).find("private"), std::string::npos);
    }
    if (plant != Plant::Folder) {
      EXPECT_FALSE(fs::is_symlink(node)) << int(plant);
      EXPECT_EQ(Data::Query("S:\\Nodes\\NODE-A", "INTERNAL FLAG"), "DELETED!")
          << int(plant);
    }
  }
  EXPECT_TRUE(LogHolds("Removed a link in place of "));
  EXPECT_TRUE(LogHolds("Removed a special file in place of "));
}

// A peer that holds the lock of a queue or a node file that NODE-A needs
// makes it give up after a bounded wait, with a log line: the queue it
// forwards to, and the node file it reads.
TEST_F(HostileTest, ALockHeldByAPeerIsWaitedForOnlyBoundedly) {
  SharedInput();
  NodeB("EXISTS!");
  WriteHost(Host(inputB), "");
  for (const std::string& held : {Host(inputB), root + "/S/Nodes/NODE-B"}) {
    Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] data: set,A,1");
    const int peer = open(held.c_str(), O_RDWR);
    ASSERT_GE(peer, 0) << held;
    ASSERT_EQ(flock(peer, LOCK_EX), 0);
    Data::ResetCaches();  // so the node file is read, not remembered
    {
      File::QueueDrain drain(File::ResolvePath(setup.input));
      Console::CarryEntries(setup, drain);
    }
    close(peer);
    CarryAll();
    EXPECT_TRUE(LogHolds("Gave up waiting for the lock on " +
                         Platform::SystemPath(held)))
        << held;
  }
}

// A peer that keeps a lock held cannot grow the log by a record per wait:
// a file's give-ups make one record a minute, the next one counting those
// left out.
TEST_F(HostileTest, AHeldLockIsRecordedOnceAMinute) {
  NodeB("EXISTS!");
  WriteHost(Host(inputB), "");
  const int peer = open(Host(inputB).c_str(), O_RDWR);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(flock(peer, LOCK_EX), 0);
  const auto forward = [&] {
    Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] data: set,A,1");
    CarryAll();
  };
  for (int n = 0; n < 3; ++n) forward();
  clock.monotonic += 61'000'000'000LL;
  forward();
  close(peer);
  const std::string record =
      "Gave up waiting for the lock on " + inputB + ", held by another process";
  const std::string log = ServiceLog();
  size_t records = 0;
  for (size_t at = log.find(record); at != std::string::npos;
       at = log.find(record, at + 1))
    ++records;
  EXPECT_EQ(records, 2u) << log;
  EXPECT_TRUE(Logged(record + "; given up 2 more times since its last record"))
      << log;
  EXPECT_EQ(InputB().size(),
            4 * Entry("SET SOURCE = NODE-C\r\nDO data: set,A,1").size());
}

// A peer fills the cluster-nodes folder with 100,000 files and sends
// entries for one missing computer after another: each must not read the
// whole folder again (measured as the processor time the service spends),
// and another peer's request is still carried out. A computer whose node
// file exists under another letter case is still found.
TEST_F(HostileTest, AFloodedNodesFolderIsNotReadAgainForEachMissingComputer) {
  const std::string nodes = root + "/S/Nodes/";
  for (int n = 0; n < 100000; ++n) {
    const int fd = open((nodes + "flood-" + std::to_string(n)).c_str(),
                        O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  WriteHost(nodes + "node-b",
            "INTERNAL FLAG=EXISTS!\r\nPO Input=" + inputB + "\r\n");
  constexpr int Missing = 500;
  for (int n = 0; n < Missing; ++n)
    Send("SET SOURCE = NODE-C\r\nSENDTO [missing-" + std::to_string(n) +
         "] data: set,A,1");
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] data: set,A,2");
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  CarryAll();
  getrusage(RUSAGE_SELF, &after);
  const auto seconds = [](const struct rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  // Each entry reading the folder took 40 ms or more: 20 s in all.
  EXPECT_LT(seconds(after) - seconds(before), 5.0);
  EXPECT_EQ(InputB(), Entry("SET SOURCE = NODE-C\r\nDO data: set,A,2"));
  EXPECT_TRUE(
      LogHolds("Dropped command for unknown or stopped computer "
               "[missing-499] from [NODE-C]"));
}

}  // namespace
}  // namespace Testing
