// The application registry: registration, information entries, and the
// queries that read them back.
#include <cmath>
#include <cstdio>

#include "data/data.h"
#include "data/text.h"
#include "platform/platform.h"
#include "status/state.h"
#include "status/status.h"

namespace STATUS {

using Internal::Databank;
using Internal::Log;

namespace {

// Registration is retried while another program's rewrite of the STATUS
// databank hides the entry just written; a few seconds in all is plenty,
// since each write already waits for the databank's lock by itself.
constexpr int RegistrationAttempts = 30;
constexpr int RegistrationPauseMilliseconds = 100;

const char* Word(bool answer) { return answer ? "True" : "False"; }

// A running entry says "running" only as YES, blanks and letter case aside.
bool ReadsAsYes(const std::string& value) {
  return Text::UpperCase(Text::Trim(value)) == "YES";
}

std::string DateText(const Platform::Env::Time& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.month, t.day, t.year);
  return text;
}

std::string TimeText(const Platform::Env::Time& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute,
                t.second);
  return text;
}

// One attempt of RegisterApplication; true when the read-back says YES.
bool TryRegistering(const std::string& app) {
  const std::string databank = Databank();
  const std::string path = RegistrationPath();
  Data::Set(databank, app + " running", "Yes");
  Data::Set(databank, app + " last login date",
            DateText(Platform::Current().Now()));
  Data::Set(databank, app + " last login time",
            TimeText(Platform::Current().Now()));
  Data::Set(databank, app + " path", path);
  Log("Registered application [" + app + "] at [" + path + "]");
  std::string running = Data::Query(databank, app + " running");
  if (ReadsAsYes(running)) return true;
  Log("Registration was unsuccesfull [" + running + "]. Retrying...");
  return false;
}

// The entry a getter reads and the middle of its log line.
struct RunEntry {
  const char* suffix;
  const char* logMiddle;
};
constexpr RunEntry RunDate{" last login date",
                           "]'s run date determined to be ["};
constexpr RunEntry RunTime{" last login time",
                           "]'s run time determined to be ["};
constexpr RunEntry RunPath{" path", "]'s run path determined to be ["};

std::string ReadRunEntry(const std::string& app, const RunEntry& entry) {
  std::string value = Data::Query(Databank(), app + entry.suffix);
  Log("Application [" + app + entry.logMiddle + value + "]");
  return value;
}

// Processes window events at least once, then again and again until the
// clock has moved a second away from `reference`, sleeping in between.
void ProcessEventsForASecond(double reference) {
  Platform::ProcessEvents();
  while (std::fabs(Internal::ClockSeconds() - reference) < 1) {
    Platform::Current().Sleep(Internal::WaitPollMilliseconds);
    Platform::ProcessEvents();
  }
}

// Waits until app's running entry reads as YES; false when the wait bound
// was reached first or the user ended the wait from a wait dialog that is up.
bool WaitUntilRunning(const std::string& app) {
  const int limit = Internal::WaitLimitSeconds();
  const double start = Internal::ElapsedScaleSeconds();
  do {
    if (Platform::WaitDialogCancelled()) {
      Log(" Wait for [" + app + "] ended by the user");
      return false;
    }
    if (Internal::ElapsedScaleSeconds() - start >= limit) {
      Log(" Gave up waiting for [" + app + "] after " + std::to_string(limit) +
          " seconds");
      return false;
    }
    double reference = std::round(Internal::ClockSeconds());
    // The started program writes the entry; read it from the file.
    Data::InvalidateCaches(app + " running");
    ProcessEventsForASecond(reference);
  } while (!IsRunning(app));
  return true;
}

}  // namespace

// ------------------------------------------------------------ registration

std::string RegistrationPath() {
  // The executable itself, not the program folder: OVK_PROGRAM_FOLDER moves
  // the program's files elsewhere, and the entry must start this program.
  std::string path = Platform::ExecutablePath();
  // Only a Windows-style extension is left out: on this host the name as it
  // stands is what starts the program again.
  if (path.size() > 4 &&
      Text::EqualsIgnoringCase(std::string_view(path).substr(path.size() - 4),
                               ".EXE"))
    path.resize(path.size() - 4);
  path += ".EXE";
  // A blank would split the command line before the program's name ends.
  if (path.find_first_of(" \t") != std::string::npos) path = '"' + path + '"';
  return path;
}

void RegisterApplication(const std::string& app) {
  for (int attempt = 1; attempt <= RegistrationAttempts; ++attempt) {
    if (TryRegistering(app)) return;
    if (attempt < RegistrationAttempts)
      Platform::Current().Sleep(RegistrationPauseMilliseconds);
  }
  Log("Registration of [" + app + "] given up after " +
      std::to_string(RegistrationAttempts) + " attempts");
}

void RegisterInformation(const std::string& app, const std::string& information,
                         const std::string& value) {
  Data::Set(Databank(), app + " " + information, value);
  Log("Registered additional information (" + information + ") for [" + app +
      "]: [" + value + "]");
}

std::string GetInformation(const std::string& app,
                           const std::string& information) {
  std::string value = Data::Query(Databank(), app + " " + information);
  Log("Retrieved additional information (" + information + ") for [" + app +
      "]: [" + value + "]");
  return value;
}

void UnregisterApplication(const std::string& app) {
  Data::Set(Databank(), app + " running", "No");
  Log("Unregistered application [" + app + "]");
}

// ------------------------------------------------------ application state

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

void RunApplication(const std::string& app, int windowStyle) {
  std::string commandLine = Data::Query(Databank(), app + " path");
  Platform::StartCommandLine(commandLine, windowStyle);
  Log("Running application [" + app + "] (path is [" + commandLine +
      "]) in state [" + std::to_string(windowStyle) + "]");
}

void EnsureRunning(const std::string& app, int windowStyle) {
  Log("Supposed to make sure [" + app + "] is running...");
  if (!IsInstalled(app)) {
    Log(" App not installed");
    return;
  }
  if (!IsRunning(app)) {
    Log(" App found not to be running");
    RunApplication(app, windowStyle);
    if (!IsRunning(app)) {
      Log(" App not yet running, waiting...");
      if (!WaitUntilRunning(app)) return;
    }
  }
  Log(" App now running!");
}

std::string GetRunDate(const std::string& app) {
  return ReadRunEntry(app, RunDate);
}
std::string GetRunTime(const std::string& app) {
  return ReadRunEntry(app, RunTime);
}
std::string GetRunPath(const std::string& app) {
  return ReadRunEntry(app, RunPath);
}

}  // namespace STATUS
