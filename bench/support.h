// What the benchmarks that run whole processes share: temporary roots, the
// computers of a small demo cluster laid out on one host, starting and
// stopping programs, and reading a process's processor time and peak memory
// from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Bench {

// A new empty folder under $TMPDIR (default /tmp).
std::string MakeTempFolder();
void RemoveFolder(const std::string& folder);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
double Median(std::vector<double> values);
// The value below which `fraction` (0 to 1) of the values lie.
double Percentile(std::vector<double> values, double fraction);

// Seconds on a steady clock.
double Now();

// Prints one row of the figures table (Markdown) that bench/run.sh gathers:
// what was measured, the figure, the reference measured in the same run,
// their ratio (none when below 0), and the goal with whether it was met.
void Row(const std::string& measure, const std::string& figure,
         const std::string& reference, double ratio, const std::string& goal);
// A goal and its outcome: "goal (met)" or "goal (MISSED)".
std::string Goal(const std::string& goal, bool met);
// A number with `decimals` decimals and a unit.
std::string Figure(double value, int decimals, const std::string& unit);

// One computer of a demo cluster: its own drive C: and program folder under
// `home`, the shared drive S: (input files in S:\Queues, node files in
// S:\Nodes) under `shared`. Its location databank names S:\Queues\ID.POF,
// C:\Data.dat, S:\Nodes and C:\STATUS, whose "Local ID" is `id`.
struct Computer {
  std::string id, home, shared;
  // Whether its temporary folder is S:\Temp, as on a cluster whose S: is a
  // network drive, rather than C:\Temp.
  bool tempOnShared = false;

  // Lays out the folders and the location and STATUS databanks;
  // `dataVariables` is the whole content of C:\Data.dat ("" for none).
  void Lay(const std::string& dataVariables) const;
  // The host path of a file on its drive C:.
  std::string OnC(const std::string& name) const;
  // The environment of a program of this computer: the current one with the
  // drive map, program folder and TEMP replaced.
  std::vector<std::string> Environment() const;
  // Makes this process a program of this computer.
  void Enter() const;
  // The host folder of its temporary folder.
  std::string Temp() const;
};

// Computer `id` with its drive C: under `home` and S: at `shared`, unless
// OVK_BENCH_SHARED_<id> names the folder it reaches S: through instead (its
// mount of a network drive, as bench/netfs.sh sets it); its temporary
// folder then lies on S: too.
Computer MakeComputer(const std::string& id, const std::string& home,
                      const std::string& shared);

// Starts a program without a shell; -1 when it could not. Output goes to
// /dev/null when `quiet`.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& environment, bool quiet = true);
// Waits for the process to end and returns its exit status (-1 when killed).
int WaitExit(pid_t pid);
// Asks the process to stop (SIGTERM) and waits for it.
void Stop(pid_t pid);

// The console service of a computer, started; -1 when it could not be.
pid_t StartConsole(const Computer& computer, const std::string& program);
// True once the computer's node file says "EXISTS!" (within 10 s).
bool AwaitNode(const Computer& computer);

// The cluster the console benchmarks measure: computer A (this process, its
// drive C: under `root`) and B (under root/B) sharing S: at root/S, B's data
// variables `dataB`, both console services started; they are stopped and
// the folder removed on destruction.
struct TwoComputers {
  TwoComputers(const std::string& root, const std::string& dataB,
               const std::string& consoleProgram);
  ~TwoComputers();
  TwoComputers(const TwoComputers&) = delete;
  TwoComputers& operator=(const TwoComputers&) = delete;
  std::string root;
  Computer a, b;
  pid_t serviceA = -1, serviceB = -1;
  bool announced = false;  // both node files said "EXISTS!" in time
};

struct ProcessorTime {
  double statSeconds = 0;    // utime + stime, in clock ticks of 10 ms
  double schedSeconds = -1;  // run time, when the kernel reports it
};
ProcessorTime ProcessorTimeOf(pid_t pid);
// The process's peak resident memory (VmHWM) in KiB; -1 when unknown.
long PeakMemoryKiB(pid_t pid);

}  // namespace Bench
