// Waiting for changes in a folder, and for a lock file's holder.
#include <errno.h>
#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "platform/host.h"
#include "platform/platform.h"
#include "tests/support/test_root.h"

namespace Testing {
namespace {

using WatchTest = TestRoot;

TEST_F(WatchTest, WriteRenameAndDeleteEndTheWaitOnce) {
  std::filesystem::create_directories(root + "/S/Queues");
  Platform::FolderWatch watch("S:\\QUEUES");  // found in any letter case
  Platform::Env& env = Platform::Current();
  EXPECT_FALSE(watch.Wait(0));
  const std::function<void()> changes[] = {
      [&] { env.AppendToFile("S:\\Queues\\A.POF", "x\r\n"); },
      [&] { env.RenameNoReplace("S:\\Queues\\A.POF", "S:\\Queues\\B.POF"); },
      [&] { env.DeleteFile("S:\\Queues\\B.POF"); }};
  for (const auto& change : changes) {
    change();
    EXPECT_TRUE(watch.Wait(0));
    EXPECT_FALSE(watch.Wait(0));  // the events were all taken
  }
}

TEST_F(WatchTest, FolderThatAppearsLaterIsWatchedFromThen) {
  Platform::FolderWatch watch("S:\\Later");
  EXPECT_FALSE(watch.Wait(0));
  std::filesystem::create_directories(root + "/S/Later");
  EXPECT_FALSE(watch.Wait(0));
  Platform::Current().AppendToFile("S:\\Later\\A.POF", "x\r\n");
  EXPECT_TRUE(watch.Wait(0));
}

TEST_F(WatchTest, FolderMadeAnewIsWatchedAgain) {
  std::filesystem::create_directories(root + "/S/Q");
  Platform::FolderWatch watch("S:\\Q");
  EXPECT_FALSE(watch.Wait(0));
  std::filesystem::remove_all(root + "/S/Q");
  EXPECT_TRUE(watch.Wait(0));
  std::filesystem::create_directories(root + "/S/Q");
  EXPECT_FALSE(watch.Wait(0));
  Platform::Current().AppendToFile("S:\\Q\\A.POF", "x\r\n");
  EXPECT_TRUE(watch.Wait(0));
}

// A lock counts as stale only once the waiter has watched it unchanged for
// the whole bound: a look that failed or stalled, or a pause between two
// looks (the waiter's own attempt stalled), is time in which the file server
// may not have answered its holder either, and the count starts afresh.
TEST_F(WatchTest, ALockAgesOnlyWhileTheWaiterWatchesIt) {
  class LookEnv : public FixedClockEnv {
   public:
    bool fail = false;
    long long stall = 0;  // nanoseconds the next look takes
    bool Signature(const std::string& path,
                   Platform::FileSignature* signature) override {
      monotonic += std::exchange(stall, 0);
      if (std::exchange(fail, false)) {
        errno = EIO;
        return false;
      }
      return FixedClockEnv::Signature(path, signature);
    }
  };
  enum class Event { None, FailedLook, LongLook, PauseBefore };
  struct Case {
    const char* what;
    bool there;
    Event event;   // at 3 seconds
    double stale;  // seconds: when the lock is first older than 7
  };
  const Case cases[] = {
      {"watched throughout", true, Event::None, 7.02},
      {"missing throughout", false, Event::None, 7.01},
      {"a look failed", true, Event::FailedLook, 10.01},
      {"a look took 5 s", true, Event::LongLook, 15.01},
      {"5 s without a look", true, Event::PauseBefore, 15.01},
  };
  const std::string lock = "C:\\held.lock";
  for (const Case& c : cases) {
    std::filesystem::remove(root + "/C/held.lock");
    if (c.there) WriteHost(root + "/C/held.lock", "h");
    LookEnv env;
    const long long start = env.monotonic;
    Platform::LockAge age(start);
    double staleAt = -1;
    bool eventDone = c.event == Event::None;
    while (staleAt < 0 && env.monotonic - start < 30'000'000'000LL) {
      env.Sleep(10);
      if (!eventDone && env.monotonic - start >= 3'000'000'000LL) {
        eventDone = true;
        if (c.event == Event::FailedLook) env.fail = true;
        if (c.event == Event::LongLook) env.stall = 5'000'000'000LL;
        if (c.event == Event::PauseBefore) env.monotonic += 5'000'000'000LL;
      }
      bool there;
      if (age.Look(env, lock, env.monotonic, &there) > 7'000'000'000LL)
        staleAt = double(env.monotonic - start) / 1e9;
    }
    EXPECT_NEAR(staleAt, c.stale, 0.005) << c.what;
  }
}

// The guard folder beside a lock file that smbnetfs cannot create
// exclusively is a lock too: a waiter whose own mkdir or stat stalled (the
// file server answered nothing for 10 seconds) has not watched the guard
// all that time, and its holder, held up alike, gets its full 7 seconds
// afterwards. Only a guard that nobody lets go is taken away.
TEST_F(WatchTest, TimeTheWaiterCouldNotWatchNeverMakesAGuardStale) {
  enum class Stall { None, Attempt, Look };
  class StallEnv : public FixedClockEnv {
   public:
    Stall stall = Stall::None;
    std::string guard;
    ino_t holders = 0;         // the holder's guard, 0 once let go
    long long releaseAt = -1;  // when the holder lets go; -1: never
    long long stalledAt = -1;  // when the stall ended
    bool broken = false;       // the holder's guard went while held
    int callsToStall = -1;     // clock reads before the stalled call ends
    long long waitFrom = 0;    // when the wait began
    bool stallArmed = false;
    long long MonotonicNanos() override {
      if (callsToStall == 0) {
        monotonic += 10'000'000'000LL;
        stalledAt = monotonic;
        if (releaseAt >= 0) releaseAt = monotonic + 3'000'000'000LL;
      }
      if (callsToStall >= 0) --callsToStall;
      return monotonic;
    }
    void Sleep(int milliseconds) override {
      FixedClockEnv::Sleep(milliseconds);
      // Half a second into the wait: the next mkdir (the first clock read
      // after it) or the next stat (the second) takes 10 seconds.
      if (!stallArmed && stall != Stall::None &&
          monotonic - waitFrom >= 500'000'000LL) {
        stallArmed = true;
        callsToStall = stall == Stall::Attempt ? 0 : 1;
      }
      if (!holders) return;
      struct stat st;
      if (stat(guard.c_str(), &st) != 0 || st.st_ino != holders) {
        broken = true;
        holders = 0;
      } else if (releaseAt >= 0 && stalledAt >= 0 && monotonic >= releaseAt) {
        rmdir(guard.c_str());
        holders = 0;
      }
    }
  };
  struct Case {
    const char* what;
    Stall stall;
    bool releases;
    double taken;  // seconds into the wait
    bool broken;
  };
  const Case cases[] = {
      {"left by a killed process", Stall::None, false, 7.0, true},
      {"the waiter's mkdir stalled", Stall::Attempt, true, 13.5, false},
      {"the waiter's stat stalled", Stall::Look, true, 13.5, false},
  };
  for (const Case& c : cases) {
    StallEnv env;
    env.stall = c.stall;
    env.guard = root + "/C/held.lock.guard";
    std::filesystem::remove_all(env.guard);
    ASSERT_EQ(mkdir(env.guard.c_str(), 0777), 0);
    struct stat st;
    ASSERT_EQ(stat(env.guard.c_str(), &st), 0);
    env.holders = st.st_ino;
    if (c.releases) env.releaseAt = 0;
    const long long start = env.waitFrom = env.monotonic;
    EXPECT_TRUE(
        Platform::Internal::TakeGuard(env, env.guard, root + "/C/held.lock"))
        << c.what;
    // Taken at the waiter's first look after that time; its looks are at
    // most 32 ms apart.
    const double taken = double(env.monotonic - start) / 1e9;
    EXPECT_GE(taken, c.taken - 0.001) << c.what;
    EXPECT_LT(taken, c.taken + 0.07) << c.what;
    EXPECT_EQ(env.broken, c.broken) << c.what;
    EXPECT_TRUE(std::filesystem::is_directory(env.guard)) << c.what;
    // The guard it broke is gone, not left under the name it was removed by.
    for (const auto& entry : std::filesystem::directory_iterator(root + "/C"))
      EXPECT_EQ(entry.path().filename().string().find(".ovk-gone."),
                std::string::npos)
          << c.what << ": " << entry.path();
  }
}

}  // namespace
}  // namespace Testing
