#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "data/data.h"
#include "platform/platform.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;

// A fake clock that, once it has run `releaseAfter` seconds, lets the holder
// of a swap file delete it.
class HolderEnv : public Testing::FixedClockEnv {
 public:
  std::string heldSwap;
  double releaseAfter = -1, waited = 0;
  void Sleep(int milliseconds) override {
    FixedClockEnv::Sleep(milliseconds);
    waited += milliseconds / 1000.0;
    if (releaseAfter >= 0 && waited >= releaseAfter) fs::remove(heldSwap);
  }
};

class SwapTest : public Testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    Platform::SetCurrent(&clock);
    fs::create_directories(root + "/C/TEMP");
    WriteHost(root + "/C/FileLoc", "Temporary path=C:\\TEMP\r\n");
    Data::InitDatabankAccess();
  }
  std::string Log() const { return ReadHost(root + "/prog/Database_IO.log"); }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + 1))
      ++n;
    return n;
  }

  HolderEnv clock;
};

TEST_F(SwapTest, TheSwapPathNamesTheFolderAndTheStoredFileName) {
  fs::create_directories(root + "/C/Cluster/Data");
  WriteHost(root + "/C/Cluster/Data/vars.dat", "k=v\r\n");
  struct Case {
    const char* databank;
    const char* swap;
  };
  const Case cases[] = {
      {"C:\\FileLoc", "C:\\TEMP\\DSP.Root.FileLoc.TMP"},
      {"C:\\Cluster\\Data\\vars.dat", "C:\\TEMP\\DSP.Data.vars.dat.TMP"},
      {"C:\\CLUSTER\\DATA\\VARS.DAT", "C:\\TEMP\\DSP.DATA.vars.dat.TMP"},
      {"C:\\Cluster\\Data\\new.dat", "C:\\TEMP\\DSP.Data..TMP"},
      {"C:\\Other\\Data\\new.dat", "C:\\TEMP\\DSP.Data..TMP"},
  };
  for (const Case& c : cases) {
    std::string swap = Data::AllocateSwap(c.databank);
    EXPECT_EQ(swap, c.swap) << c.databank;
    EXPECT_TRUE(Platform::Current().FileExists(swap, nullptr))
        << "the caller holds the lock";
    Platform::Current().DeleteFile(swap);
  }
}

// A rewrite by Set names its swap from the file it holds open, so the name
// is the stored one whatever letter case the caller wrote.
TEST_F(SwapTest, ARewriteOfTheHeldFileNamesTheSwapAfterItsStoredName) {
  WriteHost(root + "/C/db", "k=v\r\n");
  Data::RotateDatabankLog(false);
  Data::Set("C:\\DB", "k", "a longer value");
  EXPECT_NE(Log().find("allocated swap [C:\\TEMP\\DSP.C.db.TMP]"),
            std::string::npos)
      << Log();
  EXPECT_EQ(ReadHost(root + "/C/db"), "k=a longer value\r\n");
}

TEST_F(SwapTest, AFreeSwapIsTakenAtOnce) {
  Data::RotateDatabankLog(false);
  Data::AllocateSwap("C:\\FileLoc");
  EXPECT_EQ(Log(),
            "12-31-2003 14:03:27.25| Database [C:\\FileLoc] ==>> allocated "
            "swap [C:\\TEMP\\DSP.Root.FileLoc.TMP]\r\n");
}

TEST_F(SwapTest, AWriterWaitsForTheHolderAndLogsOncePerSecond) {
  clock.heldSwap = root + "/C/TEMP/DSP.Root.FileLoc.TMP";
  WriteHost(clock.heldSwap, "");
  clock.releaseAfter = 3;
  Data::RotateDatabankLog(false);
  Data::AllocateSwap("C:\\FileLoc");
  std::string log = Log();
  EXPECT_EQ(Count(log, "] Waiting..."), 4);  // at 27.25, 28.01, 29.01, 30.01
  EXPECT_EQ(Count(log, "TIMEOUT"), 0);
  EXPECT_NEAR(clock.waited, 3, 0.02);
  EXPECT_NE(log.find("allocated swap"), std::string::npos);
}

TEST_F(SwapTest, AStaleLockIsBrokenAfterSevenSecondsEvenWithLoggingOff) {
  WriteHost(root + "/C/db", "k=v\r\n");
  WriteHost(root + "/C/TEMP/DSP.C.db.TMP", "stale");
  std::string swap = Data::AllocateSwap("C:\\db");
  EXPECT_GT(clock.waited, 7);
  EXPECT_LT(clock.waited, 7.1);
  std::string log = Log();
  EXPECT_EQ(Count(log, "\r\n"), 1) << log;
  EXPECT_NE(log.find("| !!! Swap conflict [C:\\TEMP\\DSP.C.db.TMP] TIMEOUT. "
                     "File removed.\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadHost(root + "/C/TEMP/DSP.C.db.TMP"), "k=v\r\n")
      << "ours now, holding the databank's content";
  EXPECT_EQ(ReadHost(root + "/C/db"), "k=v\r\n");
}

// A stale swap that cannot be removed (another user's, in a sticky
// folder): the writer waits its 7 seconds once, sleeping, and gives up.
class UndeletableSwapEnv : public HolderEnv {
 public:
  int attempts = 0;
  bool DeleteFile(const std::string& path) override {
    if (path.find("DSP.") == std::string::npos || ++attempts > 100)
      return HolderEnv::DeleteFile(path);  // lets a spinning writer end
    return false;
  }
  bool RenameNoReplace(const std::string& from,
                       const std::string& to) override {
    return from.find("DSP.") == std::string::npos &&
           HolderEnv::RenameNoReplace(from, to);
  }
};

TEST_F(SwapTest, AStaleSwapThatCannotBeRemovedEndsTheWriteUnwritten) {
  UndeletableSwapEnv env;
  Platform::SetCurrent(&env);
  WriteHost(root + "/C/db", "k=v\r\n");
  WriteHost(root + "/C/TEMP/DSP.C.db.TMP", "stale");
  Data::Set("C:\\db", "k", "a longer value");
  EXPECT_EQ(env.attempts, 1);
  EXPECT_GT(env.waited, 7);
  EXPECT_LT(env.waited, 7.1);
  EXPECT_EQ(ReadHost(root + "/C/db"), "k=v\r\n");
  const std::string log = Log();
  EXPECT_NE(log.find("[C:\\TEMP\\DSP.C.db.TMP] TIMEOUT. File cannot be "
                     "removed."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("!!! Database C:\\db Set [k] NOT WRITTEN."),
            std::string::npos)
      << log;
}

TEST_F(SwapTest, WritersThatTakeTheSwapInTurnAreWaitedForWithABound) {
  // Each time the waiter breaks the lock, another writer takes it at once
  // (until a minute has passed, so that a waiter without a bound ends too).
  class TakenAgainEnv : public HolderEnv {
   public:
    bool DeleteFile(const std::string& path) override {
      return waited < 60 || HolderEnv::DeleteFile(path);
    }
  } env;
  Platform::SetCurrent(&env);
  WriteHost(root + "/C/db", "k=v\r\n");
  WriteHost(root + "/C/TEMP/DSP.C.db.TMP", "");
  Data::RemoveEntry("C:\\db", "k");
  EXPECT_GT(env.waited, 28);
  EXPECT_LT(env.waited, 28.1);
  EXPECT_EQ(ReadHost(root + "/C/db"), "k=v\r\n");
  EXPECT_NE(Log().find("NOT WRITTEN"), std::string::npos) << Log();
}

// Writers that take the swap in turn leave another swap each time: a new
// file, or a second name of a databank they change. A waiter that loses
// turn after turn for longer than a lock lives breaks none of them.
TEST_F(SwapTest, ASwapThatChangesHandsIsNeverBrokenAsStale) {
  class TurnsEnv : public HolderEnv {
   public:
    int turns = 0;
    void Sleep(int milliseconds) override {
      HolderEnv::Sleep(milliseconds);
      // Every half second another writer's swap, for 12 seconds.
      if (waited < 12 && int(waited * 2) > turns) {
        ++turns;
        fs::remove(heldSwap);
        WriteHost(heldSwap, std::string(size_t(turns), 'k'));
      }
    }
  } env;
  Platform::SetCurrent(&env);
  env.heldSwap = root + "/C/TEMP/DSP.C.db.TMP";
  env.releaseAfter = 12;
  WriteHost(root + "/C/db", "k=v\r\n");
  WriteHost(env.heldSwap, "");
  Data::Set("C:\\db", "k", "a longer value");
  EXPECT_NEAR(env.waited, 12, 0.02);
  EXPECT_EQ(Log().find("TIMEOUT"), std::string::npos) << Log();
  EXPECT_EQ(ReadHost(root + "/C/db"), "k=a longer value\r\n");
}

// The holder may let go between the writer's attempt and its look at the
// swap, and another writer take it again: nothing seen there at the first
// look is no stale swap.
TEST_F(SwapTest, ASwapGoneAtTheFirstLookIsNotBroken) {
  class GoneAtFirstLookEnv : public HolderEnv {
   public:
    bool looked = false;
    bool Signature(const std::string& path,
                   Platform::FileSignature* signature) override {
      if (path.find("DSP.") == std::string::npos || looked)
        return HolderEnv::Signature(path, signature);
      looked = true;
      return false;
    }
  } env;
  Platform::SetCurrent(&env);
  env.heldSwap = root + "/C/TEMP/DSP.Root.FileLoc.TMP";
  WriteHost(env.heldSwap, "");
  env.releaseAfter = 3;
  Data::AllocateSwap("C:\\FileLoc");
  EXPECT_EQ(Log().find("TIMEOUT"), std::string::npos) << Log();
  EXPECT_NEAR(env.waited, 3, 0.02);
}

// Over SFTP a create that another computer's create beat by a moment is
// refused with EPERM, not EEXIST, and that computer may have freed the swap
// before the writer looks: nothing stands there. That is tried again; only
// refusals that go on make the temporary folder one without a lock.
TEST_F(SwapTest, ACreateRefusedWhileNothingStandsThereIsTriedAgain) {
  class RefusingEnv : public HolderEnv {
   public:
    int refusals = 0;
    bool LinkNoReplace(const std::string& from,
                       const std::string& to) override {
      if (to.find("DSP.") == std::string::npos)
        return HolderEnv::LinkNoReplace(from, to);
      errno = EPERM;
      return false;
    }
    bool CreateExclusive(const std::string& path,
                         std::string_view content) override {
      if (path.find("DSP.") == std::string::npos || refusals == 0)
        return HolderEnv::CreateExclusive(path, content);
      --refusals;
      errno = EPERM;
      return false;
    }
  };
  struct Case {
    int refusals;
    bool held;
  };
  const Case cases[] = {{1, true}, {9, true}, {1000, false}};
  for (const Case& c : cases) {
    RefusingEnv env;
    env.refusals = c.refusals;
    Platform::SetCurrent(&env);
    Data::RotateDatabankLog(false);
    const std::string swap = Data::AllocateSwap("C:\\FileLoc");
    const std::string log = Log();
    EXPECT_EQ(log.find("cannot be made") == std::string::npos, c.held)
        << c.refusals << log;
    EXPECT_EQ(Platform::Current().FileExists(swap, nullptr), c.held)
        << c.refusals;
    EXPECT_LT(env.waited, 0.2) << c.refusals;
    Platform::Current().DeleteFile(swap);
  }
}

// While its connection is down smbnetfs answers a create with ENOENT (or
// EIO) though the temporary folder is there: no sign that the folder cannot
// hold a lock, only that nothing could be seen. The writer tries again for
// as long as it would wait for a held swap; when the file server does not
// come back in that time, nothing is written.
TEST_F(SwapTest, ACreateThatTheFileServerDoesNotAnswerIsTriedAgain) {
  class OutageEnv : public HolderEnv {
   public:
    int error = 0;
    double until = 0;  // seconds of sleep
    bool Out(const std::string& path) {
      if (path.find("DSP.") == std::string::npos || waited >= until)
        return false;
      errno = error;
      return true;
    }
    bool LinkNoReplace(const std::string& from,
                       const std::string& to) override {
      return !Out(to) && HolderEnv::LinkNoReplace(from, to);
    }
    bool CreateExclusive(const std::string& path,
                         std::string_view content) override {
      return !Out(path) && HolderEnv::CreateExclusive(path, content);
    }
  };
  struct Case {
    int error;
    double outage;
    bool written;
    double waited;
  };
  const Case cases[] = {
      {ENOENT, 3, true, 3},
      {EIO, 3, true, 3},
      {ENOENT, 1000, false, 28},
  };
  for (const Case& c : cases) {
    OutageEnv env;
    env.error = c.error;
    env.until = c.outage;
    Platform::SetCurrent(&env);
    WriteHost(root + "/C/db", "k=v\r\n");
    Data::RotateDatabankLog(false);
    Data::Set("C:\\db", "k", "a longer value");
    const std::string log = Log();
    EXPECT_EQ(ReadHost(root + "/C/db"),
              c.written ? "k=a longer value\r\n" : "k=v\r\n")
        << c.error << log;
    EXPECT_EQ(log.find("cannot be made"), std::string::npos) << log;
    EXPECT_EQ(log.find("NOT WRITTEN") == std::string::npos, c.written) << log;
    EXPECT_NEAR(env.waited, c.waited, 0.05) << c.error;
    EXPECT_FALSE(fs::exists(root + "/C/TEMP/DSP.C.db.TMP"));
  }
}

// A waiter whose own attempt stalled, or whose look at the swap did (the
// file server answered nothing for 10 seconds), has not seen the swap
// unchanged all that time: its holder, held up alike, gets its full 7
// seconds afterwards and frees the swap in them.
TEST_F(SwapTest, TimeTheWaiterCouldNotWatchNeverMakesASwapStale) {
  class StallEnv : public HolderEnv {
   public:
    bool inLook = false;
    int calls = 0;
    int stallAt = 0;  // the call to stall, of the kind below
    void Stall() {
      if (++calls != stallAt) return;
      monotonic += 10'000'000'000LL;
      Advance(10);
    }
    bool CreateExclusive(const std::string& path,
                         std::string_view content) override {
      if (!inLook && path.find("DSP.") != std::string::npos) Stall();
      return HolderEnv::CreateExclusive(path, content);
    }
    bool Signature(const std::string& path,
                   Platform::FileSignature* signature) override {
      if (inLook && path.find("DSP.") != std::string::npos) Stall();
      return HolderEnv::Signature(path, signature);
    }
  };
  for (const bool inLook : {false, true}) {
    StallEnv env;
    env.inLook = inLook;
    env.stallAt = 50;  // half a second into the wait
    env.heldSwap = root + "/C/TEMP/DSP.C.db.TMP";
    env.releaseAfter = 3;
    Platform::SetCurrent(&env);
    WriteHost(root + "/C/db", "k=v\r\n");
    WriteHost(env.heldSwap, "held");
    Data::RotateDatabankLog(false);
    Data::Set("C:\\db", "k", "a longer value");
    EXPECT_EQ(Log().find("TIMEOUT"), std::string::npos)
        << (inLook ? "look" : "attempt") << Log();
    EXPECT_NEAR(env.waited, 3, 0.05);
    EXPECT_EQ(ReadHost(root + "/C/db"), "k=a longer value\r\n");
  }
}

// The lock of a databank named relative to the program folder is the same
// whichever operation takes it, so the other programs of the cluster see it.
TEST_F(SwapTest, EveryWriterOfARelativeNameTakesTheSameLock) {
  WriteHost(root + "/prog/rel.dat", "k=v\r\nj=w\r\n");
  const std::string expected = Data::AllocateSwap("rel.dat");
  Platform::Current().DeleteFile(expected);
  const std::function<void()> writes[] = {
      [] { Data::Set("rel.dat", "k", "a value longer than the room"); },
      [] { Data::RemoveEntry("rel.dat", "j"); },
  };
  for (const auto& write : writes) {
    Data::RotateDatabankLog(false);
    write();
    EXPECT_NE(Log().find("allocated swap [" + expected + "]"),
              std::string::npos)
        << Log();
  }
}

TEST_F(SwapTest, AStaleSwapHoldingTheOnlyCopyIsPutBack) {
  // A writer of the move-and-copy protocol died between its move and copy.
  WriteHost(root + "/C/TEMP/DSP.C..TMP", "k=v\r\nj=w\r\n");
  Data::RemoveEntry("C:\\db", "j");
  EXPECT_EQ(ReadHost(root + "/C/db"), "k=v\r\n");
  EXPECT_FALSE(fs::exists(root + "/C/TEMP/DSP.C..TMP"));
}

// Only files whose writer is gone (nobody holds them locked) and that have
// not changed for longer than a lock lives count as a killed writer's.
TEST_F(SwapTest, ARewriteClearsWhatKilledWritersLeftBesideTheDatabank) {
  fs::create_directories(root + "/C/Data");
  WriteHost(root + "/C/Data/db", "k=v\r\n");
  struct Case {
    const char* name;
    int age;
    bool locked, removed;
  };
  const Case cases[] = {
      {".ovk-new.Dead01", 60, false, true},
      {".ovk-new.Live01", 60, true, false},
      {".ovk-new.Young1", 0, false, false},
      {"DSP.old.TMP", 60, false, false},
  };
  std::vector<int> held;
  for (const Case& c : cases)
    held.push_back(WriteLeftover(root + "/C/Data/" + c.name, c.age, c.locked));
  Data::Set("C:\\Data\\db", "k", "a longer value");
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(root + "/C/Data/" + c.name), !c.removed) << c.name;
  EXPECT_EQ(Log(),
            "12-31-2003 14:03:27.25| !!! Leftover "
            "[C:\\Data\\.ovk-new.Dead01] of a killed writer "
            "removed.\r\n");
  for (int fd : held)
    if (fd >= 0) close(fd);
}

// Children of the multi-process tests use the real clock and leave by _exit.
class RealProcessTest : public Testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    fs::create_directories(root + "/C/TEMP");
    WriteHost(root + "/C/FileLoc", "Temporary path=C:\\TEMP\r\n");
    Data::InitDatabankAccess();
  }
};

TEST_F(RealProcessTest, AReaderNeverSeesTheDatabankMissingOrHalfWritten) {
  const std::string host = root + "/C/db", done = root + "/done";
  WriteHost(host, "stable=yes\r\ngrow=x\r\nlast=1\r\n");
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    int bad = 0;
    while (!fs::exists(done)) {
      std::string content = ReadHost(host);
      if (content.find("stable=yes\r\n") == std::string::npos ||
          content.find("last=1\r\n") == std::string::npos ||
          !content.ends_with("\r\n"))
        ++bad;
    }
    _exit(bad == 0 ? 0 : 1);
  }
  for (int i = 1; i <= 300; ++i)  // each value is longer: a rewrite each time
    Data::Set("C:\\db", "grow", std::string(size_t(i), 'v'));
  WriteHost(done, "");
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the reader saw the databank missing or incomplete";
  EXPECT_EQ(Data::Query("C:\\db", "grow"), std::string(300, 'v'));
}

// Reads and scans wait for a write of another process that is under way, so
// neither an in-place write nor an append is ever seen half done.
TEST_F(RealProcessTest, ReadersWaitForAWriteUnderWayInAnotherProcess) {
  WriteHost(root + "/C/db", "k=aaaaaaaa\r\n");
  const std::string started = root + "/started";
  // Started before the write takes its lock: a forked child would share it.
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    for (int i = 0; i < 10000 && !fs::exists(started); ++i) usleep(1000);
    bool whole = Data::Query("C:\\db", "k") == "bbbbbbbb" &&
                 Data::NumberOfLines("C:\\db") == 2 &&
                 Data::FindEntry("C:\\db", "12") == "n";
    _exit(whole ? 0 : 1);
  }
  std::unique_ptr<Platform::LockedFile> writer =
      Platform::Current().OpenLocked("C:\\db", false);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->WriteAt(2, "bbbb"));  // the first half of the new value
  ASSERT_TRUE(writer->Append("n=1"));       // a line without its end yet
  WriteHost(started, "");
  usleep(200000);  // long enough for the reader to be at its read
  ASSERT_TRUE(writer->WriteAt(6, "bbbb"));
  ASSERT_TRUE(writer->Append("2\r\n"));
  writer.reset();
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the reader saw the write half done";
}

TEST_F(RealProcessTest, AWriterKilledAtAnyMomentLosesNothing) {
  const std::string host = root + "/C/db";
  std::string base;
  for (char c = 'a'; c <= 'j'; ++c) base += std::string(1, c) + "=value\r\n";
  WriteHost(host, base);
  std::mt19937 random(42);
  for (int round = 0; round < 40; ++round) {
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      for (int i = 1;; ++i) {
        Data::Set("C:\\db", "grow", std::string(size_t(i % 200 + 1), 'g'));
        Data::RemoveEntry("C:\\db", "grow");
      }
    }
    usleep(useconds_t(random() % 20000));
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);

    std::map<std::string, int> keys;
    const std::string content = ReadHost(host);
    for (const Platform::Line& line : Platform::SplitLines(content)) {
      ASSERT_EQ(line.endLength, 2) << "round " << round;
      ++keys[Data::KeyOfLine(std::string(line.text))];
    }
    for (char c = 'a'; c <= 'j'; ++c)
      ASSERT_EQ(keys[std::string(1, c)], 1)
          << "round " << round << ": " << content;
    ASSERT_LE(keys["grow"], 1);
    // The dead writer's lock would hold the next one up for 7 seconds.
    fs::remove(root + "/C/TEMP/DSP.C.db.TMP");
  }
}

}  // namespace
