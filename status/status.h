// The STATUS client: the application registry of one computer in the shared
// STATUS databank, the computer's local ID and pulse, and the guard against
// a STATUS databank that has grown too big.
//
// Every operation but LocateStatusDatabank and RotateStatusLog first locates
// the STATUS databank when its path is still empty.
#pragma once

#include <string>

namespace STATUS {

// Finds the STATUS databank through the location databank ("STATUS"), or
// records the default (the store's temporary folder + "\STATUS"), and guards
// against one that has grown too big.
void LocateStatusDatabank();
// The STATUS databank's path from the location databank, recording the
// default there when it names none. No size guard, no log line, and the
// client's own path is left as it is; for programs that must not be guarded,
// such as the repair program itself.
std::string FindStatusDatabank();
// Resets "STATUS.log" and switches STATUS logging on.
void RotateStatusLog(bool keepPrevious);
std::string StatusDatabankPath();

void RegisterApplication(const std::string& app);
void RegisterInformation(const std::string& app, const std::string& information,
                         const std::string& value);
std::string GetInformation(const std::string& app,
                           const std::string& information);
void UnregisterApplication(const std::string& app);

// This computer's ID in the cluster; "" when none is recorded.
std::string GetLocalID();
// The pulse in milliseconds ("1000" is written when none is recorded).
int GetPulse();

bool IsRunning(const std::string& app);
bool IsInstalled(const std::string& app);
void RunApplication(const std::string& app, int windowStyle);
void EnsureRunning(const std::string& app, int windowStyle);
std::string GetRunDate(const std::string& app);
std::string GetRunTime(const std::string& app);
std::string GetRunPath(const std::string& app);

// Forgets the module state, as at process start; for tests.
void ResetForTesting();

}  // namespace STATUS
