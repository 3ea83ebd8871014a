// The store's private parts, shared by the files of data/ only.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "data/data.h"
#include "data/text.h"
#include "platform/platform.h"

namespace Data::Store {

// A ring of three cache entries: a store goes to the position after the one
// written last, a lookup takes the first filled entry that matches. An entry
// whose file was last changed within the clock tick of the store may miss a
// second change in that tick (Platform::Settled), so it never answers,
// unless the file system stamps such a change apart (FineChangeTimes).
template <class Entry>
struct Ring {
  std::array<Entry, 3> entries{};
  int last = -1;

  // `path`: the databank's resolved path.
  void Store(Entry entry, const std::string& path) {
    last = (last + 1) % 3;
    entry.filled = true;
    entry.settled = Platform::Settled(entry.signature) ||
                    Platform::FineChangeTimes(path, entry.signature);
    entries[size_t(last)] = std::move(entry);
  }
  template <class Match>
  const Entry* Find(Match&& match) const {
    for (const Entry& e : entries)
      if (e.filled && e.settled && match(e)) return &e;
    return nullptr;
  }
  template <class Drop>
  void EmptyWhere(Drop&& drop) {
    for (Entry& e : entries)
      if (e.filled && drop(e)) e = Entry{};
  }
  void Reset() {
    // Entries not filled are empty already (EmptyWhere, a new ring).
    for (Entry& e : entries)
      if (e.filled) e = Entry{};
    last = -1;
  }
};

struct ValueEntry {  // read and write caches
  bool filled = false;
  std::string path;
  Platform::FileSignature signature;
  bool settled = false;
  std::string key, value;
};
struct LineEntry {
  bool filled = false;
  std::string name;
  Platform::FileSignature signature;
  bool settled = false;
  long long line = 0;
  DatabankEntry entry;
};
struct SerialEntry {
  bool filled = false;
  std::string name;
  Platform::FileSignature signature;
  bool settled = false;
  std::string key;
  long long next = 0;
};
struct CountEntry {
  bool filled = false;
  std::string name;
  Platform::FileSignature signature;
  bool settled = false;
  long long lines = 0;
};
// The content of a databank as last read by a query: a query that misses the
// read cache scans it instead of the file while the file's signature holds,
// so a few more keys than the read cache holds (the empty fields of the
// report view, asked on every tick) cost a signature each, not a read.
struct ContentEntry {
  bool filled = false;
  std::string path;
  Platform::FileSignature signature;
  bool settled = false;
  std::string content;
};

struct State {
  std::string tempFolder, runPath;
  bool initialising = false;
  bool logging = false;
  long long notWritten = 0;  // writes dropped, as WritesNotMade() says
  bool cacheOff = false, writeCacheOff = false;
  std::string memoName, memoPath;
  bool memoFilled = false;
  Ring<ValueEntry> readCache, writeCache;
  Ring<LineEntry> lineCache;
  Ring<SerialEntry> serialCache;
  Ring<CountEntry> countCache;
  Ring<ContentEntry> contents;
  // Folders and mounts whose sharing has been looked at (CheckSharedDrive).
  std::set<std::string> checkedFolders, warnedMounts;
  // Folders whose killed rewrites' leftovers this process has cleared.
  std::set<std::string> cleared;
};

State& state();

// Writes a log line when logging is on.
void Log(const std::string& text);

// Records that a write of `operation` ("Set [key]", ...) could not be made,
// whether logging is on or not: a write that is dropped must be traceable.
void LogNotWritten(const std::string& databank, const std::string& operation);

// The swap file of a databank, held as the cluster's lock on its rewrite.
// It is made as a second name of the databank where the file system allows,
// so it holds the former content without a copy; otherwise it is created
// empty and the rewrite writes the former content into it. Deleted when the
// lock is destroyed.
class SwapLock {
 public:
  enum class Mode { Wait, TryOnce };
  // Mode::Wait waits for a held swap as AllocateSwap describes, but gives
  // up, reporting busy(), when a stale swap cannot be removed or live
  // holders keep it, or the file server does not answer, for 28 seconds;
  // TryOnce gives up at once. `storedName`, the
  // databank's name as stored on disk, saves looking it up when the caller
  // holds the file.
  SwapLock(const std::string& databank, Mode mode,
           const std::string& storedName = "");
  ~SwapLock();
  SwapLock(const SwapLock&) = delete;
  SwapLock& operator=(const SwapLock&) = delete;

  const std::string& path() const { return path_; }
  // Another writer holds the swap: the rewrite must not be made.
  bool busy() const { return busy_; }
  // This lock created the swap file.
  bool held() const { return held_; }
  // The swap file already holds the databank's content.
  bool holdsContent() const { return holdsContent_; }
  // Hands the swap file to the caller, who deletes it; returns its path.
  std::string Release();

 private:
  void GiveUp();
  std::string path_;
  bool busy_ = false, held_ = false, holdsContent_ = false;
};

// Opens a databank (created when missing) and locks it for a write of this
// system. On a drive whose file locks stay on this computer (a network
// mount) the swap file is taken first and held in `cluster` until the caller
// is done: the lock the other computers see; one the caller holds there
// already is kept. A rewrite then goes on under that swap (RewriteHeld).
// Null when the file cannot be opened.
std::unique_ptr<Platform::LockedFile> OpenForWrite(
    const std::string& databank, const std::string& path,
    std::optional<SwapLock>* cluster);

// A databank held for a write: opened, locked and read under that lock.
struct HeldDatabank {
  std::optional<SwapLock> swap;  // held for the whole write, when taken
  std::unique_ptr<Platform::LockedFile> file;
  std::string content;
  bool read = false;  // opened and read: the write may go on
};

// Holds a databank for a write (OpenForWrite). With `takeSwap` its swap file
// is taken first on every drive, in the order a rewrite takes its locks, so
// a write that needs a rewrite can make it without letting go of the file;
// the databank should exist then, so that the swap bears its name.
void HoldForWrite(const std::string& databank, const std::string& path,
                  bool takeSwap, HeldDatabank* held);

// The text with every CR turned into a line break that cannot end a line: a
// CR before LF is dropped, a lone CR becomes LF. What every write of a key or
// value stores, so no text can split a line and forge another entry.
std::string WithoutCarriageReturns(const std::string& text);

// Appends one line (CR LF added) to a locked databank whose current content
// is `content`, first ending a last line that has no line end, so the new
// line is never joined to it, and making a last lone CR a CR LF, so a line
// that begins with LF keeps it. False when the append failed; the file then
// keeps its former length.
bool AppendLine(Platform::LockedFile& file, std::string_view content,
                const std::string& line);

// The content of the databank at `path` as a query reads it, and the
// signature it answers for. With `*signature` known (length 0 or more): the
// copy kept by an earlier read while that is still the file's, otherwise
// read under the shared lock (and kept). With none known (length -1): read,
// and `*signature` becomes the file's as it was opened. Null when it cannot
// be read (the length then stays -1 when no file is there); valid until the
// next call.
const std::string* KeptContent(const std::string& path,
                               Platform::FileSignature* signature,
                               std::string* buffer);

// Whether a cache of the store (values read or written, kept contents) holds
// an entry of the databank at `path` that could answer: only then is the
// file's signature worth taking before it is read.
bool MayAnswerFrom(const std::string& path);

// Looks at the databank at `path` through `look` (a stat or a read), true
// when it succeeds. On a network mount a databank that another computer is
// replacing can be missing for a moment: FUSE file systems (and the NFS
// client) move a file their computer holds open aside before they rename the
// new one over it, two steps on the file server. Its writer holds the swap
// file all that time, so a databank found missing while its swap file
// exists is looked at again once the swap is gone (or stale); one found
// missing with no swap file is looked at once more, then missing.
bool LookPastRewrite(const std::string& path,
                     const std::function<bool()>& look);

// What a look at a databank found: the file whole, no file, or one that a
// writer may be in the middle of (a read that is empty or ends inside a
// line).
enum class Sight { Whole, Missing, Unsettled };

// The same for a look that can also find the file unsettled: on a network
// mount such a file is looked at again, as a missing one is, once its swap
// file is gone (or stale), and taken as it stands when no swap file is
// held. What the last look found.
Sight LookPastRewrite(const std::string& path,
                      const std::function<Sight()>& look);

// Reads the databank at `path` whole under the shared lock, looked at past
// a write of this system under way on another computer (LookPastRewrite):
// another computer's append reaches the file server in steps, and a read
// between them, or of the empty file a first write makes, is read again
// once that writer has let go of the swap file. `opened` as for
// Env::ReadFileShared. False when no file could be read.
bool ReadPastRewrite(const std::string& path, std::string* content,
                     Platform::FileSignature* opened = nullptr);

// The signature of the databank at `path`, looked at past a rewrite under
// way; false when it is missing.
bool DatabankSignature(const std::string& path,
                       Platform::FileSignature* signature);

// Reads a databank whole for a scan, holding a file number while it does, as
// the scanning operations log it. False, with the number 0, when there is no
// file that could be read.
bool ReadForScan(const std::string& path, std::string* content,
                 int* fileNumber);

// A line begins at the start of the content and after every line end: CR
// LF or a lone CR. An LF after a CR belongs to that line end.
inline bool BeginsLine(std::string_view content, size_t at) {
  if (at == 0) return true;
  if (content[at - 1] == '\r') return content[at] != '\n';
  return content[at - 1] == '\n' && at >= 2 && content[at - 2] == '\r';
}

// Calls `visit(start, at, lineEnd)` for each place `at` of `key` in
// `content` that begins a line's key (after the line's blanks, which begin
// at `start`; the line ends at `lineEnd`, its CR or the content's end), in
// order, until it returns false. The key must hold no CR. The key is
// searched for rather than every line split: the places found that begin
// no line are passed over, and after each place the search goes on from the
// next line, since no later place of a line can begin its key.
template <class Visit>
void ForEachKeyPlace(const Text::CaselessKey& key, std::string_view content,
                     Visit&& visit) {
  // Where the key stands at the start of the line after a place (the lines
  // of a list), that is the next place, unless the key could begin at that
  // line end's LF or the line's blanks: looked at before it is searched for.
  const std::string_view first = key.text().substr(0, 1);
  const bool nextLineFirst = !first.empty() &&
                             !Text::EqualsIgnoringCase(first, " ") &&
                             !Text::EqualsIgnoringCase(first, "\n");
  size_t at = key.FindIn(content, 0);
  while (at != Text::CaselessKey::npos) {
    size_t start = at;
    while (start > 0 && content[start - 1] == ' ') --start;
    const size_t lineEnd = std::min(content.find('\r', at), content.size());
    if (BeginsLine(content, start) && !visit(start, at, lineEnd)) return;
    if (start == at && at > 0 && content[at - 1] == '\r' &&
        content[at] == '\n') {
      // The place began with the LF of the line end before it: the line
      // begins at the next byte.
      at = key.FindIn(content, at + 1);
      continue;
    }
    if (lineEnd >= content.size()) return;
    size_t next = lineEnd + 1;
    if (nextLineFirst) {
      if (next < content.size() && content[next] == '\n') ++next;
      while (next < content.size() && content[next] == ' ') ++next;
      if (content.size() - next >= key.size() &&
          key.Matches(content.data() + next)) {
        at = next;
        continue;
      }
    }
    at = key.FindIn(content, lineEnd + 1);
  }
}

// The number of lines of a databank's content as the store counts them:
// every line, blank ones included, except a last line that is empty.
long long CountLines(std::string_view content);

// The outcome of a rewrite, for the caller's log lines.
struct RewriteResult {
  int newFileNumber = 0;   // the number under which the new content was written
  int swapFileNumber = 0;  // the number under which the former content was read
  bool written = false;
  // A change was due but could not be made (the file could not be opened,
  // read or replaced): the databank keeps its former content.
  bool failed = false;
  Platform::FileSignature signature;  // of the new file, when written
};

using LineFilter = std::function<bool(std::string_view line)>;

// Rewrites a databank under its swap lock: every line of the current content
// for which `keep` is true is copied (with CR LF), then `appended` (whole
// lines with their CR LF) is added. A missing databank is created only when
// there is something to append. The file is replaced in one step and the
// swap file deleted afterwards; a kill at any moment leaves the complete old
// or new content under the databank's name.
RewriteResult Rewrite(const std::string& databank, const std::string& path,
                      const LineFilter& keep, const std::string& appended);

// The same for a caller that already holds the databank open and locked,
// with its content read, and the swap lock.
RewriteResult RewriteHeld(Platform::LockedFile& file, const std::string& former,
                          bool existed, const SwapLock& swap,
                          const LineFilter& keep, const std::string& appended);

// How a write of Set went: what its log lines and caches need.
struct SetOutcome {
  std::string methods;
  RewriteResult rewrite;
  long long inscribed = 0;
  Platform::FileSignature after;  // of the file as written
  bool haveSignature = false;
  bool reached = false;  // the value is in the file now
  bool failed = false;   // the file keeps its former content
  // A rewrite is still due, under a swap file that another writer held.
  bool standardMethod = false;
};

// Set's write of a value that is not blank to a held databank: appended,
// written in place or rewritten, as the content asks. `key` and `value`
// hold no CR (WithoutCarriageReturns); `value` is enlarged with blanks to
// the room it fills. A rewrite goes under the held swap, or else one tried
// once: when another writer holds it nothing is written and the outcome's
// standardMethod says so.
SetOutcome WriteHeld(const std::string& databank, HeldDatabank& held,
                     const std::string& key, std::string& value);

// Removes the entry of `key` that a read found empty, if it still is then:
// under the databank's write lock (its swap, then the file), read again.
// Only empty entries go, as every rewrite drops them: a value that another
// writer gave the key meanwhile stays. Writes the lines of RemoveEntry and
// Set. True when the databank holds no value of the key afterwards;
// `*signature`, when given, is then the file's as it was left.
bool RemoveWhileEmpty(const std::string& databank, const std::string& key,
                      Platform::FileSignature* signature);

// The trimmed value of the first line of `key` in `content`, as a query
// reads it (the key trimmed); false when no line holds the key.
bool FirstValue(std::string_view content, const std::string& key,
                std::string* value);

// What a move of one entry's value into another did, for FinishSet: the
// Set of `key` and the removal of the moved entry.
struct MoveOutcome {
  SetOutcome set, removal;
};

// Writes `value` under `key` and removes every line of `movedKey`, in a
// databank held with its swap (HoldForWrite with takeSwap), as Set and
// RemoveEntry would one after the other: the value is written in place
// where it fits, and one rewrite does the rest. Nothing is removed when the
// value could not be written. `value` holds no CR; it is enlarged with
// blanks to the room it fills.
MoveOutcome MoveHeld(HeldDatabank& held, const std::string& key,
                     std::string& value, const std::string& movedKey);

// Ends a write of Set once the databank is let go of: makes the rewrite
// still due, keeps the value in the write cache and writes Set's log lines.
void FinishSet(const std::string& databank, const std::string& path,
               const std::string& keyAsPassed, const std::string& key,
               const std::string& value, SetOutcome& outcome);

}  // namespace Data::Store
