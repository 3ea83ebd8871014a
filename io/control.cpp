// Control commands for this computer's console service.
#include "io/io.h"
#include "io/state.h"

namespace IO {

namespace {

std::string ControlCommandText(const std::string& appName, int command,
                               const std::string& parameter) {
  // Numbers outside 1 to 9 give an empty text, which still goes out as a command whose line is
  // just "DO ".
  switch (command) {
    case 1:
      return "Shell: IP," + parameter;
    case 2:
      return "Shell: Please synchronize";
    case 3:
      return "Shell: Send ID";
    case 4:
      return "Shell: Send ID List";
    case 5:
      return "Shell: ID," + parameter;
    case 6:
      return "Shell: Remove," + parameter;
    case 7:
      return "Shell: Status," + parameter;
    case 8:
      return "Shell: Return, " + appName + ": Echo reply";
    case 9:
      return "Shell: OVK Plug," + parameter;
    default:
      return "";
  }
}

}  // namespace

void ConvertControlCommand(const std::string& appName,
                           const std::string& sourceComputer, int command,
                           const std::string& parameter) {
  const std::string text = ControlCommandText(appName, command, parameter);
  const std::string source = Internal::Send(sourceComputer, "0.0.0.0", text);
  // These five records follow the send whether or not it could be written.
  Internal::Log("Converted control command; output = [" + text + "]");
  Internal::Log("AppName = " + appName);
  Internal::Log("SourceComputer = " + source);
  Internal::Log("Command = " + std::to_string(command));
  Internal::Log("Parameter = " + parameter);
}

}  // namespace IO
