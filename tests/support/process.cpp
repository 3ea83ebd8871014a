/*
 * Runs programs for tests as child processes. Child spawns one with standard input from /dev/null
 * and its output going to files, and Wait polls for its end up to a deadline. The destructor kills
 * and reaps whatever still runs, and with ownGroup its whole process group too. RunProgram
 * combines these for a run to the end, ProcessRuns reads a process's state from /proc, and
 * Eventually polls a condition.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace Testing {
namespace {

std::vector<std::string> Environment(
    const std::map<std::string, std::string>& variables) {
  // The given variables go in first, and emplace never replaces an entry, so they win over
  // inherited ones. Entries come out sorted by name.
  std::map<std::string, std::string> merged = variables;
  for (char** v = environ; *v; ++v) {
    const std::string entry = *v;
    const size_t equals = entry.find('=');
    if (equals != std::string::npos)
      merged.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged)
    entries.push_back(name + "=" + value);
  return entries;
}

// The pointers point into `texts`, which must outlive them unchanged. The trailing null ends the
// array, as spawning requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

Child::Child(std::vector<std::string> argv, const Options& options)
    : group_(options.ownGroup) {
  std::vector<std::string> environment = Environment(options.variables);
  std::vector<char*> args = Pointers(argv), envp = Pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added, so these dup2s come after the opens and can replace them.
  for (const auto& [ours, theirs] : options.descriptors)
    posix_spawn_file_actions_adddup2(&actions, ours, theirs);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (group_) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id, so Kill can signal the whole group as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  // On failure pid_ is -1, so Wait returns -1 and Kill does nothing.
  if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(),
                   envp.data()) != 0)
    pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() { Kill(); }

int Child::Wait(double seconds) {
  if (pid_ <= 0 || ended_) return status_;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    // With seconds 0 this checks once: Wait(0) returns -1 at once while the child still runs.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    usleep(10000);
  }
}

bool Child::Running() {
  Wait(0);
  return pid_ > 0 && !ended_;
}

void Child::Kill() {
  if (pid_ <= 0) return;
  // A group outlives its leader: what the child started may still run.
  if (group_) kill(-pid_, SIGKILL);
  if (!ended_) {
    kill(pid_, SIGKILL);
    int status = 0;
    // Reaping leaves no zombie behind.
    waitpid(pid_, &status, 0);
    ended_ = true;
  }
}

Outcome RunProgram(const std::vector<std::string>& argv,
                   const std::string& stem,
                   const std::map<std::string, std::string>& variables,
                   double seconds) {
  Child::Options options;
  options.variables = variables;
  options.out = stem + ".out";
  options.err = stem + ".err";
  Outcome outcome;
  {
    Child child(argv, options);
    outcome.status = child.Wait(seconds);
  }
  outcome.out = ReadFile(options.out);
  outcome.err = ReadFile(options.err);
  return outcome;
}

bool ProcessRuns(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold ") ", hence the search for the last one. The
  // state letter follows it: Z means a zombie and X a dead process. A missing file reads as "" and
  // gives false.
  const size_t end = stat.rfind(") ");
  return end != std::string::npos && end + 2 < stat.size() &&
         stat[end + 2] != 'Z' && stat[end + 2] != 'X';
}

bool Eventually(const std::function<bool()>& condition, double seconds,
                double pollSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(pollSeconds));
  }
  return true;
}

}  // namespace Testing
