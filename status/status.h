// The STATUS client: the application registry of one computer in the shared
// STATUS databank, the computer's local ID and pulse, and the guard against
// a STATUS databank that has grown too big.
//
// Location. The location databank's entry "STATUS" names the STATUS databank;
// without it the store's temporary folder + "\STATUS" is used and recorded.
// Every operation but LocateStatusDatabank, FindStatusDatabank and
// RotateStatusLog first locates the STATUS databank when its path is still
// empty, so whichever comes first in a run locates it, size guard included.
//
// Key scheme (application names used exactly as given, each suffix joined
// by one blank):
//   app + " running"          "Yes" while it runs, "No" after it has ended
//   app + " last login date"  mm-dd-yyyy of its latest registration
//   app + " last login time"  hh:mm:ss of its latest registration
//   app + " path"             the command line that starts it
//   app + " " + information   a piece of additional information
//   "Local ID", "Pulse"       the computer's ID and pulse
// An information name equal to a suffix word names that same entry. A running
// entry counts as running when, trimmed of blanks and in upper case, it is
// "YES".
//
// Log. "STATUS.log" in the program folder, written through File::WriteLog
// while STATUS logging is on; RotateStatusLog switches it on, nothing off.
//
// Waits. Every wait sleeps between its tests and has a bound: the wait for an
// application to start and the wait for the repair each end after
// OVK_STATUS_WAIT_SECONDS (a positive whole number; 60 by default), and
// registration gives up after a fixed number of attempts. A bound that is
// reached is recorded in the STATUS log, and the caller goes on.
//
// No operation reports an error or throws: a step that fails is skipped.
#pragma once

#include <string>

namespace STATUS {

// Window style of the repair program: minimised, without taking the focus.
inline constexpr int RepairWindowStyle = 6;
// Name under which the repair program registers.
inline constexpr const char* RepairApplication = "Vesker";
// A STATUS databank longer than this (bytes) brings up the size guard.
inline constexpr long long GuardThreshold = 30720;
// The wait for the repair ends only while the databank is shorter than this.
inline constexpr long long ReleaseThreshold = 51200;

// ------------------------------------------------------- location and log

// Sets the STATUS databank path from the location databank (recording the
// default there when it names none) and logs it. When the repair program is
// installed and the databank is longer than GuardThreshold (or its length
// cannot be read), shows the size-guard message box, makes sure the repair
// program runs (EnsureRunning, RepairWindowStyle), and waits, once a second,
// until the databank is shorter than ReleaseThreshold (or cannot be measured)
// and the repair program no longer counts as running. The platform's wait
// dialog is up while the repair program is started and repaired: the user may
// end either wait from it. Each wait ends by itself after the wait bound.
// Window events are not processed during the repair wait. Ends with an empty
// log line.
void LocateStatusDatabank();

// The STATUS databank's path from the location databank, recording the
// default there when it names none. No size guard, no log line, and the
// client's own path is left as it is; for programs that must not be guarded,
// such as the repair program itself.
std::string FindStatusDatabank();

// Keeps the last "STATUS.log" as "STATUS.log.x" (deleting an older one), or
// deletes it, then switches STATUS logging on. A missing file is no error.
void RotateStatusLog(bool keepPrevious);

// The located path; empty before the first location.
std::string StatusDatabankPath();

// ------------------------------------------------------------ registration

// Writes app's running entry "Yes", the date, the time, and its path entry
// (RegistrationPath), logs the registration,
// and reads the running entry back; repeats the whole attempt, after a short
// pause, until it reads as YES or the attempts are used up.
void RegisterApplication(const std::string& app);

// The path entry RegisterApplication writes for this program, a command line
// that starts it: the running executable's path (a trailing ".exe" of any
// case left out) + ".EXE", in double quotes when it holds a blank or tab.
std::string RegistrationPath();

// Writes app + " " + information = value (a blank value removes the entry,
// as the store does). No read-back.
void RegisterInformation(const std::string& app, const std::string& information,
                         const std::string& value);
// The value of app + " " + information; "" when there is none.
std::string GetInformation(const std::string& app,
                           const std::string& information);
// Writes app's running entry "No"; date, time, path and information stay.
void UnregisterApplication(const std::string& app);

// ---------------------------------------------------- local ID and pulse

// This computer's ID in the cluster as read; "" when none is recorded (no
// default is written).
std::string GetLocalID();

// The "Pulse" entry in milliseconds, read by the leading-number rule (see
// status/pulse_number.h). When it reads as exactly 0 (missing, empty, no
// number, too large to represent), "1000" is written and 1000 returned.
// The result is rounded half to even; 0 when outside the 32-bit range.
int GetPulse();

// ------------------------------------------------------ application state

// True when app's running entry reads as YES.
bool IsRunning(const std::string& app);
// True when app's path entry is not blank.
bool IsInstalled(const std::string& app);

// Starts app from its path entry, taken as a command line
// (Platform::StartCommandLine: Windows quoting, no shell, through the drive
// map), with `windowStyle`, and returns at once. A blank entry or a failed
// start is skipped; the log line is written all the same.
void RunApplication(const std::string& app, int windowStyle);

// Returns at once when app is not installed or already counts as running;
// otherwise starts it (RunApplication) and waits, processing the user
// interface's pending events, until its running entry reads as YES, the wait
// bound is reached, or the user ends the wait from a wait dialog that is up.
void EnsureRunning(const std::string& app, int windowStyle);

// App's last login date, last login time and path entry as read; "" when
// missing.
std::string GetRunDate(const std::string& app);
std::string GetRunTime(const std::string& app);
std::string GetRunPath(const std::string& app);

// Forgets the module state, as at process start; for tests.
void ResetForTesting();

}  // namespace STATUS
