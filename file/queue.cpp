// Reading and removing the top entry of an interface file.
#include <cmath>
#include <cstdio>
#include <memory>

#include "data/text.h"
#include "file/file.h"
#include "file/state.h"
#include "platform/platform.h"

namespace File {

namespace {

// Bounds the search for a free swap name, so that a temporary folder in
// which every name seems taken ends the removal instead of hanging it.
constexpr int MaxSwapCandidates = 1000;

bool IsHeader(std::string_view line) { return line.starts_with("---"); }

// The text lines before the second header line, each with CR LF.
std::string TopEntryOf(std::string_view queue) {
  std::string entry;
  bool seenHeader = false;
  Platform::ForEachLine(queue, [&](const Platform::Line& line) {
    if (IsHeader(line.text)) {
      if (seenHeader) return false;
      seenHeader = true;
      return true;
    }
    entry += line.text;
    entry += "\r\n";
    return true;
  });
  return entry;
}

// The lines from the second header line on, each with CR LF.
std::string RestAfterTopEntry(std::string_view queue) {
  std::string rest;
  int headers = 0;
  Platform::ForEachLine(queue, [&](const Platform::Line& line) {
    if (IsHeader(line.text)) ++headers;
    if (headers >= 2) {
      rest += line.text;
      rest += "\r\n";
    }
    return true;
  });
  return rest;
}

// Reads the queue under its lock, so that an entry being appended is never
// read half written. A file that cannot be locked (one this process may read
// but not write) is read as it is.
bool ReadQueue(const std::string& path, std::string* content) {
  Platform::Env& env = Platform::Current();
  if (auto queue = env.OpenLocked(path, false)) return queue->ReadAll(content);
  return env.ReadFile(path, content);
}

std::string Hex(long long number) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%llX", number);
  return digits;
}

std::string LastComponent(const std::string& path) {
  size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// A removal that was killed leaves its swap file in the temporary folder,
// or the unfinished new queue beside the queue. Once its removal holds the
// queue's lock, this process clears them for that queue: no removal of this
// computer is under way then, and one of another computer is done with a
// file it has not touched for longer than a swap lock lives. Once per
// queue and process, since a folder listing is not free.
constexpr int AbandonedAfterSeconds = 7;

void ClearLeftovers(const std::string& path, const std::string& swap) {
  Internal::State& s = Internal::state();
  if (!s.cleared.insert(path).second) return;
  Platform::Env& env = Platform::Current();
  const size_t folderEnd = path.find_last_of('\\');
  const size_t swapFolderEnd = swap.find_last_of('\\');
  // The swap's name without its counter, number and ".TMP": "CFP." + the
  // queue's stored name + ".", which every swap of this queue begins with.
  size_t prefixEnd = swap.size();
  for (int part = 0; part < 3; ++part)
    prefixEnd = swap.rfind('.', prefixEnd - 1);
  const std::pair<std::string, std::string> places[] = {
      {swap.substr(0, swapFolderEnd),
       swap.substr(swapFolderEnd + 1, prefixEnd - swapFolderEnd)},
      {path.substr(0, folderEnd), ""},
  };
  for (const auto& [folder, names] : places)
    for (const std::string& name :
         env.RemoveAbandoned(folder, names, AbandonedAfterSeconds))
      // Recorded whether logging is on or not, like a removal not made.
      WriteLog("CFP_use.log", "!!! Leftover " + folder + "\\" + name +
                                  " of a killed removal deleted.");
}

// File numbers of a removal, for its log line; 0 where the step was not
// reached.
struct RemovalNumbers {
  int read = 0, rebuilt = 0;
  bool failed = true;  // the queue is left as it was
};

// Under the queue's lock: keeps the whole former queue in the swap file,
// puts the rest of the queue in place of the file in one step, and deletes
// the swap file. This system's writers wait for the lock; what a program
// that appends without it added meanwhile is read again just before the
// replacement and kept, so only an append in that last instant can be lost.
RemovalNumbers RemoveTopEntry(const std::string& path,
                              const std::string& swap) {
  Platform::Env& env = Platform::Current();
  RemovalNumbers numbers;
  Platform::FileNumber readNumber;
  std::unique_ptr<Platform::LockedFile> queue = env.OpenLocked(path, false);
  std::string former;
  if (!queue || !queue->ReadAll(&former)) return numbers;
  ClearLeftovers(path, swap);
  if (former.empty()) {  // emptied meanwhile: nothing to remove
    numbers.failed = false;
    return numbers;
  }
  numbers.read = readNumber.value();
  if (!env.CreateExclusive(swap, former)) return numbers;
  {
    const long long read = static_cast<long long>(former.size());
    Platform::FileSignature now;
    std::string late;
    const bool whole =
        queue->Signature(&now) &&
        (now.length <= read || queue->ReadAt(read, now.length - read, &late));
    Platform::FileNumber rebuiltNumber;
    numbers.rebuilt = rebuiltNumber.value();
    numbers.failed =
        !whole || !queue->Replace(RestAfterTopEntry(former) + late);
  }
  queue.reset();
  env.DeleteFile(swap);
  return numbers;
}

}  // namespace

std::string ReadTopEntry(const std::string& path) {
  if (Text::Trim(path).empty()) return "";
  const std::string resolved = ResolvePath(path);
  if (Platform::Current().FileLength(resolved) <= 0) return "";
  std::string queue;
  int number;
  {
    Platform::FileNumber held;
    number = held.value();
    if (!ReadQueue(resolved, &queue)) return "";
  }
  std::string entry = TopEntryOf(queue);
  if (!entry.empty() && Internal::state().logging)
    WriteLog("CFP_use.log", "Read (" + resolved + ", " +
                                std::to_string(number) + "): [" + entry + "]");
  return entry;
}

void DeleteTopEntry(const std::string& path) {
  Platform::Env& env = Platform::Current();
  Platform::Randomize(Platform::SecondsSinceMidnight(env.Now()));
  const std::string resolved = ResolvePath(path);
  if (env.FileLength(resolved) <= 0) return;
  const std::string swap = MakeSwapPath(resolved);
  RemovalNumbers numbers;
  if (!swap.empty()) {
    // On a network drive the writers of the other computers wait for this
    // lock, not for the queue's file lock: without it their entries would
    // go into the file being replaced.
    Internal::QueueLock cluster(resolved);
    if (cluster.held()) numbers = RemoveTopEntry(resolved, swap);
  }
  if (Internal::state().logging)
    WriteLog("CFP_use.log", "Deleted top entry from " + resolved + ", " +
                                std::to_string(numbers.read) + ", swap " +
                                swap + ", " + std::to_string(numbers.rebuilt));
  // Recorded whether logging is on or not: the owner will read the same
  // entry again.
  if (numbers.failed)
    WriteLog("CFP_use.log", "!!! Top entry NOT removed from " + resolved +
                                ". Queue left as it was.");
}

std::string MakeSwapPath(const std::string& path) {
  Internal::State& s = Internal::state();
  if (s.tempFolder.empty() && !s.initialising) InitInterfaceFileAccess();
  Platform::Env& env = Platform::Current();
  std::string name;
  if (!env.FileExists(path, &name)) name = LastComponent(path);
  for (int counter = 1; counter <= MaxSwapCandidates; ++counter) {
    const long long draw = std::llround(Platform::Random() * 4095);
    std::string candidate = s.tempFolder + "\\CFP." + name + "." +
                            Hex(counter) + "." + Hex(draw) + ".TMP";
    if (!env.FileExists(candidate, nullptr)) return candidate;
  }
  return "";
}

namespace Internal {
std::string_view WithoutOuterLineEnds(std::string_view text) {
  if (text.starts_with("\r\n")) text.remove_prefix(2);
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  return text;
}
}  // namespace Internal

std::string TrimEntryText(const std::string& text) {
  return Text::Trim(Internal::WithoutOuterLineEnds(text));
}

}  // namespace File
