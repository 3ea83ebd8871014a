#include "data/data.h"
#include "file/file.h"
#include "file/state.h"
#include "platform/platform.h"

namespace File {

namespace Internal {
State& state() {
  static State s;
  return s;
}
}  // namespace Internal

using Internal::state;

void WriteLog(const std::string& logName, const std::string& text) {
  std::string path = logName;
  if (path.find(':') == std::string::npos)
    path = Platform::ProgramFolder() + "\\" + path;
  if (path.find('.') == std::string::npos) path += ".log";
  std::string record = Data::LogRecord(text);
  record.resize(record.size() - 2);  // AppendLine adds the CR LF
  AppendLine(path, record);
}

void AppendLine(const std::string& path, const std::string& text) {
  Platform::Current().AppendToFile(ResolvePath(path), text + "\r\n");
}

std::string ResolvePath(const std::string& path) {
  Internal::State& s = state();
  // The memo starts empty, so "" answers "" without initialising.
  if (path == s.memoInput) return s.memoResult;
  if (s.tempFolder.empty() && !s.initialising) InitInterfaceFileAccess();
  std::string result = path;
  if (path.find(':') == std::string::npos)
    result = Platform::ProgramFolder() + "\\" + path;
  if (!result.empty() && result[0] == '\\') result = s.tempFolder + result;
  s.memoInput = path;
  s.memoResult = result;
  return result;
}

void InitInterfaceFileAccess() {
  Internal::State& s = state();
  s.initialising = true;
  std::string folder = Data::Query(Data::LocationDatabank, "Temporary path");
  bool writeBack = folder.empty();
  if (writeBack) folder = Data::FallbackTempFolder();
  s.tempFolder = folder;
  if (writeBack) Data::Set(Data::LocationDatabank, "Temporary path", folder);
  if (s.logging) {
    WriteLog(
        "CFP_use.log",
        "Innitialized interface file access with tempdir [" + folder + "]");
    WriteLog("CFP_use.log", "   ");
  }
  s.initialising = false;
}

std::string TempFolder() { return state().tempFolder; }

void ResetLog(const std::string& name, bool keepPrevious) {
  Platform::Env& env = Platform::Current();
  const std::string log = Platform::ProgramFolder() + "\\" + name;
  if (keepPrevious) {
    env.DeleteFile(log + ".x");
    env.RenameNoReplace(log, log + ".x");
  } else {
    env.DeleteFile(log);
  }
}

void RotateInterfaceLog(bool keepPrevious) {
  ResetLog("CFP_use.log", keepPrevious);
  state().logging = true;
}

bool InterfaceLogging() { return state().logging; }

void ResetForTesting() { state() = Internal::State{}; }

}  // namespace File
