// ovk-doctor: checks one computer's set-up and its view of the cluster, and
// says for each check OK, WARN or FAIL with one line on how to fix it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/ovk-doctor/doctor.h"
#include "tools/version.h"

namespace {

// Printed to stdout for a lone --help or -h, and to stderr on any wrong call. The checks it
// describes are carried out by the Doctor functions that main calls.
const char* const Usage =
    R"(usage: ovk-doctor [--json] [--quiet] [--wait SECONDS]
       ovk-doctor --help | --version

Checks this computer's set-up and its view of the cluster, and says for
each check OK, WARN or FAIL, what it found, and how to fix what is not OK:

  drive X:            every drive the location databank names is mapped
                      (OVK_DRIVES) and its folder exists
  C:\FileLoc, FileLoc KEY
                      the location databank and each key the programs read;
                      each path's folder exists and this user can write it
  shared folders      the input file and the cluster-nodes folder lie on a
                      drive the other computers reach
  STATUS databank, local ID, pulse
                      present, below the size guard, "Local ID" names a
                      computer, "Pulse" reads as an interval
  shared drive, free space
                      the file system of the shared drive and the mount
                      options that matter; free space there and on C:
  clock               this computer's clock against the shared drive's
                      (a probe file written and read back)
  console service     this computer's service runs: its node file is live,
                      the process it names runs, and it was refreshed
                      within the last 30 s
  input queue         readable, and drained by the service
  unique ID           no other computer (or host) uses this ID, and none
                      this input file
  computer ID         each computer of the cluster: its node file, and the
                      round trip of a harmless "Shell: return" request,
                      with its latency; computers that do not answer are
                      named

The doctor changes nothing the other programs keep: the answers of its round
trips arrive as "OVK doctor N" keys in this computer's data-variables
databank and are removed again (an answer that comes after the wait may
stay).

  --json          the same as one JSON object
  --quiet         only what is not OK
  --wait SECONDS  how long to wait for the round trips' answers (default 5)

The drive map (OVK_DRIVES) and the program folder (OVK_PROGRAM_FOLDER) are
those of the window and the service of this computer.

Exit status: 0 nothing failed (warnings allowed), 1 a check failed, 2 wrong
call.
)";

// The defaults hold when a flag is absent: text output, every result shown, and a five-second wait
// for answers.
struct Options {
  bool json = false, quiet = false;
  int waitSeconds = 5;
};

// False on a wrong call.
bool Parse(int argc, char** argv, Options* options) {
  // Arguments are taken in order. Flags may repeat, and the last --wait wins. Any other argument
  // makes the whole call wrong, including --help given beside other flags.
  for (int n = 1; n < argc; ++n) {
    const std::string argument = argv[n];
    if (argument == "--json") {
      options->json = true;
    } else if (argument == "--quiet") {
      options->quiet = true;
    } else if (argument == "--wait" && n + 1 < argc) {
      char* end = nullptr;
      // The ++n moves past the value, so the loop does not read it again as a flag.
      const long seconds = std::strtol(argv[++n], &end, 10);
      // Three cases are refused: an empty value, trailing characters ("5s" leaves end on 's'), and
      // anything outside 1..3600. So "0" and "7200" fail while "30" passes, and the bound also
      // keeps the int cast below in range.
      if (*argv[n] == '\0' || *end != '\0' || seconds < 1 || seconds > 3600)
        return false;
      options->waitSeconds = int(seconds);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // When Version::Answered returns true, the program ends with status 0 before any other argument
  // is looked at.
  if (Version::Answered(argc, argv, "ovk-doctor")) return 0;
  // Help counts only as the sole argument, so "--help --json" reaches Parse and is a wrong call.
  if (argc == 2 &&
      (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(Usage, stdout);
    return 0;
  }
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fputs(Usage, stderr);
    return 2;
  }
  // The computer's paths and ID are read once and handed to every check, so all checks judge the
  // same values.
  const Doctor::Computer computer = Doctor::ReadComputer();
  Doctor::Report report;
  Doctor::CheckSetup(computer, &report);
  Doctor::CheckSharedDrive(computer, &report);
  // The clock found here is passed to CheckCluster, so this check must run before the cluster
  // check.
  const Doctor::DriveClock clock = Doctor::CheckClock(computer, &report);
  Doctor::CheckCluster(computer, clock, options.waitSeconds, &report);
  // Both formatters take quiet. The text form then drops its totals line, while the JSON form
  // always keeps its counts.
  const std::string out =
      options.json ? Doctor::FormatJson(report, computer, options.quiet)
                   : Doctor::FormatText(report, options.quiet);
  // fwrite writes exactly out.size() bytes.
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Only a FAIL result gives status 1. Warnings leave 0, and so does --quiet, since it hides only
  // OK lines.
  return report.Failed() ? 1 : 0;
}
