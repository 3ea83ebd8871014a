// Programs that tests run as child processes, and that no test leaves
// behind, also when it fails.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

class Child {
 public:
  struct Options {
    // Environment variables replacing or adding to this process's own.
    std::map<std::string, std::string> variables;
    // Where standard output and standard error go (files, truncated).
    std::string out = "/dev/null", err = "/dev/null";
    // Whether the child leads a process group of its own, so that Kill ends
    // the children it started too.
    bool ownGroup = false;
    // Descriptors of this process the child gets: {ours, the child's}.
    std::vector<std::pair<int, int>> descriptors;
  };

  // Starts argv[0], looked up in PATH when it holds no "/".
  explicit Child(std::vector<std::string> argv, const Options& options);
  explicit Child(std::vector<std::string> argv) : Child(argv, Options()) {}
  // Kills the child (its group, when it leads one) when it still runs.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits at most `seconds` for the end. The exit status; -1 when it was
  // ended by a signal, was never started, or still runs after that time.
  int Wait(double seconds);
  bool Running();
  // SIGKILL to the child (its group, when it leads one), then reaps it.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool group_ = false, ended_ = false;
  int status_ = -1;
};

struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit normally in time
  std::string out, err;
};

// Runs a program to its end, killing it after `seconds`; its output goes
// through the files `stem`.out and `stem`.err.
Outcome RunProgram(const std::vector<std::string>& argv,
                   const std::string& stem,
                   const std::map<std::string, std::string>& variables = {},
                   double seconds = 120);

// Whether process `pid` runs: it exists and has not ended (a process that
// has ended and waits to be reaped by another parent counts as ended).
bool ProcessRuns(pid_t pid);

// Whether `condition` holds within `seconds`, asked every `pollSeconds`:
// what another process does shows up only after a while.
bool Eventually(const std::function<bool()>& condition, double seconds,
                double pollSeconds = 0.01);

}  // namespace Testing
