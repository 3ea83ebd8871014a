// Writing entries to interface files.
#include <algorithm>
#include <memory>

#include "data/data.h"
#include "data/text.h"
#include "file/file.h"
#include "file/state.h"
#include "platform/platform.h"

namespace File {

namespace {

const char* const HeaderStart = "--- Entry by CFP Default on ";

// Appends under the queue's lock, so the entry never lands in a queue that
// the owner is rebuilding or taking. A file that cannot be locked (one this
// process may write but not read) is still appended to, as it would be without
// locks.
bool AppendEntry(const std::string& path, const std::string& entry) {
  Platform::Env& env = Platform::Current();
  // On a network drive the queue's owner on another computer does not see
  // this process's file lock. Without the lock nothing is written.
  Internal::QueueLock cluster(path);
  if (!cluster.held()) return false;
  std::unique_ptr<Platform::LockedFile> queue = env.OpenLocked(path, true);
  if (!queue) return env.AppendToFile(path, entry);
  Platform::FileSignature signature;
  std::string tail;
  if (!queue->Signature(&signature) ||
      !queue->ReadAt(std::max(0LL, signature.length - 2), 2, &tail))
    return false;
  // Joined to a last line without a line end, the header would be no header
  // and the entry would vanish into the one before it.
  const bool needsLineEnd = !tail.empty() && !Platform::EndsWithLineEnd(tail);
  return queue->Append(needsLineEnd ? "\r\n" + entry : entry);
}

}  // namespace

bool WriteEntry(const std::string& path, const std::string& text) {
  if (Text::Trim(text).empty() || Text::Trim(path).empty()) return false;
  const std::string resolved = ResolvePath(path);
  const Data::Stamp stamp = Data::TakeStamp();
  const std::string header =
      HeaderStart + stamp.date + " " + stamp.time + stamp.fraction;
  int number;
  bool written;
  {
    Platform::FileNumber held;
    number = held.value();
    written = AppendEntry(resolved, header + "\r\n" + text + "\r\n");
  }
  if (Internal::state().logging) {
    // The log shows the clock read again, with the fraction of the header.
    const Data::Stamp now = Data::TakeStamp();
    WriteLog("CFP_use.log", "Wrote down (" + resolved + ", " +
                                std::to_string(number) + "):\r\n " +
                                HeaderStart + now.date + " " + now.time +
                                stamp.fraction + "| " + text);
  }
  // Recorded whether logging is on or not, with the text, so that an entry
  // that could not be queued is not lost without a trace.
  if (!written)
    WriteLog("CFP_use.log",
             "!!! Entry NOT written to " + resolved + ": [" + text + "]");
  return written;
}

}  // namespace File
