// The queue's lock among the computers of a cluster.
#include <cerrno>

#include "file/file.h"
#include "file/state.h"

namespace File::Internal {

namespace {

// Pause between two looks at a held lock: an append holds it for a few
// round trips to the file server.
constexpr int PollMilliseconds = 5;
// A lock older than this is taken to belong to a writer that died; a
// network mount's folder missing for this long is missing.
constexpr long long StaleNanos = 7'000'000'000;
// A writer that has seen no lock file for this long while it could not make
// one (the file server not answering, peers keeping the guard of its
// create) gives up: room for an outage of the file server to end. A lock
// seen held is waited for as long as live writers take it in turn.
constexpr long long GiveUpNanos = 4 * StaleNanos;

// What a failed create of the lock file tells.
enum class Attempt {
  // Tried again, the look at the lock file telling why: held (EEXIST), its
  // guard kept by peers (EWOULDBLOCK), or no answer as a file system gives
  // one (EIO, a dropped connection, over SFTP the bare failure of a create
  // that another computer's beat, ENOENT while the folder is there:
  // smbnetfs answers so to everything while its connection is down).
  Again,
  NoFolder,  // the queue's folder is not there
  Unusable,  // the folder cannot hold the lock file at all
};

Attempt Classify(Platform::Env& env, const std::string& path, int error) {
  if (error == ENOENT || error == ENOTDIR)
    return env.FolderExists(path.substr(0, path.rfind('\\')))
               ? Attempt::Again
               : Attempt::NoFolder;
  if (error == EACCES || error == EROFS || error == ENOSPC || error == EDQUOT ||
      error == ENAMETOOLONG)
    return Attempt::Unusable;
  return Attempt::Again;
}

}  // namespace

QueueLock::QueueLock(const std::string& queue) {
  Platform::Env& env = Platform::Current();
  const Platform::MountInfo& mount = Platform::FolderMount(queue);
  if (!mount.localLocksOnly) {
    held_ = true;
    return;
  }
  path_ = queue + ".lock";
  // A lock file counts as stale once the waiter has watched it stand
  // unchanged for StaleNanos: writers that take it in turn each make a new
  // one, and time the waiter could not watch does not count.
  Platform::LockAge age(env.MonotonicNanos());
  // Since when the queue's folder has been found missing, and since when
  // no lock file has been seen; -1 while not.
  long long missingSince = -1, unseenSince = -1;
  while (!(held_ = env.CreateExclusive(path_, ""))) {
    const int error = errno;
    // A program asked to stop ends promptly; what it was about to write is
    // not written (the entry it carried is carried again at its next start).
    if (Platform::StopRequested()) return;
    const long long now = env.MonotonicNanos();
    const Attempt attempt = Classify(env, path_, error);
    if (attempt != Attempt::NoFolder) {
      missingSince = -1;
    } else if (missingSince < 0) {
      missingSince = now;
    }
    // An outage of a network mount hides the folder too: there it counts as
    // missing only once it has been for as long as a lock lives.
    if (attempt == Attempt::Unusable ||
        (attempt == Attempt::NoFolder &&
         (!mount.network || now - missingSince > StaleNanos))) {
      LogCannotBeTaken();
      return;
    }
    bool there = false;
    if (attempt == Attempt::NoFolder) {
      // Nothing was seen of the lock: none of this time makes it stale.
      age.Restart(now, false);
    } else if (age.Look(env, path_, now, &there) > StaleNanos && there) {
      env.DeleteFile(path_);
      WriteLog("CFP_use.log",
               "!!! Queue lock [" + path_ + "] TIMEOUT. File removed.");
      age.Restart(env.MonotonicNanos(), false);
    }
    if (there) {
      unseenSince = -1;
    } else if (unseenSince < 0) {
      unseenSince = now;
    } else if (now - unseenSince > GiveUpNanos) {
      LogCannotBeTaken();
      return;
    }
    env.Sleep(PollMilliseconds);
  }
}

// A writer that cannot take the lock writes nothing: unlocked, its entry
// could go into a queue that its owner on another computer is taking or
// rewriting.
void QueueLock::LogCannotBeTaken() const {
  WriteLog("CFP_use.log", "!!! Queue lock [" + path_ +
                              "] cannot be made. Queue left as it was.");
}

QueueLock::~QueueLock() {
  if (used() && held_) Platform::Current().DeleteFile(path_);
}

}  // namespace File::Internal
