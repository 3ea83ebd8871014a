// Waiting for changes in a folder, and stop requests by signal.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/platform.h"

namespace Platform {

namespace {

volatile sig_atomic_t StopSignalled = 0;

void NoteStop(int) { StopSignalled = 1; }

// What a writer, a reader that rebuilds a file, or a deletion leaves behind.
constexpr uint32_t ChangeEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;

}  // namespace

FolderWatch::FolderWatch(const std::string& folder)
    : folder_(folder), notifier_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
  if (notifier_ >= 0) close(notifier_);
}

bool FolderWatch::Wait(int milliseconds) {
  if (notifier_ >= 0 && !watching_)
    watching_ = inotify_add_watch(notifier_, HostPath(folder_).c_str(),
                                  ChangeEvents) >= 0;
  struct pollfd notifier {
    notifier_, POLLIN, 0
  };
  // Without a watch the poll only sleeps; a signal still ends it.
  if (poll(&notifier, notifier_ >= 0 ? 1 : 0, milliseconds) <= 0) return false;
  // Drain the events; a folder that went away must be watched anew.
  alignas(inotify_event) char events[4096];
  ssize_t length;
  while ((length = read(notifier_, events, sizeof events)) > 0) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & IN_IGNORED) watching_ = false;
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
  return true;
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return StopSignalled != 0; }

long long LockAge::Look(Env& env, const std::string& path, long long nowNanos,
                        bool* there) {
  FileSignature current;
  errno = 0;
  *there = env.Signature(path, &current);
  const bool failed =
      !*there && errno != ENOENT && errno != ENOTDIR && errno != EISDIR;
  const long long after = env.MonotonicNanos();
  const bool blind = failed || after - nowNanos > kBlindNanos ||
                     nowNanos - lastLook_ > kBlindNanos;
  lastLook_ = after;
  // A failed look tells nothing of the file: what was seen before stays.
  if (failed) {
    since_ = after;
    return 0;
  }
  if (blind || *there != there_ || !(current == seen_)) {
    seen_ = current;
    there_ = *there;
    since_ = after;
  }
  return after - since_;
}

void LockAge::Restart(long long nowNanos, bool there) {
  if (!there) seen_ = FileSignature();
  there_ = there;
  since_ = lastLook_ = nowNanos;
}

}  // namespace Platform
