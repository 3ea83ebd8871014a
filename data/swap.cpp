// The rewrite protocol of the store: swap file as the cluster's lock, new
// content beside the databank, one rename.
//
// Calling sequence (Store::Rewrite):
//   1. SwapLock takes the swap path atomically: as a second name (hard link)
//      of the databank, or by an exclusive create. While another writer
//      holds it, it waits, writing a "Waiting..." line once a second, and
//      breaks a lock unchanged for 7 seconds; a stop request (SIGTERM, SIGINT)
//      ends the wait at once, the write not made.
//   2. The databank is opened and locked (flock) against this system's own
//      appends and in-place writes, and read.
//   3. A swap file made by create receives the former content, so that it
//      holds what the programs of the cluster expect to find there.
//   4. The kept lines and the appended ones are written to a file beside the
//      databank, which is renamed over it.
//   5. The swap file is deleted.
// A kill between any two steps leaves the complete old or new databank under
// its name; at worst a swap file stays behind, which the next writer breaks
// after its 7-second wait, putting it back when the databank is missing.
#include <cerrno>
#include <cmath>

#include "data/store.h"
#include "data/text.h"

namespace Data {
namespace {

// Pause between two looks at a held swap file: short next to the 1-second
// log interval, long enough not to burn a core while waiting.
constexpr int SwapPollMilliseconds = 10;
// A lock older than this is taken to belong to a writer that died.
constexpr double SwapTimeoutSeconds = 7;
// Live writers that take the swap in turn could keep a waiter waiting for
// ever; after this long it gives up and its write is not made.
constexpr double SwapGiveUpSeconds = 4 * SwapTimeoutSeconds;

// A databank that a writer on another computer is replacing is missing for
// a moment on a network mount (Store::LookPastRewrite). Named then as one
// not yet made, its swap would be another file than that writer's, and
// both would rewrite at once: the name it stands under once that rewrite is
// over is taken. "" for a databank that is missing indeed.
std::string StoredNameAfterRewrite(const std::string& databank) {
  const std::string path = ResolveDatabankPath(databank);
  // The look names the swap it waits for by a full path's own last part; a
  // relative one would send it back here.
  if (path.find(':') == std::string::npos) return "";
  std::string stored;
  Store::LookPastRewrite(
      path, [&] { return Platform::Current().FileExists(path, &stored); });
  return stored;
}

std::string SwapPath(const std::string& databank,
                     const std::string& storedName) {
  Platform::Env& env = Platform::Current();
  std::string folderWord;
  if (databank != LocationDatabank) {
    size_t last = databank.rfind('\\');
    if (last != std::string::npos) {
      std::string folder = databank.substr(0, last);
      folderWord = folder.substr(folder.rfind('\\') + 1);
    }
  }
  // The drive's colon of a databank at a drive's root is no name that SMB
  // can store (it would name a stream); every computer drops it alike, so
  // they all agree on the one name.
  std::erase(folderWord, ':');
  if (folderWord.empty()) folderWord = "Root";
  // The held file's name stands for the name as passed only where that name
  // is the file's full path: a relative name is looked up as passed, by
  // every writer alike, so they all name the same lock.
  std::string fileWord =
      databank.find(':') != std::string::npos ? storedName : "";
  if (fileWord.empty() && !env.FileExists(databank, &fileWord))
    fileWord = StoredNameAfterRewrite(databank);
  return Store::state().tempFolder + "\\DSP." + folderWord + "." + fileWord +
         ".TMP";
}

// A rewrite killed after it began its new file leaves that file beside the
// databank. Cleared once per folder and process, and again after a broken
// lock, the mark of a writer that died; its writer's lock on it tells a
// live one.
void ClearLeftovers(const std::string& databank, bool again) {
  const std::string path = ResolveDatabankPath(databank);
  const std::string folder = path.substr(0, path.find_last_of('\\'));
  if (!Store::state().cleared.insert(folder).second && !again) return;
  for (const std::string& name :
       Platform::Current().RemoveAbandoned(folder, "", int(SwapTimeoutSeconds)))
    // Recorded whether logging is on or not, like a broken lock.
    WriteDatabankLog("!!! Leftover [" + folder + "\\" + name +
                     "] of a killed writer removed.");
}

// A stale lock is thrown away, unless it is the only copy left: a writer of
// the older move-and-copy protocol that died half way leaves the databank
// missing and its content in the swap file.
// False when the swap could not be removed (a file of another user in a
// sticky folder): the lock cannot be broken.
bool BreakStaleSwap(const std::string& databank, const std::string& swap) {
  Platform::Env& env = Platform::Current();
  const std::string path = ResolveDatabankPath(databank);
  bool removed =
      (!env.FileExists(path, nullptr) && env.RenameNoReplace(swap, path)) ||
      env.DeleteFile(swap);
  // Recorded whether logging is on or not: a broken lock must be traceable.
  WriteDatabankLog("!!! Swap conflict [" + swap + "] TIMEOUT. " +
                   (removed ? "File removed." : "File cannot be removed."));
  if (removed) ClearLeftovers(databank, true);
  return removed;
}

// Refused: not made, yet nothing stands there. A create that another
// computer's create beat by a moment is answered over SFTP with the
// protocol's bare failure (EPERM), not EEXIST, and that computer may have
// freed the swap again before this one looks: tried again.
// Failed: the file server did not answer as a file system does (EIO, a
// dropped connection), or said the swap's folder was missing while it is
// there (smbnetfs answers ENOENT to everything while its connection is
// down): nothing was seen of the swap, so it is tried again, for as long as
// a wait for a held one. NoFolder: the temporary folder is not there.
// Unusable: what the wait makes of refusals or a missing folder that go on:
// the folder cannot hold a lock.
enum class Take {
  Held,
  HeldWithContent,
  Busy,
  Refused,
  Failed,
  NoFolder,
  Unusable
};

// Refusals in a row (SwapPollMilliseconds apart) after which the temporary
// folder counts as one that cannot hold a lock. A refusal that is a lost
// race needs another writer's whole turn within the look: never this often.
constexpr int SwapRefusalsInARow = 10;

// What a file server that cannot be reached answers, rather than a refusal.
bool OutageError(int error) {
  return error == EIO || error == ENOTCONN || error == ECONNABORTED ||
         error == ECONNRESET || error == ETIMEDOUT || error == EHOSTDOWN ||
         error == EHOSTUNREACH || error == ENETDOWN || error == ENETUNREACH ||
         error == ESTALE;
}

Take TryTakeSwap(const std::string& databank, const std::string& swap) {
  Platform::Env& env = Platform::Current();
  const std::string path = ResolveDatabankPath(databank);
  if (env.LinkNoReplace(path, swap)) return Take::HeldWithContent;
  errno = 0;
  if (env.CreateExclusive(swap, "")) return Take::Held;
  const int error = errno;
  // A swap freed between the create and this look was held: tried again.
  // So is one whose exclusive create waited too long for its guard
  // (EWOULDBLOCK): peers hold it.
  if (error == EEXIST || error == EWOULDBLOCK || env.FileExists(swap, nullptr))
    return Take::Busy;
  if (error == ENOENT || error == ENOTDIR)
    return env.FolderExists(swap.substr(0, swap.rfind('\\'))) ? Take::Failed
                                                              : Take::NoFolder;
  return OutageError(error) ? Take::Failed : Take::Refused;
}

}  // namespace

namespace Store {

Sight LookPastRewrite(const std::string& path,
                      const std::function<Sight()>& look) {
  Sight sight = look();
  if (sight == Sight::Whole) return sight;
  Platform::Env& env = Platform::Current();
  if (path.empty() || !Platform::FolderMount(path).network) return sight;
  const std::string swap =
      SwapPath(path, path.substr(path.find_last_of('\\') + 1));
  // Each round needs another write in its very moment.
  for (int round = 0; round < 4; ++round) {
    const bool held = env.FileExists(swap, nullptr);
    // No writer of this system is under way: the file holds it so.
    if (!held && sight == Sight::Unsettled) return sight;
    const long long start = env.MonotonicNanos();
    while (held && env.FileExists(swap, nullptr) &&
           env.MonotonicNanos() - start < SwapTimeoutSeconds * 1e9 &&
           !Platform::StopRequested())
      env.Sleep(SwapPollMilliseconds);
    // Without a swap the one look more covers a rewrite that ended between
    // the miss and the look at its swap.
    sight = look();
    if (sight == Sight::Whole || !held) return sight;
  }
  return sight;
}

bool LookPastRewrite(const std::string& path,
                     const std::function<bool()>& look) {
  return LookPastRewrite(path, [&] {
           return look() ? Sight::Whole : Sight::Missing;
         }) == Sight::Whole;
}

bool ReadPastRewrite(const std::string& path, std::string* content,
                     Platform::FileSignature* opened) {
  return LookPastRewrite(path, [&] {
           if (!Platform::Current().ReadFileShared(path, content, opened))
             return Sight::Missing;
           // This system's writers end every line, and make a databank
           // empty only for the moment before they write its first line.
           return Platform::EndsWithLineEnd(*content) ? Sight::Whole
                                                      : Sight::Unsettled;
         }) != Sight::Missing;
}

bool DatabankSignature(const std::string& path,
                       Platform::FileSignature* signature) {
  return LookPastRewrite(
      path, [&] { return Platform::Current().Signature(path, signature); });
}

SwapLock::SwapLock(const std::string& databank, Mode mode,
                   const std::string& storedName)
    : path_(SwapPath(databank, storedName)) {
  Platform::Env& env = Platform::Current();
  bool lineWritten = false;
  // The waits are measured on the monotonic clock, so a clock set by hand
  // or a daylight-saving change neither breaks a live lock early nor holds
  // a waiter; the waiting lines keep to the seconds of the time of day their
  // stamps show.
  // The give-up counts from the first attempt: one attempt may itself wait
  // for a guard (CreateExclusive on smbnetfs).
  const long long start = env.MonotonicNanos();
  double firstSeen = double(start) / 1e9, lastLine = 0;
  // A swap counts as stale once it has stood unchanged for
  // SwapTimeoutSeconds: writers that take it in turn each leave another one
  // (a new file, or a second name of a databank they change).
  Platform::LockAge age(start);
  int refusals = 0;
  // Since when the temporary folder has been found missing, -1 while not.
  long long missingSince = -1;
  Take take;
  while ((take = TryTakeSwap(databank, path_)) != Take::Held &&
         take != Take::HeldWithContent) {
    const long long nowNanos = env.MonotonicNanos();
    if (take != Take::NoFolder) {
      missingSince = -1;
    } else {
      if (missingSince < 0) missingSince = nowNanos;
      // A network mount's outage hides the folder too: there a folder
      // counts as missing only once it has been for as long as a lock lives.
      if (!Platform::FolderMount(path_).network ||
          nowNanos - missingSince > SwapTimeoutSeconds * 1e9) {
        take = Take::Unusable;
        break;
      }
      take = Take::Failed;
    }
    if (take == Take::Refused) {
      // Nothing stood there: whoever held the swap let go of it.
      age.Restart(nowNanos, false);
      if (++refusals < SwapRefusalsInARow) {
        env.Sleep(SwapPollMilliseconds);
        continue;
      }
      take = Take::Unusable;
      break;
    }
    refusals = 0;
    if (mode == Mode::TryOnce) {
      busy_ = true;
      return;
    }
    // A program asked to stop ends promptly, whoever holds the swap.
    if (Platform::StopRequested()) {
      GiveUp();
      return;
    }
    const double now = double(nowNanos) / 1e9;
    if (take == Take::Failed) {
      // Nothing was seen of the swap: none of this time makes it stale.
      age.Restart(nowNanos, false);
    } else {
      const double clock = Platform::ContinuousSeconds(env.Now());
      if (!lineWritten || std::fabs(clock - lastLine) > 1) {
        Log("!!! Swap conflict [" + path_ + "] Waiting...");
        lineWritten = true;
        lastLine = std::round(clock);
      }
      bool there;
      if (age.Look(env, path_, nowNanos, &there) > SwapTimeoutSeconds * 1e9) {
        // A swap that cannot be removed stays until its owner frees it.
        if (!BreakStaleSwap(databank, path_)) {
          GiveUp();
          return;
        }
        age.Restart(env.MonotonicNanos(), there);
      }
    }
    if (now - firstSeen > SwapGiveUpSeconds) {
      GiveUp();
      return;
    }
    env.Sleep(SwapPollMilliseconds);
  }
  held_ = take == Take::Held || take == Take::HeldWithContent;
  holdsContent_ = take == Take::HeldWithContent;
  ClearLeftovers(databank, false);
  if (take == Take::Unusable)
    // The programs of the cluster cannot see this rewrite; recorded whether
    // logging is on or not, like a broken lock.
    WriteDatabankLog("!!! Swap [" + path_ +
                     "] cannot be made. Rewriting under this system's own "
                     "lock only.");
  Log("Database [" + databank + "] ==>> allocated swap [" + path_ + "]");
}

void SwapLock::GiveUp() {
  busy_ = true;
  // Recorded whether logging is on or not, like a broken lock.
  WriteDatabankLog("!!! Swap conflict [" + path_ + "] not freed. Gave up.");
}

std::string SwapLock::Release() {
  held_ = false;
  return path_;
}

SwapLock::~SwapLock() {
  if (held_) Platform::Current().DeleteFile(path_);
}

RewriteResult RewriteHeld(Platform::LockedFile& file, const std::string& former,
                          bool existed, const SwapLock& swap,
                          const LineFilter& keep, const std::string& appended) {
  RewriteResult result;
  Platform::FileNumber newFile, swapFile;
  if (existed) {
    result.newFileNumber = newFile.value();
    result.swapFileNumber = swapFile.value();
  }
  if (swap.held() && !swap.holdsContent() && !former.empty())
    Platform::Current().AppendToFile(swap.path(), former);
  std::string next;
  next.reserve(former.size() + appended.size());
  // Kept lines that end in CR LF are copied a stretch at a time, as they
  // stand; another line end is written as CR LF.
  size_t stretchStart = 0, stretchEnd = 0;
  auto copyStretch = [&] {
    next.append(former, stretchStart, stretchEnd - stretchStart);
  };
  Platform::ForEachLine(former, [&](const Platform::Line& line) {
    const size_t end = line.offset + line.text.size() + size_t(line.endLength);
    const bool kept = keep(line.text);
    if (kept && line.endLength == 2) {
      if (line.offset != stretchEnd) {
        copyStretch();
        stretchStart = line.offset;
      }
      stretchEnd = end;
      return true;
    }
    copyStretch();
    stretchStart = stretchEnd = end;
    if (kept) {
      next += line.text;
      next += "\r\n";
    }
    return true;
  });
  copyStretch();
  next += appended;
  if (next != former) {
    result.written = file.Replace(next);
    result.failed = !result.written;
  }
  if (!file.Signature(&result.signature)) result.signature = {};
  return result;
}

RewriteResult Rewrite(const std::string& databank, const std::string& path,
                      const LineFilter& keep, const std::string& appended) {
  Platform::Env& env = Platform::Current();
  SwapLock swap(databank, SwapLock::Mode::Wait);
  if (swap.busy()) {
    RewriteResult result;
    result.failed = true;
    return result;
  }
  const bool existed = env.FileExists(path, nullptr);
  if (!existed && appended.empty()) return {};
  std::unique_ptr<Platform::LockedFile> file =
      env.OpenLocked(path, !appended.empty());
  std::string former;
  if (!file || !file->ReadAll(&former)) {
    RewriteResult result;
    result.failed = true;
    return result;
  }
  return RewriteHeld(*file, former, existed, swap, keep, appended);
}

}  // namespace Store

std::string AllocateSwap(const std::string& databank) {
  // The lock passes to the caller, who deletes the swap file when done.
  return Store::SwapLock(databank, Store::SwapLock::Mode::Wait).Release();
}

}  // namespace Data
