// The queue's lock among the computers of a cluster.
#include <cerrno>

#include "file/file.h"
#include "file/state.h"

namespace File::Internal {

namespace {

// Pause between two looks at a held lock: an append holds it for a few
// round trips to the file server.
constexpr int PollMilliseconds = 5;
// A lock older than this is taken to belong to a writer that died.
constexpr long long StaleNanos = 7'000'000'000;

}  // namespace

QueueLock::QueueLock(const std::string& queue) {
  Platform::Env& env = Platform::Current();
  if (!Platform::FolderMount(queue).localLocksOnly) {
    held_ = true;
    return;
  }
  path_ = queue + ".lock";
  // A lock file counts as stale once it has stood unchanged for StaleNanos:
  // writers that take it in turn each make a new one.
  Platform::LockAge age(env.MonotonicNanos());
  // A file server that answers with an error for a moment while nothing
  // stands there (smbnetfs drops its connection at times; over SFTP a
  // create that another computer's beat is refused with EPERM) is asked
  // again; a folder where nothing has stood for as long as a lock lives
  // cannot take the lock at all.
  while (!(held_ = env.CreateExclusive(path_, ""))) {
    // A program asked to stop ends promptly; the append goes on without the
    // lock, as after a broken one. So it does when the lock's exclusive
    // create gave up on its guard, which peers kept (EWOULDBLOCK, recorded by
    // the lock give-up hook): there is no lock file to break.
    if (errno == EWOULDBLOCK || Platform::StopRequested()) return;
    bool there;
    const long long now = env.MonotonicNanos();
    if (age.Look(env, path_, now, &there) > StaleNanos) {
      if (!there) {
        WriteLog("CFP_use.log", "!!! Queue lock [" + path_ +
                                    "] cannot be made. Going on without it.");
        return;
      }
      env.DeleteFile(path_);
      WriteLog("CFP_use.log",
               "!!! Queue lock [" + path_ + "] TIMEOUT. File removed.");
      age.Restart(now, there);
      continue;
    }
    env.Sleep(PollMilliseconds);
  }
}

QueueLock::~QueueLock() {
  if (used() && held_) Platform::Current().DeleteFile(path_);
}

}  // namespace File::Internal
