// ovk-db: read and write databanks from the command line, by the store's own
// rules (every command is one call of Data).
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/data.h"
#include "platform/platform.h"
#include "tools/version.h"

namespace {

const char* const Usage = R"(usage: ovk-db COMMAND DATABANK [ARGUMENTS]

  get DATABANK KEY                  print the value of KEY
  set DATABANK KEY VALUE            write VALUE under KEY
  rm DATABANK KEY                   remove every line of KEY
  list DATABANK                     print LINE<TAB>KEY=VALUE for each entry
  lines DATABANK                    print the number of lines
  append-serial DATABANK KEY VALUE  write VALUE under KEY1, KEY2, ... at the
                                    first free number
  next-serial DATABANK KEY          print that first free number
  find DATABANK TEXT                print the key of the last value holding
                                    TEXT
  ensure DATABANK                   create it, or give it its INTERNAL FLAG
                                    and TDS entries
  delete DATABANK                   delete it (only mark it DELETED! when it
                                    holds "Unreal delete = YES")
  --help                            show this text
  --version                         show the version

DATABANK is a system path such as C:\FileLoc, mapped to a host folder
through OVK_DRIVES ("C=/srv/ovk/c;S=/mnt/cluster"), or a host path beginning
with "/". Any other name lies in the program folder (OVK_PROGRAM_FOLDER).
Keys match regardless of case. Texts are taken and printed as bytes,
unchanged.

Exit status: 0 done, 1 get or find found nothing, 2 wrong call, 3 a write
not made (recorded NOT WRITTEN in the I/O log).

Example:
  $ ovk-db set 'C:\Cluster\vars.dat' 'Report0001 title' 'Engine test'
  $ ovk-db get ~/.local/share/ovk-report/C/Cluster/vars.dat 'REPORT0001 TITLE'
  Engine test
)";

using Arguments = std::vector<std::string>;

std::string Databank(const std::string& argument) {
  return !argument.empty() && argument[0] == '/'
             ? Platform::SystemPath(argument)
             : argument;
}

void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Prints a found text; "found nothing" is exit status 1.
int PrintFound(const std::string& text) {
  if (text.empty()) return 1;
  PrintLine(text);
  return 0;
}

int Get(const Arguments& a) {
  return PrintFound(Data::Query(Databank(a[0]), a[1]));
}
int SetValue(const Arguments& a) {
  Data::Set(Databank(a[0]), a[1], a[2]);
  return 0;
}
int Remove(const Arguments& a) {
  Data::RemoveEntry(Databank(a[0]), a[1]);
  return 0;
}
int List(const Arguments& a) {
  const std::string databank = Databank(a[0]);
  const long long lines = Data::NumberOfLines(databank);
  for (long long n = 1; n <= lines; ++n) {
    Data::DatabankEntry entry = Data::QueryByLineNumber(databank, n);
    if (!entry.Key.empty() || !entry.Value.empty())
      PrintLine(std::to_string(n) + "\t" + entry.Key + "=" + entry.Value);
  }
  return 0;
}
int Lines(const Arguments& a) {
  PrintLine(std::to_string(Data::NumberOfLines(Databank(a[0]))));
  return 0;
}
int AppendSerial(const Arguments& a) {
  Data::AppendSerial(Databank(a[0]), a[1], a[2]);
  return 0;
}
int NextSerial(const Arguments& a) {
  PrintLine(std::to_string(Data::NextSerial(Databank(a[0]), a[1])));
  return 0;
}
int Find(const Arguments& a) {
  return PrintFound(Data::FindEntry(Databank(a[0]), a[1]));
}
int Ensure(const Arguments& a) {
  Data::EnsureDatabank(Databank(a[0]));
  return 0;
}
int Delete(const Arguments& a) {
  Data::DeleteDatabank(Databank(a[0]));
  return 0;
}

struct Command {
  const char* name;
  size_t arguments;
  int (*run)(const Arguments&);
  // One call of the store and no second look: its caches could only cost
  // (filling one after a write probes the folder's change times with a
  // file of its own).
  bool singleCall;
};

const Command Commands[] = {
    {"get", 2, Get, true},
    {"set", 3, SetValue, true},
    {"rm", 2, Remove, true},
    {"list", 1, List, false},
    {"lines", 1, Lines, false},
    {"append-serial", 3, AppendSerial, false},
    {"next-serial", 2, NextSerial, false},
    {"find", 2, Find, false},
    {"ensure", 1, Ensure, false},
    {"delete", 1, Delete, false},
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "ovk-db: %s\n%s", message.c_str(), Usage);
  return 2;
}

}  // namespace

#ifdef OVK_DB_CODE_PAGE_TWIN
// This ovk-db is linked wholly static, which starts it in two thirds of the
// time; but the C library's code-page converters load only into a program
// linked with the shared C library. A call that names a code page is handed
// to the twin built that way, before any initialiser reads OVK_CODE_PAGE
// (priority 101 runs first). The twin is looked for beside this program (the
// build tree) and where the package puts it, never on PATH.
__attribute__((constructor(101))) void HandCodePagesToTheTwin(int, char** argv,
                                                              char** envp) {
  const char* codePage = std::getenv("OVK_CODE_PAGE");
  if (!codePage || !*codePage) return;
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder =
      length > 0 ? std::string(self, size_t(length)) : std::string();
  folder.erase(folder.find_last_of('/') + 1);
  const char* const places[] = {"", "../libexec/ovk-report/"};
  int error = ENOENT;
  for (const char* place : places) {
    const std::string twin = folder + place + OVK_DB_CODE_PAGE_TWIN;
    execve(twin.c_str(), argv, envp);
    if (errno != ENOENT) error = errno;
  }
  std::fprintf(stderr,
               "ovk-db: OVK_CODE_PAGE needs %s beside ovk-db, which cannot be "
               "started: %s\n",
               OVK_DB_CODE_PAGE_TWIN, std::strerror(error));
  _exit(2);
}
#endif

int main(int argc, char** argv) {
  if (Version::Answered(argc, argv, "ovk-db")) return 0;
  if (argc == 2 &&
      (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (argc < 2) return Fail("no command given");
  const std::string name = argv[1];
  const Arguments arguments(argv + 2, argv + argc);
  for (const Command& command : Commands) {
    if (name != command.name) continue;
    if (arguments.size() != command.arguments)
      return Fail("'" + name + "' takes " + std::to_string(command.arguments) +
                  " argument" + (command.arguments == 1 ? "" : "s") + ", not " +
                  std::to_string(arguments.size()));
    if (command.singleCall) Data::SetCacheOff(true);
    const int status = command.run(arguments);
    // A write the store dropped is a failure the caller must hear of.
    return status == 0 && Data::WritesNotMade() > 0 ? 3 : status;
  }
  return Fail("unknown command '" + name + "'");
}
