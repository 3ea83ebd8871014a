// ovk-send: sends console commands from the command line, as the report
// program sends them (one IO::SendCommand per text).
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data.h"
#include "data/text.h"
#include "io/io.h"
#include "status/status.h"
#include "tools/version.h"

namespace {

// Printed to stdout for a lone --help or -h, and to stderr when fewer than two arguments follow
// the program name.
const char* const Usage = R"(usage: ovk-send COMPUTER TEXT...
       ovk-send --help | --version

Appends one command entry per TEXT, in the order given, to this computer's
console input file (C:\FileLoc "OVKC PO Input"), with this computer's
"Local ID" as the source, exactly as the report program sends its commands:
"SENDTO [COMPUTER] TEXT", or "DO TEXT" when COMPUTER is "" or "0.0.0.0".
The console services carry them on; nothing waits for an answer.

The drive map (OVK_DRIVES) and the databanks are those of ovk-db and
ovk-console.

Example: ask Win_Brisko for the title of its report 0002; the answer
arrives under "ReportTMP title" in this computer's data-variables databank.
  $ ovk-send Win_Brisko \
      'Shell: return, data: set,ReportTMP title, (data:Report0002 title)'

Exit status: 0 sent, 1 incomplete setup (no input file, or no local ID
other than "0.0.0.0"), 2 wrong call, 3 a text could not be written to the
input file (the others were; CFP_use.log in the program folder names it).
)";

// Writes exactly text.size() bytes, without a newline or formatting.
void Print(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Why nothing can be sent from this computer, or "" when it can. The local
// ID is read without the STATUS size guard, which may start a program.
std::string SetupFault(const std::string& id) {
  // The input key is tested before the ID, so a computer missing both is told about the input
  // first.
  if (Text::Trim(Data::Query(Data::LocationDatabank, "OVKC PO Input")).empty())
    return std::string("the location databank ") + Data::LocationDatabank +
           " has no entry \"OVKC PO Input\"";
  if (Text::Trim(id).empty() || Text::Trim(id) == "0.0.0.0")
    return "the STATUS databank " + STATUS::FindStatusDatabank() +
           " names no computer under \"Local ID\"";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (Version::Answered(argc, argv, "ovk-send")) return 0;
  if (argc == 2 &&
      (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    Print(stdout, Usage);
    return 0;
  }
  // A call needs a computer and at least one text. A lone computer argument is a wrong call.
  if (argc < 3) {
    Print(stderr, Usage);
    return 2;
  }
  // The ID comes from whichever STATUS databank STATUS::FindStatusDatabank names.
  const std::string id = Data::Query(STATUS::FindStatusDatabank(), "Local ID");
  if (const std::string fault = SetupFault(id); !fault.empty()) {
    Print(stderr, "ovk-send: " + fault + "\n");
    return 1;
  }
  int status = 0;
  // Each text from argv[2] on is sent separately, in order. A failed write sets status 3 but does
  // not stop the loop, so later texts are still sent.
  for (int n = 2; n < argc; ++n)
    if (!IO::SendCommand(id, argv[1], argv[n])) {
      Print(stderr, std::string("ovk-send: not written: ") + argv[n] + "\n");
      status = 3;
    }
  return status;
}
