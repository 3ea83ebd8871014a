// Waiting for changes in a folder, and for a lock file's holder.
#include <errno.h>

#include <filesystem>
#include <utility>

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

}  // namespace
}  // namespace Testing
