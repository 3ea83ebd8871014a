// Locating the STATUS databank, the size guard, and the STATUS log.
#include <charconv>
#include <cmath>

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

int WaitLimitSeconds() {
  // A minute covers a slow start or repair on a loaded machine, and is short
  // enough that a user facing a stuck start-up does not give up on it.
  constexpr int DefaultSeconds = 60;
  std::string text = Platform::Current().Variable("OVK_STATUS_WAIT_SECONDS");
  int seconds = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), seconds);
  bool valid = error == std::errc() && end == text.data() + text.size();
  return valid && seconds > 0 ? seconds : DefaultSeconds;
}

double ClockSeconds() {
  return Platform::SecondsSinceMidnight(Platform::Current().Now());
}

double ElapsedScaleSeconds() {
  // Bounds are measured on the monotonic clock: a clock set by hand must
  // neither end a wait at once nor lengthen it.
  return double(Platform::Current().MonotonicNanos()) / 1e9;
}

}  // namespace Internal

using Internal::Log;
using Internal::state;

namespace {

// The message box of the size guard: exclamation icon, OK button only.
constexpr int ExclamationOkOnly = 48;
constexpr int AnswerOk = 1;

const char* const GuardTitle = "OVK STATUS subsystem";
const char* const GuardText =
    "The STATUS databank size has been determined to be too big (over 30k), "
    "which would otherwise cause this application to stop responding. "
    "\r\n\r\n"
    "This application will now wait until the error is repaired and then "
    "resume loading.\r\n\r\n"
    "Press OK to begin.";
const char* const WaitDialogText =
    "Waiting for the Vesker program to repair the STATUS databank...";

// The length of the file the store reads for the databank `path`: a relative
// name lies in the program folder, not in the current folder.
long long DatabankLength(const std::string& path) {
  return Platform::Current().FileLength(Data::ResolveDatabankPath(path));
}

bool NeedsRepair(const std::string& path) {
  long long length = DatabankLength(path);
  if (length >= 0) Log("Databank size [" + std::to_string(length) + "]");
  // A length that cannot be read is treated as too big: the repair program
  // decides what is there.
  return length < 0 || length > GuardThreshold;
}

// A length that cannot be read counts as short enough. Both readings are
// taken (and the running one logged) whatever the length says.
bool RepairIsOver(const std::string& path) {
  const bool shortEnough = DatabankLength(path) < ReleaseThreshold;
  const bool running = IsRunning(RepairApplication);
  return shortEnough && !running;
}

enum class WaitEnd { Repaired, Cancelled, TimedOut };

// Tests once a second (the reference is the clock rounded to the second, so
// a clock that passes midnight brings the next test at once), sleeping in
// between; the user may end the wait from the wait dialog.
WaitEnd WaitForRepair(const std::string& path) {
  const int limit = Internal::WaitLimitSeconds();
  const double start = Internal::ElapsedScaleSeconds();
  double reference = 0;
  for (;;) {
    double now = Internal::ClockSeconds();
    if (std::fabs(now - reference) >= 1) {
      reference = std::round(now);
      Log("Waiting...");
      if (RepairIsOver(path)) return WaitEnd::Repaired;
    }
    if (Platform::WaitDialogCancelled()) return WaitEnd::Cancelled;
    if (Internal::ElapsedScaleSeconds() - start >= limit) {
      Log("Gave up waiting for the repair of the STATUS databank after " +
          std::to_string(limit) + " seconds");
      return WaitEnd::TimedOut;
    }
    Platform::Current().Sleep(Internal::WaitPollMilliseconds);
  }
}

// The dialog is up from the start of the repair program on, so the user can
// end either wait; ending the first skips the second.
void GuardSize(const std::string& path) {
  Platform::MessageBox(GuardText, GuardTitle, ExclamationOkOnly, AnswerOk);
  Log("Problem. Starting Vesker program.");
  Platform::ShowWaitDialog(WaitDialogText);
  EnsureRunning(RepairApplication, RepairWindowStyle);
  WaitEnd end = Platform::WaitDialogCancelled() ? WaitEnd::Cancelled
                                                : WaitForRepair(path);
  Platform::CloseWaitDialog();
  if (end == WaitEnd::Repaired)
    Log("Vesker program finnished.");
  else if (end == WaitEnd::Cancelled)
    Log("Wait for the repair of the STATUS databank ended by the user");
}

}  // namespace

std::string FindStatusDatabank() {
  std::string path = Data::Query(Data::LocationDatabank, "STATUS");
  if (path.empty()) {
    // In force for this run whether or not the write succeeds.
    path = Data::TempFolder() + "\\STATUS";
    Data::Set(Data::LocationDatabank, "STATUS", path);
  }
  return path;
}

void LocateStatusDatabank() {
  const std::string path = FindStatusDatabank();
  state().databankPath = path;
  Log("Located STATUS databank in [" + path + "]");
  if (IsInstalled(RepairApplication) && NeedsRepair(path)) GuardSize(path);
  Log("");
}

void RotateStatusLog(bool keepPrevious) {
  File::ResetLog("STATUS.log", keepPrevious);
  state().logging = true;
}

std::string StatusDatabankPath() { return state().databankPath; }

void ResetForTesting() { state() = Internal::State{}; }

}  // namespace STATUS
