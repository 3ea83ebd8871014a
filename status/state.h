// The STATUS client's state, shared by the files of status/ only.
#pragma once

#include <string>

namespace STATUS::Internal {

struct State {
  std::string databankPath;  // empty until located
  bool logging = false;      // "STATUS.log"; switched on by RotateStatusLog
};

State& state();

// Writes a STATUS log line when STATUS logging is on.
void Log(const std::string& text);

// The STATUS databank path, located first when it is still empty.
std::string Databank();

}  // namespace STATUS::Internal
