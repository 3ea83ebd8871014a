// The demo cluster's stop (scripts/demo-cluster.sh): the last window's end,
// or SIGTERM to a script run with --no-window, ends every console service it
// started, also where a service cannot see its stop or no longer looks like
// the program it was started as.
//
// The network-drive cases are skipped where the drive cannot be had (no
// FUSE, no server).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/data.h"
#include "platform/platform.h"
#include "tests/support/demo_cluster.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace Testing {
namespace {

const char* const Stuck = "Win_Tavel";

// The script's own bound, doubled for a loaded machine: 10 s for the
// services after SIGTERM, 5 s for each process of the drive (a server and
// three mounts), 10 s for a killed service to end once the drive is down.
constexpr double StopSeconds = 2 * (10 + 4 * 5 + 10);
// Laying out and starting the cluster on a loaded machine.
constexpr double StartSeconds = 120;

// Every tenth of a second: its conditions start programs and read windows.
bool Eventually(const std::function<bool()>& condition, double seconds) {
  return Testing::Eventually(condition, seconds, 0.1);
}

class DemoStopTest : public DemoClusterTest,
                     public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    // After a failure: whatever is still frozen or running goes.
    for (pid_t pid : frozen)
      if (ProcessRuns(pid)) kill(pid, SIGKILL);
    if (script && script->Running()) {
      kill(script->pid(), SIGTERM);
      script->Wait(StopSeconds);
    }
    script.reset();
    if (std::filesystem::exists(demo + "/netfs/mounts"))
      RunProgram({OVK_NETFS_SCRIPT, "down", demo + "/netfs"}, root + "/down");
    TestRoot::TearDown();
  }

  pid_t ServiceOf(const std::string& id) {
    const std::string text = ReadHost(demo + "/run/" + id + ".console.pid");
    return text.empty() ? -1 : pid_t(std::stol(text));
  }

  // The FUSE client of computer `id`'s mount: the process that leads its
  // group, as `mounts` of the drive names it.
  pid_t ClientOf(const std::string& id) {
    std::istringstream lines(ReadHost(demo + "/netfs/mounts"));
    long pid;
    std::string mount;
    while (lines >> pid >> mount)
      if (mount.ends_with("/mnt/" + id)) return pid_t(pid);
    return -1;
  }

  // The client and the helpers it started (smbnetfs talks to the server
  // through children of its own).
  std::vector<pid_t> ClientProcesses() {
    std::vector<pid_t> family{client};
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string stat = ReadHost(entry.path().string() + "/stat");
      const size_t end = stat.rfind(") ");
      if (end == std::string::npos) continue;
      std::istringstream fields(stat.substr(end + 2));
      char state;
      long parent;
      if (fields >> state >> parent && parent == client)
        family.push_back(pid_t(std::stol(entry.path().filename().string())));
    }
    return family;
  }

  // The kernel function process `pid` sleeps in.
  static std::string WaitChannel(pid_t pid) {
    return ReadHost("/proc/" + std::to_string(pid) + "/wchan");
  }

  std::string NodeFlag(const std::string& id) {
    Data::ResetCaches();
    return Data::Query(Platform::SystemPath(demo + "/S/Nodes/" + id),
                       "INTERNAL FLAG");
  }

  // Starts the demo cluster without a window, from the programs in `build`,
  // with the script's further arguments; false when the script ended
  // instead (*status: its exit status).
  bool StartDemo(const std::string& build,
                 const std::vector<std::string>& arguments, int* status) {
    demo = root + "/demo";
    Child::Options options;
    options.variables = {{"OVK_DEMO_HOME", demo}, {"OVK_BUILD", build}};
    options.out = root + "/demo.out";
    options.err = root + "/demo.err";
    std::vector<std::string> argv{OVK_DEMO_SCRIPT, "--fresh", "--no-window"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    script = std::make_unique<Child>(argv, options);
    Eventually(
        [&] {
          return ReadHost(root + "/demo.out").find("The demo cluster runs") !=
                     std::string::npos ||
                 !script->Running();
        },
        StartSeconds);
    *status = script->Wait(0);
    return script->Running();
  }

  std::vector<pid_t> Services() {
    std::vector<pid_t> services;
    for (const char* id : Computers) services.push_back(ServiceOf(id));
    return services;
  }

  // SIGTERM to the script, which must end within its bound and leave none
  // of `services` running.
  void StopAndExpectTheEnd(const std::vector<pid_t>& services) {
    ASSERT_EQ(kill(script->pid(), SIGTERM), 0);
    EXPECT_NE(script->Wait(StopSeconds), -1)
        << "the script did not end" << Diagnostics();
    for (pid_t pid : services)
      EXPECT_FALSE(ProcessRuns(pid))
          << pid << " waits in " << WaitChannel(pid) << Diagnostics();
  }

  std::unique_ptr<Child> script;
  pid_t client = -1;
  std::vector<pid_t> frozen;
};

// One computer's mount of S: answers nothing: its FUSE client is frozen
// (SIGSTOP), so that computer's service waits on the mount and cannot see
// its stop. The others withdraw their computers; the stuck one is killed and
// ends once the drive is taken down.
TEST_P(DemoStopTest, EveryServiceEndsWhileAMountAnswersNothing) {
  int status;
  if (!StartDemo(OVK_BUILD_FOLDER, {"--netfs", GetParam()}, &status)) {
    if (status == 77) GTEST_SKIP() << ReadHost(root + "/demo.err");
    FAIL() << "the demo cluster did not start" << Diagnostics();
  }
  const std::vector<pid_t> services = Services();
  for (pid_t pid : services) ASSERT_GT(pid, 0) << Diagnostics();

  // The stuck computer's service polls its queue on the mount every tenth
  // of a second: it soon waits on a request the client never answers.
  client = ClientOf(Stuck);
  ASSERT_GT(client, 0) << ReadHost(demo + "/netfs/mounts");
  frozen = ClientProcesses();
  for (pid_t pid : frozen) ASSERT_EQ(kill(pid, SIGSTOP), 0) << pid;
  ASSERT_TRUE(Eventually(
      [&] { return WaitChannel(services[0]) == "request_wait_answer"; },
      StartSeconds))
      << "the service never waited on the mount: " << WaitChannel(services[0]);

  ASSERT_NO_FATAL_FAILURE(StopAndExpectTheEnd(services));
  for (pid_t pid : frozen)
    EXPECT_FALSE(ProcessRuns(pid))
        << pid << ": a frozen client process was left";
  EXPECT_EQ(ReadHost("/proc/self/mountinfo").find(demo + "/netfs/mnt/"),
            std::string::npos)
      << "a mount was left";
  // The services whose mounts answered withdrew their computers.
  for (const char* id : {"Win_Brisko", "Win_Mardel"})
    EXPECT_EQ(NodeFlag(id), "DELETED!") << id << Diagnostics();
}

// The programs rebuilt while the cluster runs (a developer's build): the
// services' programs are then deleted files, and still theirs.
TEST_F(DemoStopTest, ServicesOfProgramsRebuiltMeanwhileStopToo) {
  const std::string build = root + "/build";
  const char* const programs[] = {"app/ovk-report", "tools/ovk-console",
                                  "tools/ovk-db", "tools/ovk-send",
                                  "tools/ovk-status-repair"};
  for (const char* program : programs) {
    const std::filesystem::path copy = build + "/" + program;
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(std::string(OVK_BUILD_FOLDER) + "/" + program,
                               copy);
  }
  int status;
  ASSERT_TRUE(StartDemo(build, {}, &status)) << Diagnostics();
  const std::vector<pid_t> services = Services();
  for (pid_t pid : services) ASSERT_GT(pid, 0) << Diagnostics();
  // A new file takes the program's name, as a linker writes it.
  for (const char* program : programs) {
    const std::string path = build + "/" + program;
    std::filesystem::copy_file(path, path + ".new");
    std::filesystem::rename(path + ".new", path);
  }
  ASSERT_NO_FATAL_FAILURE(StopAndExpectTheEnd(services));
  for (const char* id : Computers)
    EXPECT_EQ(NodeFlag(id), "DELETED!") << id << Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(, DemoStopTest,
                         ::testing::Values("smb", "sftp-nocache"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace Testing
