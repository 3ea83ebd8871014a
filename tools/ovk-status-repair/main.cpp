// ovk-status-repair: the maintenance program that shrinks an oversized
// STATUS databank. It registers under "Vesker", the name the STATUS client's
// size guard starts and waits for.
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data.h"
#include "platform/platform.h"
#include "status/status.h"
#include "tools/ovk-status-repair/shrink.h"
#include "tools/version.h"

namespace {

const char* const Usage =
    "usage: ovk-status-repair --install\n"
    "       ovk-status-repair\n"
    "       ovk-status-repair --help | --version\n"
    "\n"
    "--install records this program's path under \"Vesker path\" in the\n"
    "STATUS databank, so that a program finding the databank too big starts\n"
    "it. Without an argument it marks itself running, shrinks the STATUS\n"
    "databank, and marks itself no longer running.\n";

int Install() {
  const std::string status = STATUS::FindStatusDatabank();
  const std::string key = std::string(STATUS::RepairApplication) + " path";
  const std::string commandLine = STATUS::RegistrationPath();
  Data::Set(status, key, commandLine);
  if (Data::Query(status, key) != commandLine) {
    std::fprintf(stderr, "ovk-status-repair: could not write %s\n",
                 status.c_str());
    return 1;
  }
  std::printf("installed in %s as %s\n", status.c_str(), commandLine.c_str());
  return 0;
}

// A client that started this program tests its running entry only every 0.5
// to 1.5 seconds and waits until it has seen "Yes"; a repair done quicker
// than that would go unseen and leave the client waiting out its bound.
constexpr double MinimumRunningSeconds = 3;

double Seconds() { return double(Platform::Current().MonotonicNanos()) / 1e9; }

int Repair() {
  const std::string status = STATUS::FindStatusDatabank();
  const std::string running =
      std::string(STATUS::RepairApplication) + " running";
  Data::Set(status, running, "Yes");
  const double markedRunning = Seconds();
  long long length = StatusRepair::ShrinkStatusDatabank(status);
  double left = MinimumRunningSeconds - (Seconds() - markedRunning);
  if (left > 0) Platform::Current().Sleep(int(left * 1000));
  Data::Set(status, running, "No");
  if (length >= STATUS::ReleaseThreshold) {
    std::fprintf(stderr,
                 "ovk-status-repair: %s still holds %lld bytes of entries "
                 "that count\n",
                 status.c_str(), length);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (Version::Answered(argc, argv, "ovk-status-repair")) return 0;
  if (argc == 2 && !std::strcmp(argv[1], "--install")) return Install();
  if (argc == 1) return Repair();
  if (argc == 2 &&
      (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(Usage, stdout);
    return 0;
  }
  std::fputs(Usage, stderr);
  return 2;
}
