/*
 * Gives the benchmark programs files, statistics, table rows, and a setup of two computers whose
 * consoles run as child processes. A Computer is laid out on disk (Lay), then either entered in
 * this process (Enter) or handed to a child as an environment (Environment), with both routes
 * giving the same drive, program-folder and TEMP values. TwoComputers lays out both computers,
 * starts a console for each and waits for each to announce itself in the shared Nodes folder; its
 * destructor stops both and removes the folder. ProcessorTimeOf and PeakMemoryKiB read a child's
 * figures from /proc.
 */
#include "bench/support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

extern char** environ;

namespace Bench {

namespace fs = std::filesystem;

std::string MakeTempFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/ovk-bench.XXXXXX";
  // mkdtemp replaces the six X's in place, so the returned path is the pattern's own buffer,
  // copied into the string.
  return mkdtemp(pattern.data());
}

void RemoveFolder(const std::string& folder) {
  std::error_code ignored;
  // Errors are dropped, so a folder that is already gone does not throw.
  fs::remove_all(folder, ignored);
}

void WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Interpolates linearly between neighbours: for 1, 2, 3, 4 and 0.5, at is 1.5, below is 1, and
  // the result is 2 + 0.5 × (3 − 2) = 2.5.
  const double at = fraction * double(values.size() - 1);
  const size_t below = size_t(at);
  // A fraction of 1, or a single value, has no upper neighbour, so the largest value is returned.
  if (below + 1 >= values.size()) return values.back();
  return values[below] +
         (at - double(below)) * (values[below + 1] - values[below]);
}

double Median(std::vector<double> values) {
  return Percentile(std::move(values), 0.5);
}

// Seconds on the steady clock, which only mean something as differences between two calls.
double Now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Row(const std::string& measure, const std::string& figure,
         const std::string& reference, double ratio, const std::string& goal) {
  char ratioText[32] = "";
  // A negative ratio leaves the ratio cell empty.
  if (ratio >= 0) std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
  std::printf("| %s | %s | %s | %s | %s |\n", measure.c_str(), figure.c_str(),
              reference.c_str(), ratioText, goal.c_str());
  std::fflush(stdout);
}

std::string Goal(const std::string& goal, bool met) {
  return goal + (met ? " (met)" : " (MISSED)");
}

std::string Figure(double value, int decimals, const std::string& unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return std::string(text) + (unit.empty() ? "" : " " + unit);
}

// --------------------------------------------------------------- computers

Computer MakeComputer(const std::string& id, const std::string& home,
                      const std::string& shared) {
  // When OVK_BENCH_SHARED_<id> is set, that path becomes the shared folder and the member after it
  // is set to true.
  const char* network = getenv(("OVK_BENCH_SHARED_" + id).c_str());
  if (!network) return Computer{id, home, shared};
  return Computer{id, home, network, true};
}

void Computer::Lay(const std::string& dataVariables) const {
  fs::create_directories(home + "/C");
  fs::create_directories(Temp());
  fs::create_directories(home + "/prog");
  fs::create_directories(shared + "/Queues");
  fs::create_directories(shared + "/Nodes");
  // The temporary path named here is the same folder that Temp() returns on the host, so the store
  // and the benchmark use one folder.
  WriteFile(OnC("FileLoc"), std::string("Temporary path=") +
                                (tempOnShared ? "S:\\Temp" : "C:\\Temp") +
                                "\r\nSTATUS=C:\\STATUS\r\n"
                                "OVKC PO Input=S:\\Queues\\" +
                                id +
                                ".POF\r\n"
                                "OVKC Data variables=C:\\Data.dat\r\n"
                                "OVKC Cluster Nodes=S:\\Nodes\r\n");
  WriteFile(OnC("STATUS"), "Local ID=" + id + "\r\n");
  if (!dataVariables.empty()) WriteFile(OnC("Data.dat"), dataVariables);
}

std::string Computer::OnC(const std::string& name) const {
  return home + "/C/" + name;
}

std::string Computer::Temp() const {
  return tempOnShared ? shared + "/Temp" : home + "/C/Temp";
}

std::vector<std::string> Computer::Environment() const {
  // The three overrides come first, and inherited entries with the same names are dropped, so the
  // child sees only these values.
  std::vector<std::string> entries = {"OVK_DRIVES=C=" + home + "/C;S=" + shared,
                                      "OVK_PROGRAM_FOLDER=" + home + "/prog",
                                      "TEMP=" + Temp()};
  for (char** v = environ; *v; ++v) {
    const std::string entry = *v;
    if (!entry.starts_with("OVK_DRIVES=") &&
        !entry.starts_with("OVK_PROGRAM_FOLDER=") &&
        !entry.starts_with("TEMP="))
      entries.push_back(entry);
  }
  return entries;
}

void Computer::Enter() const {
  // The reset calls make the platform read the changed variables again.
  setenv("OVK_DRIVES", ("C=" + home + "/C;S=" + shared).c_str(), 1);
  setenv("OVK_PROGRAM_FOLDER", (home + "/prog").c_str(), 1);
  setenv("TEMP", Temp().c_str(), 1);
  Platform::ResetDrives();
  Platform::ResetProgramFolder();
}

// ---------------------------------------------------------------- processes

pid_t Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& environment, bool quiet) {
  // posix_spawnp takes non-const char pointers, so it is given copies that outlive the call.
  std::vector<std::string> a = argv, e = environment;
  std::vector<char*> args, envp;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    // When quiet, the child's output and error streams go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  const int error =
      posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // -1 on failure, which WaitExit and Stop treat as no process.
  return error == 0 ? pid : -1;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) < 0) return -1;
  // Gives the exit code, or -1 when the child was killed by a signal or could not be waited for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Waiting reaps the child after SIGTERM, so no zombie is left.
  WaitExit(pid);
}

pid_t StartConsole(const Computer& computer, const std::string& program) {
  return Spawn({program}, computer.Environment());
}

bool AwaitNode(const Computer& computer) {
  const std::string node = computer.shared + "/Nodes/" + computer.id;
  // Polls up to 1000 times, 10 ms apart (about 10 s), for "EXISTS!" in the node file; a file not
  // yet written reads as empty.
  for (int n = 0; n < 1000; ++n) {
    if (ReadFile(node).find("EXISTS!") != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

TwoComputers::TwoComputers(const std::string& root, const std::string& dataB,
                           const std::string& consoleProgram)
    : root(root),
      a(MakeComputer("A", root, root + "/S")),
      b(MakeComputer("B", root + "/B", root + "/S")) {
  a.Lay("");
  b.Lay(dataB);
  a.Enter();  // this program is computer A's report program
  // Both computers are laid out first, so each console finds its FileLoc when it starts.
  serviceA = StartConsole(a, consoleProgram);
  serviceB = StartConsole(b, consoleProgram);
  // The flag is false if either console fails to announce itself in time.
  announced = AwaitNode(a) && AwaitNode(b);
}

TwoComputers::~TwoComputers() {
  Stop(serviceA);
  Stop(serviceB);
  RemoveFolder(root);
}

ProcessorTime ProcessorTimeOf(pid_t pid) {
  ProcessorTime t;
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = ReadFile(proc + "/stat");
  // The last ')' ends the command name, which may itself hold spaces or brackets; the fields after
  // ") " start with the state, field 3.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return t;
  // Fields after the command name in brackets: state is field 3, utime 14.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  // utime and stime are counted in clock ticks, so dividing by ticks per second gives seconds.
  t.statSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  std::istringstream sched(ReadFile(proc + "/schedstat"));
  unsigned long long runNanoseconds;
  // The first schedstat figure is the time spent running, in nanoseconds; schedSeconds keeps its
  // default if the file cannot be read.
  if (sched >> runNanoseconds) t.schedSeconds = double(runNanoseconds) / 1e9;
  return t;
}

long PeakMemoryKiB(pid_t pid) {
  std::istringstream status(
      ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  // VmHWM is the peak resident size, and stol skips the spaces before the number of kB; -1 means
  // no such line was found.
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace Bench
