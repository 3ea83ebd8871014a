// The application registry: registration, information entries, and the
// queries that read them back.
#include "data/data.h"
#include "data/text.h"
#include "status/state.h"
#include "status/status.h"

namespace STATUS {

using Internal::Databank;
using Internal::Log;

namespace {

const char* Word(bool answer) { return answer ? "True" : "False"; }

// A running entry says "running" only as YES, blanks and letter case aside.
bool ReadsAsYes(const std::string& value) {
  return Text::UpperCase(Text::Trim(value)) == "YES";
}

}  // namespace

bool IsRunning(const std::string& app) {
  bool answer = ReadsAsYes(Data::Query(Databank(), app + " running"));
  Log("Determined if [" + app + "] is running as [" + Word(answer) + "]");
  return answer;
}

bool IsInstalled(const std::string& app) {
  bool answer = !Text::Trim(Data::Query(Databank(), app + " path")).empty();
  Log("Determined if [" + app + "] is installed as [" + Word(answer) + "]");
  return answer;
}

}  // namespace STATUS
