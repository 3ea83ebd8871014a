// A fresh temporary drive root, for test programs of any framework.
#pragma once

#include <string>

namespace Testing {

// Lays out <tmp>/C (drive C:), <tmp>/S (drive S:), <tmp>/prog (the program
// folder) and <tmp>/tmp (TEMP), points the drive map and the program folder
// there, restores the real Env and resets the modules' state. Returns the
// host folder.
std::string CreateDriveRoot();

// Forgets the state of every module, as at process start.
void ResetModules();

// Restores the real Env, resets the modules' state and removes the folder.
void RemoveDriveRoot(const std::string& root);

}  // namespace Testing
