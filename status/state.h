// The STATUS client's state and shared helpers, for the files of status/ only.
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

// The bound of each wait in seconds: OVK_STATUS_WAIT_SECONDS when it holds a
// positive whole number, otherwise 60.
int WaitLimitSeconds();

// Pause between two looks while waiting: short enough that the window (or
// the wait dialog) stays responsive, long enough to cost no processor time.
inline constexpr int WaitPollMilliseconds = 50;

// The local clock's seconds since midnight (the pace of a wait's tests), and
// the monotonic clock's seconds (how long a wait has lasted).
double ClockSeconds();
double ElapsedScaleSeconds();

}  // namespace STATUS::Internal
