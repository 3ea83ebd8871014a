/*
 * Keeps the File module's shared state in one function-local static, and builds on it log writing,
 * path resolution and the recording of lock give-ups. WriteLog and AppendLine both go through
 * ResolvePath, which on first need fills the temporary folder from the location databank. The
 * initialising flag stops the logging done inside that initialisation from starting it again.
 * ResolvePath remembers only its last input and result. RecordLockGiveUps installs a platform hook
 * that writes at most one give-up record a minute for each file.
 */
#include <map>
#include <memory>
#include <mutex>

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
  // An empty temporary folder means not yet initialised, unless initialisation is already running
  // and is logging through here.
  if (s.tempFolder.empty() && !s.initialising) InitInterfaceFileAccess();
  std::string result = path;
  if (path.find(':') == std::string::npos)
    result = Platform::ProgramFolder() + "\\" + path;
  if (!result.empty() && result[0] == '\\') result = s.tempFolder + result;
  // Only the most recent path is remembered, so alternating between two paths recomputes each
  // time.
  s.memoInput = path;
  s.memoResult = result;
  return result;
}

void InitInterfaceFileAccess() {
  Internal::State& s = state();
  s.initialising = true;
  std::string folder = Data::Query(Data::LocationDatabank, "Temporary path");
  // An empty databank value takes the fallback folder, which is stored back so that later reads
  // find it.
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
    // The older ".x" is deleted first because RenameNoReplace does not overwrite an existing file.
    env.DeleteFile(log + ".x");
    env.RenameNoReplace(log, log + ".x");
  } else {
    env.DeleteFile(log);
  }
}

namespace {

constexpr long long GiveUpRecordNanos = 60'000'000'000;

// When each file's give-up was last recorded, and how many were left out
// since. A file whose minute has passed with none left out is forgotten, so
// the table holds little more than a minute's give-ups.
struct GiveUps {
  struct Recorded {
    long long atNanos;
    long long leftOut;
  };
  std::mutex mutex;
  std::map<std::string, Recorded> files;

  // The record for a give-up on `path` at `now`, or "" when one was made
  // within the minute.
  std::string RecordFor(const std::string& path, long long now) {
    std::lock_guard<std::mutex> guard(mutex);
    const auto found = files.find(path);
    // Example: give-ups on one path at 0 s, 10 s and 30 s. The first returns a record and the next
    // two raise leftOut to 2. A give-up at 65 s then returns a record ending "given up 2 more
    // times".
    if (found != files.end() &&
        now - found->second.atNanos < GiveUpRecordNanos) {
      ++found->second.leftOut;
      return "";
    }
    const long long leftOut = found != files.end() ? found->second.leftOut : 0;
    // Pruning runs only when a record is made. Entries still counting left-outs are kept until
    // their path's next give-up reports them.
    std::erase_if(files, [&](const auto& file) {
      return file.second.leftOut == 0 &&
             now - file.second.atNanos >= GiveUpRecordNanos;
    });
    files[path] = {now, 0};
    std::string record =
        "Gave up waiting for the lock on " + path + ", held by another process";
    if (leftOut > 0)
      record += "; given up " + std::to_string(leftOut) +
                (leftOut == 1 ? " more time" : " more times") +
                " since its last record";
    return record;
  }
};

}  // namespace

void RecordLockGiveUps(std::function<void(const std::string& record)> write) {
  // An empty function removes the hook, so give-ups are no longer recorded.
  if (!write) {
    Platform::SetLockGiveUpHook(nullptr);
    return;
  }
  // The table is shared by every copy of the hook; each call here starts a fresh, empty one.
  auto giveUps = std::make_shared<GiveUps>();
  Platform::SetLockGiveUpHook(
      [giveUps, write = std::move(write)](const std::string& path) {
        const std::string record =
            giveUps->RecordFor(path, Platform::Current().MonotonicNanos());
        if (!record.empty()) write(record);
      });
}

void RotateInterfaceLog(bool keepPrevious) {
  ResetLog("CFP_use.log", keepPrevious);
  state().logging = true;
}

bool InterfaceLogging() { return state().logging; }

// Clears the memo, the temporary folder, the logging switch and the set of cleared queues alike.
void ResetForTesting() { state() = Internal::State{}; }

}  // namespace File
