// Locating the STATUS databank, the size guard, and the STATUS log.
#include "data/data.h"
#include "file/file.h"
#include "platform/platform.h"
#include "status/state.h"
#include "status/status.h"

namespace STATUS {

namespace Internal {

State& state() {
  static State s;
  return s;
}

void Log(const std::string& text) {
  if (state().logging) File::WriteLog("STATUS.log", text);
}

std::string Databank() {
  if (state().databankPath.empty()) LocateStatusDatabank();
  return state().databankPath;
}

}  // namespace Internal

using Internal::Log;
using Internal::state;

std::string FindStatusDatabank() {
  std::string path = Data::Query(Data::LocationDatabank, "STATUS");
  if (path.empty()) {
    path = Data::TempFolder() + "\\STATUS";
    Data::Set(Data::LocationDatabank, "STATUS", path);
  }
  return path;
}

void LocateStatusDatabank() {
  state().databankPath = FindStatusDatabank();
  Log("Located STATUS databank in [" + state().databankPath + "]");
  if (IsInstalled("Vesker")) {
    long long length = Platform::Current().FileLength(state().databankPath);
    if (length >= 0) Log("Databank size [" + std::to_string(length) + "]");
  }
  Log("");
}

void RotateStatusLog(bool keepPrevious) {
  File::ResetLog("STATUS.log", keepPrevious);
  state().logging = true;
}

std::string StatusDatabankPath() { return state().databankPath; }

void ResetForTesting() { state() = Internal::State{}; }

}  // namespace STATUS
