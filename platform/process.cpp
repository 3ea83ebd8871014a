// The environment: variables, starting programs, command lines, and the
// Env the modules use.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "platform/host.h"
#include "platform/platform.h"

extern char** environ;

namespace Platform {

using namespace Internal;

namespace {
// Null means Current() falls back to Default(); SetCurrent stores the pointer as given, so the Env
// it names must outlive its use here.
Env* CurrentEnv = nullptr;
}  // namespace

// An unset variable and one set to an empty value both give "".
std::string Env::Variable(const std::string& name) {
  const char* value = getenv(name.c_str());
  return value ? value : "";
}

bool Env::StartProgram(const std::string& program,
                       const std::vector<std::string>& arguments,
                       int windowStyle) {
  std::string host = HostPath(program);
  if (host.empty()) return false;
  // Everything the child needs is built before fork: only async-signal-safe
  // calls may run between fork and exec.
  std::vector<std::string> argumentTexts{host};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argumentTexts) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Copies the inherited environment without any OVK_WINDOW_STYLE entry (17 is the length of that
  // prefix), then appends exactly one carrying windowStyle, so the child sees the requested style
  // and never a stale one.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "OVK_WINDOW_STYLE=", 17) != 0) environment.emplace_back(*e);
  environment.push_back("OVK_WINDOW_STYLE=" + std::to_string(windowStyle));
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2];
  // With O_CLOEXEC, a successful execve closes the write end by itself; only a failed exec writes
  // its errno into the pipe.
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  // Double fork: the first child calls setsid and forks the grandchild that runs the program, then
  // exits at once.
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    // The grandchild is adopted by init, so nobody has to reap it.
    setsid();
    if (fork() == 0) {
      execve(host.c_str(), argv.data(), envp.data());
      int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    _exit(0);
  }
  // The parent's copy of the write end must be closed, or the read below would never see
  // end-of-file.
  close(report[1]);
  int status = 0;
  // Reaps the short-lived first child, retrying when a signal interrupts the wait.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  // Blocks until the grandchild either execs (end-of-file, n == 0) or reports errno (n == sizeof
  // error).
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return n == 0;  // exec closed the pipe without a word: it started
}

// ---------------------------------------------------------- command lines

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

// The program word: quotes only switch quoting, backslashes are literal.
std::string ProgramWord(std::string_view line, size_t* pos) {
  std::string word;
  bool quoted = false;
  for (; *pos < line.size(); ++*pos) {
    char c = line[*pos];
    if (c == '"')
      quoted = !quoted;
    else if (IsSeparator(c) && !quoted)
      break;
    else
      word += c;
  }
  return word;
}

// Backslashes count only before a quote. 2n backslashes plus a quote give n backslashes and switch
// quoting; 2n+1 give n backslashes and a literal quote. For example, a\\\"b reads as a\"b. Inside
// quotes, "" gives one literal quote.
std::string ArgumentWord(std::string_view line, size_t* pos) {
  std::string word;
  bool quoted = false;
  size_t& i = *pos;
  while (i < line.size() && (quoted || !IsSeparator(line[i]))) {
    size_t backslashes = 0;
    while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
    if (i < line.size() && line[i] == '"') {
      word.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        word += '"';
      } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      ++i;
    } else {
      word.append(backslashes, '\\');
      // Backslashes not followed by a quote are kept as they are; the character after them is
      // taken on the next pass of the loop.
      if (backslashes == 0) word += line[i++];
    }
  }
  return word;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string_view line = commandLine;
  size_t pos = 0;
  while (pos < line.size() && IsSeparator(line[pos])) ++pos;
  // A line of only blanks and tabs gives no words.
  if (pos == line.size()) return words;
  words.push_back(ProgramWord(line, &pos));
  for (;;) {
    while (pos < line.size() && IsSeparator(line[pos])) ++pos;
    if (pos == line.size()) return words;
    words.push_back(ArgumentWord(line, &pos));
  }
}

bool StartCommandLine(const std::string& commandLine, int windowStyle) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty() || words[0].empty()) return false;
  std::string program = words[0];
  Env& env = Current();
  // "tool.exe", in any case, is started as "tool" unless a file with the full name exists.
  constexpr std::string_view Extension = ".EXE";
  if (program.size() > Extension.size() &&
      EqualsIgnoringCase(
          std::string_view(program).substr(program.size() - Extension.size()),
          Extension) &&
      !env.FileExists(program, nullptr))
    program.resize(program.size() - Extension.size());
  words.erase(words.begin());
  return env.StartProgram(program, words, windowStyle);
}

std::string HostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even if the name is truncated.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

long ProcessId() { return long(getpid()); }

bool ProcessRunsProgram(long pid, const std::string& program) {
  if (pid <= 0) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  char stat[512];
  const int fd = open((proc + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t read = ::read(fd, stat, sizeof stat - 1);
  close(fd);
  if (read <= 0) return false;
  stat[read] = '\0';
  // A process that has ended but was not reaped yet has ended.
  const char* name = strrchr(stat, ')');
  if (!name || name[1] != ' ' || name[2] == 'Z' || name[2] == 'X') return false;
  char exe[PATH_MAX];
  // readlink does not add a terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink((proc + "/exe").c_str(), exe, sizeof exe);
  if (length <= 0) return false;
  std::string path(exe, size_t(length));
  // A program replaced on disk while it runs is shown so.
  constexpr std::string_view Deleted = " (deleted)";
  if (path.ends_with(Deleted)) path.resize(path.size() - Deleted.size());
  // Compares only the base name; with no '/', npos + 1 wraps to 0 and the whole path is used.
  return path.substr(path.rfind('/') + 1) == program;
}

Env& Default() {
  static Env env;
  return env;
}

Env& Current() { return CurrentEnv ? *CurrentEnv : Default(); }

void SetCurrent(Env* env) { CurrentEnv = env; }

}  // namespace Platform
