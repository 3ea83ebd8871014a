// A fresh temporary drive root, for test programs of any framework.
#pragma once

#include <string>

namespace Testing {

// Lays out <tmp>/C (drive C:), <tmp>/S (drive S:), <tmp>/prog (the program
// folder) and <tmp>/tmp (TEMP), points the drive map and the program folder
// there, restores the real Env and resets the store's state. Returns the
// host folder.
std::string CreateDriveRoot();

// Restores the real Env, resets the store's state and removes the folder.
void RemoveDriveRoot(const std::string& root);

}  // namespace Testing
