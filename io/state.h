// The console link's state and shared steps, for the files of io/ only.
#pragma once

#include <string>

namespace IO::Internal {

struct State {
  std::string lastSource;  // sender of the message received last
  bool logging = false;    // "Console_use.log"; on by RotateConsoleLog
};

State& state();

// Writes a record to "Console_use.log" when console logging is on.
void Log(const std::string& text);

// SendCommand, returning the source the entry names (the local ID in place
// of a blank or "0.0.0.0" source), for the callers that log it; `written`,
// when given, tells whether the entry was written.
std::string Send(const std::string& source, const std::string& toComputer,
                 const std::string& text, bool* written = nullptr);

}  // namespace IO::Internal
