// ovk-db: read and write databanks from the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data.h"
#include "platform/platform.h"

namespace {

const char* const Usage =
    "usage: ovk-db get DATABANK KEY\n"
    "       ovk-db set DATABANK KEY VALUE\n"
    "       ovk-db rm DATABANK KEY\n"
    "\n"
    "DATABANK is a system path (C:\\FileLoc, through the drive map in\n"
    "OVK_DRIVES) or a host path beginning with \"/\".\n"
    "\n"
    "example: ovk-db get 'C:\\FileLoc' 'Temporary path'\n";

std::string Databank(const char* argument) {
  return argument[0] == '/' ? Platform::SystemPath(argument) : argument;
}

int Fail(const char* message) {
  std::fprintf(stderr, "ovk-db: %s\n%s", message, Usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 &&
      (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (argc < 2) return Fail("no command given");
  std::string command = argv[1];
  if (command == "get" && argc == 4) {
    std::string value = Data::Query(Databank(argv[2]), argv[3]);
    if (value.empty()) return 1;
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  if (command == "set" && argc == 5) {
    Data::Set(Databank(argv[2]), argv[3], argv[4]);
    return 0;
  }
  if (command == "rm" && argc == 4) {
    Data::RemoveEntry(Databank(argv[2]), argv[3]);
    return 0;
  }
  return Fail(("wrong call of '" + command + "'").c_str());
}
