// The console link with real services: two computers A and B on a temporary
// drive root (own drive C: each, a shared drive S:), one ovk-console each.
//
//   round trip  A sends B "Shell: return, data: set,RoundTrip, (data:...)"
//               through IO::SendCommand and waits until the value stands in
//               A's data-variables databank; both services idle before each
//               request (a pause between requests).
//   idle        processor time of an idle ovk-console over 10 seconds, from
//               /proc/PID/stat (user + system, in clock ticks) and, where the
//               kernel has it, /proc/PID/schedstat (nanoseconds).
//
// A small program rather than Google Benchmark: the figures are a median
// over separate requests and a processor share of another process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/data.h"
#include "io/io.h"
#include "platform/platform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

struct Computer {
  std::string id, home;
};

// The drives and databanks of one computer (as the console tests lay them).
void Lay(const Computer& c) {
  fs::create_directories(c.home + "/C/Temp");
  fs::create_directories(c.home + "/prog");
  WriteFile(c.home + "/C/FileLoc",
            "Temporary path=C:\\Temp\r\nSTATUS=C:\\STATUS\r\n"
            "OVKC PO Input=S:\\Queues\\" +
                c.id +
                ".POF\r\n"
                "OVKC Data variables=C:\\Data.dat\r\n"
                "OVKC Cluster Nodes=S:\\Nodes\r\n");
  WriteFile(c.home + "/C/STATUS", "Local ID=" + c.id + "\r\n");
}

pid_t StartService(const Computer& c, const std::string& shared) {
  std::vector<std::string> entries = {
      "OVK_DRIVES=C=" + c.home + "/C;S=" + shared,
      "OVK_PROGRAM_FOLDER=" + c.home + "/prog", "TEMP=" + c.home + "/C/Temp"};
  for (char** v = environ; *v; ++v) {
    const std::string entry = *v;
    if (!entry.starts_with("OVK_DRIVES=") &&
        !entry.starts_with("OVK_PROGRAM_FOLDER=") &&
        !entry.starts_with("TEMP="))
      entries.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = OVK_CONSOLE_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0)
    return -1;
  return pid;
}

void StopService(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool NodeIsLive(const std::string& id) {
  Data::ResetCaches();
  return Data::Query("S:\\Nodes\\" + id, "INTERNAL FLAG") == "EXISTS!";
}

// Waits until `done` holds, sleeping on changes of the folder in between;
// false after 10 seconds.
template <class Done>
bool AwaitChange(Platform::FolderWatch& watch, Done done) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > end) return false;
    watch.Wait(5);
  }
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void RoundTrips(int count, int pauseMilliseconds) {
  const std::string variables = "C:\\Data.dat";
  Platform::FolderWatch watch("C:\\");
  std::vector<double> milliseconds;
  for (int n = 0; n < count; ++n) {
    Data::RemoveEntry(variables, "RoundTrip");
    usleep(pauseMilliseconds * 1000);  // both services back in their wait
    while (watch.Wait(0)) {
    }
    const auto start = Clock::now();
    IO::SendCommand("A", "B",
                    "Shell: return, data: set,RoundTrip, (data:Report0001 "
                    "title)");
    const bool arrived = AwaitChange(
        watch, [&] { return Data::Query(variables, "RoundTrip") != ""; });
    const double elapsed =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!arrived) {
      std::printf("round trip %d: no answer within 10 s\n", n + 1);
      continue;
    }
    milliseconds.push_back(elapsed);
  }
  if (milliseconds.empty()) return;
  std::vector<double> sorted = milliseconds;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "round trip A->B->A, %zu requests, %d ms apart: median %.2f ms, "
      "min %.2f ms, 90th percentile %.2f ms, max %.2f ms\n",
      sorted.size(), pauseMilliseconds, Median(sorted), sorted.front(),
      sorted[sorted.size() * 9 / 10], sorted.back());
}

struct ProcessorTime {
  double statSeconds = 0;    // utime + stime
  double schedSeconds = -1;  // run time, when the kernel reports it
};

ProcessorTime ProcessorTimeOf(pid_t pid) {
  ProcessorTime t;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // Fields after the command name in brackets: state is field 3, utime 14.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  t.statSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  std::istringstream sched(
      ReadFile("/proc/" + std::to_string(pid) + "/schedstat"));
  unsigned long long runNanoseconds;
  if (sched >> runNanoseconds) t.schedSeconds = runNanoseconds / 1e9;
  return t;
}

void IdleProcessorTime(pid_t pid, int seconds) {
  const ProcessorTime before = ProcessorTimeOf(pid);
  sleep(seconds);
  const ProcessorTime after = ProcessorTimeOf(pid);
  const double stat = after.statSeconds - before.statSeconds;
  std::printf(
      "idle ovk-console over %d s: %.3f s processor time by /proc/PID/stat "
      "(%.3f %% of one core)",
      seconds, stat, 100 * stat / seconds);
  if (before.schedSeconds >= 0) {
    const double sched = after.schedSeconds - before.schedSeconds;
    std::printf("; %.6f s by /proc/PID/schedstat (%.4f %% of one core)", sched,
                100 * sched / seconds);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  const int pause = argc > 2 ? std::atoi(argv[2]) : 200;
  char pattern[] = "/tmp/ovk-bench.XXXXXX";
  const std::string root = mkdtemp(pattern);
  const Computer a{"A", root}, b{"B", root + "/B"};
  fs::create_directories(root + "/S/Queues");
  fs::create_directories(root + "/S/Nodes");
  Lay(a);
  Lay(b);
  WriteFile(b.home + "/C/Data.dat", "Report0001 title=Engine test\r\n");
  // This program is computer A's report program.
  setenv("OVK_DRIVES", ("C=" + a.home + "/C;S=" + root + "/S").c_str(), 1);
  setenv("OVK_PROGRAM_FOLDER", (a.home + "/prog").c_str(), 1);
  Platform::ResetDrives();
  Platform::ResetProgramFolder();

  const pid_t serviceA = StartService(a, root + "/S");
  const pid_t serviceB = StartService(b, root + "/S");
  for (int n = 0; n < 1000 && !(NodeIsLive("A") && NodeIsLive("B")); ++n)
    usleep(10000);
  if (NodeIsLive("A") && NodeIsLive("B")) {
    RoundTrips(count, pause);
    IdleProcessorTime(serviceB, 10);
  } else {
    std::printf("the services did not start\n");
  }
  StopService(serviceA);
  StopService(serviceB);
  fs::remove_all(root);
  return 0;
}
