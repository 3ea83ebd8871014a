// The real window ended by a signal: the same shut-down as closing it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "data/data.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace Testing {
namespace {

class WindowEndTest : public TestRoot {
 protected:
  // The Data caches are cleared before each query, so every poll reads the status afresh instead
  // of an answer kept from an earlier call.
  std::string Running() {
    Data::ResetCaches();
    return Data::Query("C:\\STATUS", "Report running");
  }
  // Asks Running every 50 ms until it gives `value`, and returns false once `seconds` have passed.
  // With 60 seconds that is about 1200 tries.
  bool AwaitRunning(const std::string& value, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(seconds);
    while (Running() != value) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
};

TEST_F(WindowEndTest, EndSignalsUnregisterAndEndTheProgram) {
  // Each signal gets a window process of its own, so one signal's shut-down cannot hide another's.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    // The STATUS setting is written again on every pass, before the window starts.
    Data::Set(Data::LocationDatabank, "STATUS", "C:\\STATUS");
    Child::Options options;
    // Qt's offscreen platform lets the window run without a display.
    options.variables = {{"QT_QPA_PLATFORM", "offscreen"}};
    options.err = root + "/window.err";
    Child window({OVK_REPORT_PROGRAM}, options);
    ASSERT_TRUE(window.started());
    // On a timeout, the window's standard error is added to the failure message.
    ASSERT_TRUE(AwaitRunning("Yes", 60)) << ReadHost(root + "/window.err");
    kill(window.pid(), signal);
    // An exit code of 0 means the program caught the signal and shut down normally rather than
    // being killed by it.
    EXPECT_EQ(window.Wait(60), 0) << "ended by the signal itself";
    // Once the process has ended, the status must read "No", the same as after closing the window.
    EXPECT_EQ(Running(), "No");
  }
}

}  // namespace
}  // namespace Testing
