// The size guard end to end: an oversized STATUS databank, ovk-status-repair
// installed in it, and LocateStatusDatabank starting the real program and
// waiting for its repair.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "status/status.h"
#include "tests/support/test_root.h"

extern char** environ;

namespace Testing {
namespace {

class StatusRepairTest : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    unsetenv("OVK_STATUS_WAIT_SECONDS");
    File::ResetForTesting();
    STATUS::ResetForTesting();
    Data::Set(Data::LocationDatabank, "STATUS", status);
  }
  void TearDown() override {
    STATUS::ResetForTesting();
    File::ResetForTesting();
    TestRoot::TearDown();
  }

  // Runs a program to its end; its exit status, or -1.
  static int Run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ))
      return -1;
    int result;
    if (waitpid(child, &result, 0) != child || !WIFEXITED(result)) return -1;
    return WEXITSTATUS(result);
  }

  std::string Stored(const std::string& key) {
    Data::ResetCaches();
    return Data::Query(status, key);
  }

  const std::string status = "C:\\STATUS";
};

TEST_F(StatusRepairTest, LocatingStartsTheRepairAndWaitsForIt) {
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"Report", "C:\\OVK\\ovk-report.EXE"},
      {"Mail", "\"C:\\Program Files\\mail.EXE\" -q"},
      {"Old", "C:\\Old\\old.EXE"}};
  std::string content = "Local ID=NODE-A\r\nPulse=1000\r\n";
  for (const auto& [app, path] : paths)
    content += app + " path=" + path + "\r\n" + app +
               " running=" + (app == "Mail" ? "Yes" : "No") + "\r\n";
  // Stale copies of entries and the notes of a stopped application.
  for (int n = 0; content.size() < 70000; ++n)
    content += "REPORT RUNNING=Yes\r\n\r\nOld Note " + std::to_string(n) + "=" +
               std::string(60, 'x') + "\r\n";
  WriteHost(Host(status), content);
  ASSERT_EQ(Run({OVK_STATUS_REPAIR_PROGRAM, "--install"}), 0);
  // Read past the STATUS client, whose first call would locate (and guard).
  ASSERT_NE(Stored("Vesker path").find("ovk-status-repair"), std::string::npos);

  STATUS::RotateStatusLog(false);
  STATUS::LocateStatusDatabank();

  const std::string log = ReadHost(Host(Program() + "\\STATUS.log"));
  EXPECT_NE(log.find("| Running application [Vesker]"), std::string::npos);
  EXPECT_NE(log.find("| Vesker program finnished.\r\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Gave up"), std::string::npos) << log;
  const size_t length = ReadHost(Host(status)).size();
  EXPECT_LT(length, size_t(STATUS::ReleaseThreshold));
  EXPECT_LT(length, content.size());
  for (const auto& [app, path] : paths)
    EXPECT_EQ(Stored(app + " path"), path) << app;
  EXPECT_EQ(Stored("Report running"), "No");
  EXPECT_EQ(Stored("Mail running"), "Yes");
  EXPECT_EQ(Stored("Local ID"), "NODE-A");
  EXPECT_EQ(Stored("Vesker running"), "No");
}

}  // namespace
}  // namespace Testing
