// Files: existence and signatures, whole reads, appends, exclusive
// creation, links, renames, deletion, folder lists, file numbers and lines.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>

#include "platform/host.h"
#include "platform/platform.h"

namespace Platform {
namespace Internal {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// Reads from offset 0 to the end, into a buffer sized from the file's
// length plus one byte, so that a read of the whole length is seen to be
// short (the end) and a file that grew meanwhile to fill it. The string
// clears what it grows by: a larger margin costs every read of a small file.
bool ReadAllFromFd(int fd, std::string* content, off_t expected) {
  size_t used = 0;
  content->resize(size_t(expected > 0 ? expected : 0) + 1);
  for (;;) {
    if (used == content->size())
      content->resize(std::max<size_t>(content->size() * 2, 4096));
    ssize_t n =
        pread(fd, content->data() + used, content->size() - used, off_t(used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      content->clear();
      return false;
    }
    used += size_t(n);
    // A regular file reads short only at its end: no second call to see it.
    if (n == 0 || used < content->size()) {
      content->resize(used);
      return true;
    }
  }
}

bool GoDirect(int fd, const struct stat& held) {
  if (!NetworkDevice(held.st_dev, fd)) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

long long ServersLength(int fd, const struct stat& held) {
  struct statx fresh;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh) ==
          0 &&
      (fresh.stx_mask & STATX_SIZE))
    return static_cast<long long>(fresh.stx_size);
  return held.st_size;
}

namespace {

// Reads from the file server to the end it reports; `*reported` receives
// the length the server reported just before.
bool ReadDirect(int fd, std::string* content, const struct stat& held,
                long long* reported) {
  // The kernel's client reads nothing at or past the length it has cached
  // (FUSE answers such a read with the end): another computer's first append
  // to an empty queue would stay unseen for the cache's time. The file server
  // is asked for the length first, which also updates the cached one.
  *reported = ServersLength(fd, held);
  size_t used = 0;
  content->resize(size_t(std::max<long long>(*reported, 0)) + 65536);
  for (;;) {
    if (used == content->size()) content->resize(content->size() * 2);
    ssize_t n =
        pread(fd, content->data() + used, content->size() - used, off_t(used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL) {
      // Refused after all: read on through the page cache.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_DIRECT);
      continue;
    }
    if (n < 0) {
      content->clear();
      return false;
    }
    // A direct read may end short of the end; only a read of nothing is it.
    if (n == 0) {
      content->resize(used);
      return true;
    }
    used += size_t(n);
  }
}

// The pause across which two reads of a network file that ends inside a
// line must agree before it counts as written so, not as an append under
// way. A bound, not a guarantee: an appender held up between two of its
// steps for longer than this leaves a read cut; this system's writers, who
// hold the swap file meanwhile, are waited for by the store instead.
constexpr int AgreementPauseMilliseconds = 10;
// Reads of one network file made before one is taken as it stands.
constexpr int WholeReadAttempts = 8;

// Whether a direct read looks whole: it ends with a line end, as this
// system's writers end every line, and holds as much as the server
// reported just before it.
bool LooksWhole(const std::string& content, long long reported) {
  return static_cast<long long>(content.size()) == reported &&
         (content.empty() || EndsWithLineEnd(content));
}

// Reads until the content looks whole, or until two reads agree across a
// pause, at most WholeReadAttempts times; `read` makes one read.
bool ReadUntilWhole(std::string* content,
                    const std::function<bool(std::string*, long long*)>& read) {
  long long reported = -1;
  if (!read(content, &reported)) return false;
  std::string again;
  bool paused = false;
  for (int n = 1; n < WholeReadAttempts && !LooksWhole(*content, reported);
       ++n) {
    if (!read(&again, &reported)) return false;
    if (again != *content) {
      content->swap(again);
      continue;
    }
    if (paused) break;
    paused = true;
    Current().Sleep(AgreementPauseMilliseconds);
  }
  return true;
}

}  // namespace

bool ReadWholeFd(int fd, std::string* content, const struct stat& held,
                 bool direct) {
  if (!direct) return ReadAllFromFd(fd, content, held.st_size);
  // Another computer's append reaches the file server in steps (a write
  // request of the mount, a page of the server's file at a time): a read
  // between them ends inside the appended line, and is made again.
  return ReadUntilWhole(content, [&](std::string* into, long long* reported) {
    return ReadDirect(fd, into, held, reported);
  });
}

void FillSignature(const struct stat& st, FileSignature* signature) {
  signature->length = st.st_size;
  signature->modifiedSeconds = st.st_mtim.tv_sec;
  signature->modifiedNanos = st.st_mtim.tv_nsec;
  signature->changedSeconds = st.st_ctim.tv_sec;
  signature->changedNanos = st.st_ctim.tv_nsec;
  signature->device = st.st_dev;
  signature->inode = st.st_ino;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool StatRegularFile(const std::string& host, struct stat* st) {
  if (stat(host.c_str(), st) != 0) return false;
  if (S_ISREG(st->st_mode)) return true;
  errno = EISDIR;
  return false;
}

int OpenRegular(const std::string& host, int flags, struct stat* opened) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for its other end.
  int fd = OpenHost(host, flags | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  // Some network file systems pass the flag on to every later read; a
  // local one ignores it for a regular file.
  if (NetworkDevice(st.st_dev, fd))
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (opened) *opened = st;
  return fd;
}

bool LockBounded(int fd, int operation, const std::string& host) {
  if (flock(fd, operation | LOCK_NB) == 0) return true;
  // The lock of another process is released in real time, whatever clock a
  // test has installed.
  const long long deadline =
      Default().MonotonicNanos() + kLockWaitMilliseconds * 1000000LL;
  long long pauseNanos = 100000;
  while (errno == EWOULDBLOCK || errno == EINTR) {
    if (StopRequested() || Default().MonotonicNanos() >= deadline) {
      if (LockGiveUpHook()) LockGiveUpHook()(SystemPath(host));
      errno = EWOULDBLOCK;
      return false;
    }
    struct timespec pause {
      0, pauseNanos
    };
    nanosleep(&pause, nullptr);
    pauseNanos = std::min(pauseNanos * 2, 5000000LL);
    if (flock(fd, operation | LOCK_NB) == 0) return true;
  }
  return false;
}

}  // namespace Internal

using namespace Internal;

namespace {

std::mutex NumbersMutex;
std::vector<bool> NumbersInUse;  // index n-1 holds number n

}  // namespace

// ----------------------------------------------------------- file numbers

FileNumber::FileNumber() {
  std::lock_guard<std::mutex> guard(NumbersMutex);
  auto free = std::find(NumbersInUse.begin(), NumbersInUse.end(), false);
  if (free == NumbersInUse.end()) {
    NumbersInUse.push_back(true);
    value_ = int(NumbersInUse.size());
  } else {
    *free = true;
    value_ = int(free - NumbersInUse.begin()) + 1;
  }
}

FileNumber::~FileNumber() {
  std::lock_guard<std::mutex> guard(NumbersMutex);
  NumbersInUse[size_t(value_ - 1)] = false;
}

bool Settled(const FileSignature& signature) {
  if (NetworkDevice(dev_t(signature.device))) return false;
  // The kernel stamps files from the coarse real-time clock.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  auto after = [&](long long seconds, long long nanos) {
    return now.tv_sec > seconds ||
           (now.tv_sec == seconds && now.tv_nsec > nanos);
  };
  return after(signature.modifiedSeconds, signature.modifiedNanos) &&
         after(signature.changedSeconds, signature.changedNanos);
}

namespace {

struct Probed {
  unsigned long long device;
  bool fine;
};
std::mutex ProbedMutex;
std::vector<Probed> ProbedDevices;

// Two writes to an unnamed file within one tick of the coarse clock, its
// time stamps read between them: different change times show a finer
// stamp. A tick may end between the writes; then it is tried again.
bool ProbeFineChangeTimes(const std::string& folderHost) {
  int fd = open(folderHost.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool fine = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct timespec before, after;
    struct stat first, second;
    clock_gettime(CLOCK_REALTIME_COARSE, &before);
    if (pwrite(fd, "a", 1, 0) != 1 || fstat(fd, &first) != 0 ||
        pwrite(fd, "b", 1, 0) != 1 || fstat(fd, &second) != 0)
      break;
    clock_gettime(CLOCK_REALTIME_COARSE, &after);
    if (before.tv_sec != after.tv_sec || before.tv_nsec != after.tv_nsec)
      continue;
    fine = first.st_ctim.tv_sec != second.st_ctim.tv_sec ||
           first.st_ctim.tv_nsec != second.st_ctim.tv_nsec;
    break;
  }
  close(fd);
  return fine;
}

}  // namespace

bool FineChangeTimes(const std::string& systemPath,
                     const FileSignature& signature) {
  std::lock_guard<std::mutex> guard(ProbedMutex);
  for (const Probed& p : ProbedDevices)
    if (p.device == signature.device) return p.fine;
  // Another computer's change through a network file system carries that
  // computer's stamp and reaches this one through attribute caches.
  MountInfo mount;
  const std::string host = HostPath(systemPath);
  const bool fine = MountOf(systemPath, &mount) && !mount.network &&
                    ProbeFineChangeTimes(host.substr(0, host.rfind('/') + 1));
  ProbedDevices.push_back({signature.device, fine});
  return fine;
}

// ------------------------------------------------------------------ lines

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  ForEachLine(content, [&](const Line& line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

bool Env::FileExists(const std::string& path, std::string* storedName) {
  return OnHost(path, [&](const std::string& host) {
    struct stat st;
    if (!StatRegularFile(host, &st)) return false;
    if (storedName) *storedName = host.substr(host.rfind('/') + 1);
    return true;
  });
}

Kind Env::KindOf(const std::string& path) {
  Kind kind = Kind::Missing;
  OnHost(path, [&](const std::string& host) {
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return false;
    kind = S_ISREG(st.st_mode)   ? Kind::File
           : S_ISDIR(st.st_mode) ? Kind::Folder
           : S_ISLNK(st.st_mode) ? Kind::Link
                                 : Kind::Other;
    return true;
  });
  return kind;
}

bool Env::TouchFile(const std::string& path) {
  return OnHost(path, [&](const std::string& host) {
    int fd = OpenRegular(host, O_RDONLY);
    if (fd < 0) return false;
    bool ok = futimens(fd, nullptr) == 0;
    close(fd);
    return ok;
  });
}

bool Env::FolderExists(const std::string& path) {
  return OnHost(path, [&](const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  });
}

bool Env::Signature(const std::string& path, FileSignature* signature) {
  return OnHost(path, [&](const std::string& host) {
    struct stat st;
    if (!StatRegularFile(host, &st)) return false;
    FillSignature(st, signature);
    return true;
  });
}

long long Env::FileLength(const std::string& path) {
  FileSignature signature;
  if (!Signature(path, &signature)) return -1;
  if (!NetworkDevice(dev_t(signature.device))) return signature.length;
  long long length = -1;
  OnHost(path, [&](const std::string& host) {
    struct statx fresh;
    if (statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
              STATX_TYPE | STATX_SIZE, &fresh) != 0)
      return false;
    if (S_ISREG(fresh.stx_mode))
      length = static_cast<long long>(fresh.stx_size);
    return true;
  });
  return length;
}

namespace {
bool ReadWhole(const std::string& path, std::string* content, bool shared,
               FileSignature* opened = nullptr) {
  return OnHost(path, [&](const std::string& host) {
    // The length at opening only sizes the buffer: a file that grew while
    // the lock was awaited is read on to its end.
    struct stat st;
    int fd = OpenRegular(host, O_RDONLY, &st);
    if (fd < 0) return false;
    if (opened) FillSignature(st, opened);
    if (shared && !LockBounded(fd, LOCK_SH, host)) {
      close(fd);
      return false;
    }
    if (!GoDirect(fd, st)) {
      bool ok = ReadAllFromFd(fd, content, st.st_size);
      close(fd);
      if (!ok) errno = EIO;
      return ok;
    }
    // A network client keeps one length per name (sshfs one per path):
    // once another computer has replaced the file, a descriptor opened
    // before reads the former file against the new one's length, which the
    // client cuts the read to, or fills it up to from its page cache. So
    // every read but the first opens the file again, and pages kept from
    // earlier reads are dropped first, so such a fill shows as zeros.
    bool first = true;
    const bool ok =
        ReadUntilWhole(content, [&](std::string* into, long long* reported) {
          if (!first) {
            close(fd);
            fd = OpenRegular(host, O_RDONLY, &st);
            if (fd < 0) return false;
            if (opened) FillSignature(st, opened);
            if (shared && !LockBounded(fd, LOCK_SH, host)) return false;
            GoDirect(fd, st);
          }
          first = false;
          posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
          return ReadDirect(fd, into, st, reported);
        });
    if (fd >= 0) close(fd);
    if (!ok) errno = EIO;
    return ok;
  });
}
}  // namespace

bool Env::ReadFile(const std::string& path, std::string* content) {
  return ReadWhole(path, content, false);
}

// A file replaced while the lock was awaited is read as it was: the writer
// that replaced it never changes it again, so it is a whole, older content.
bool Env::ReadFileShared(const std::string& path, std::string* content,
                         FileSignature* opened) {
  return ReadWhole(path, content, true, opened);
}

bool Env::AppendToFile(const std::string& path, std::string_view bytes) {
  return OnHostCreating(path, [&](const std::string& host) {
    // Read and write: smbnetfs cannot write through a write-only descriptor.
    int fd = OpenCreating(*this, host, O_RDWR | O_APPEND);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes);
    close(fd);
    if (!ok) errno = EIO;
    return ok;
  });
}

namespace {

// A guard left by a process killed while it held it is taken away after the
// time a lock file counts as stale (the swap's 7 seconds); a live holder
// keeps it for a few round trips to the file server.
constexpr long long GuardStaleNanos = 7'000'000'000;
// Live peers that take the guard in turn, or one that keeps making it anew,
// could hold a waiter for ever; after this long it gives up as busy. Room for
// one stale guard to be seen and removed, and for the next attempt.
constexpr long long GuardGiveUpNanos = 2 * GuardStaleNanos;
// How often a create that the file server answered with an error (smbnetfs:
// EIO or ENOENT when its connection drops) is tried again under the guard.
constexpr int CreateAttempts = 20;
// Pauses between two attempts at a held guard. The first come soon, as a live
// holder keeps it for a few round trips; then they grow apart: on smbnetfs
// every attempt is a look at the file server, and each look at a guard that
// its holder is removing risks that mount's link (RemoveGuard).
constexpr int GuardFirstPollMilliseconds = 2;
constexpr int GuardLastPollMilliseconds = 32;
// A guard being removed is first renamed to a name of this prefix, the time
// of the removal (seconds since 1970) and random digits, in the same folder.
constexpr std::string_view GoneGuardPrefix = ".ovk-gone.";
// An SMB server now and then keeps a folder it was asked to remove while
// another client looked at it. Such a guard is removed by the sweeps of
// leftovers once its name says it is this old: the margin covers the clocks
// of the other computers, so that no sweep touches a folder that its
// remover is removing at that moment.
constexpr long long GoneGuardSweepSeconds = 600;
// How often, and how far apart, a removal that the file server refuses while
// another client looks at the folder (SMB: "device busy") is asked again: a
// second in all.
constexpr int RemoveAttempts = 50;
constexpr int RemovePauseMilliseconds = 20;

// Sleeps in real time, whatever clock a test has installed: the other
// process lets go in real time.
void PauseMilliseconds(long milliseconds) {
  struct timespec pause {
    0, milliseconds * 1000000
  };
  nanosleep(&pause, nullptr);
}

std::string FolderOfHost(const std::string& host) {
  const size_t slash = host.rfind('/');
  return slash == std::string::npos ? "." : host.substr(0, slash);
}

// Whether a create in `folder` is one exclusive step at the file server.
// False, with errno, when the folder cannot be looked at: nothing is to be
// created in a folder that does not answer.
bool CreatesExclusively(const std::string& folder, bool* exclusive) {
  DeviceKind kind;
  if (!KindOfFolder(folder, &kind)) return false;
  *exclusive = kind.createsExclusively;
  return true;
}

// A name in the folder of `host` that no other removal, on this computer or
// another, takes.
std::string GoneName(const std::string& host) {
  unsigned char bytes[8] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0)
      got += size_t(n);
    else if (errno != EINTR)
      break;
  }
  std::string name = FolderOfHost(host) + "/" + std::string(GoneGuardPrefix) +
                     std::to_string(time(nullptr)) + ".";
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned char byte : bytes) {
    name += digits[byte >> 4];
    name += digits[byte & 15];
  }
  // Without the system's randomness the process and the moment still differ.
  if (got < sizeof bytes) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    name += "." + std::to_string(getpid()) + "." + std::to_string(now.tv_nsec);
  }
  return name;
}

// Removes the folder `host`, asked again while the file server refuses.
void RemoveFolder(const std::string& host) {
  for (int attempt = 0;
       rmdir(host.c_str()) != 0 && errno != ENOENT && attempt < RemoveAttempts;
       ++attempt)
    PauseMilliseconds(RemovePauseMilliseconds);
}

// Removes the guard folder `guard`, not in place. An SMB server asked to
// remove a folder that another client has open (smbnetfs opens it for each
// look) keeps its name "delete pending" until that client lets go, and
// smbnetfs answers a look at such a name by killing its link to the server:
// each waiter of the other computer looks at the guard every few
// milliseconds, and the mounts answered nothing for seconds on end. Renamed
// first to a name nobody looks at, the guard's name is free at once, and
// the folder is removed there. A rename refused for a second is given up
// for a removal in place.
void RemoveGuard(const std::string& guard) {
  const std::string gone = GoneName(guard);
  for (int attempt = 0; attempt < RemoveAttempts; ++attempt) {
    if (rename(guard.c_str(), gone.c_str()) == 0) {
      RemoveFolder(gone);
      return;
    }
    if (errno == ENOENT) return;
    PauseMilliseconds(RemovePauseMilliseconds);
  }
  RemoveFolder(guard);
}

// Errors after which the folder cannot hold the file at all.
bool Unusable(int error) {
  return error == EACCES || error == EPERM || error == EROFS ||
         error == ENOSPC || error == EDQUOT || error == ENAMETOOLONG ||
         error == ENOTDIR;
}

}  // namespace

namespace Internal {

bool TakeGuard(Env& env, const std::string& guard,
               const std::string& lockHost) {
  const long long start = env.MonotonicNanos();
  // The guard is a lock like any other: it ages only while this process
  // watches it, so its own stalled mkdir or stat never makes it stale.
  LockAge age(start);
  int pause = GuardFirstPollMilliseconds;
  for (;;) {
    if (mkdir(guard.c_str(), 0777) == 0) return true;
    if (Unusable(errno) || StopRequested()) return false;
    // EEXIST, or an error of a dropped connection (smbnetfs answers some
    // with EIO): looked at, and tried again.
    const long long now = env.MonotonicNanos();
    if (now - start > GuardGiveUpNanos) {
      if (LockGiveUpHook()) LockGiveUpHook()(SystemPath(lockHost));
      errno = EWOULDBLOCK;
      return false;
    }
    struct stat st;
    FileSignature current;
    const bool there = stat(guard.c_str(), &st) == 0;
    const bool failed = !there && errno != ENOENT && errno != ENOTDIR;
    if (there) FillSignature(st, &current);
    if (age.Count(there, failed, current, now, env.MonotonicNanos()) >
            GuardStaleNanos &&
        there) {
      RemoveGuard(guard);
      age.Restart(env.MonotonicNanos(), false);
    }
    env.Sleep(pause);
    pause = std::min(2 * pause, GuardLastPollMilliseconds);
  }
}

}  // namespace Internal

namespace {

// lstat of `host`, asked of the file server. The client keeps a name it has
// looked up for a while (FUSE: a second) after another computer deleted it:
// a lock file taken for present from that cache holds the waiter until the
// cache lets go, each time the lock changes hands between computers.
int LookAtServer(const std::string& host, struct statx* seen) {
  return statx(AT_FDCWD, host.c_str(),
               AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_TYPE, seen);
}

// Creates `host` while this process holds its guard, so no other process
// creates it meanwhile: the file is this process's when it was missing
// before and is there after a create, even one the file server answered
// with an error. Returns a descriptor, or -1: for `writing`, one opened
// again for reading and writing (a create through smbnetfs holds the file
// write-only); else the create's own, which saves an open and a close at
// the server for a lock file that stays empty.
int CreateGuarded(const std::string& host, bool writing) {
  struct stat st;
  struct statx seen;
  bool tried = false;
  for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
    if (LookAtServer(host, &seen) == 0) {
      if (!tried || !S_ISREG(seen.stx_mode)) {
        errno = EEXIST;
        return -1;
      }
      return OpenHost(host, O_RDWR | O_NOFOLLOW);
    }
    if (errno == EIO) {  // smbnetfs under load: asked again
      PauseMilliseconds(10);
      continue;
    }
    if (errno != ENOENT) return -1;
    // A mount that cannot reach its server may answer "missing" for a file
    // that exists (smbnetfs, for seconds after it lost its connection), and
    // this create would empty it: made only while the folder answers too.
    if (LookAtServer(FolderOfHost(host), &seen) != 0) {
      if (errno != EIO) return -1;
      PauseMilliseconds(10);
      continue;
    }
    int fd = OpenHost(host, O_RDWR | O_CREAT | O_EXCL);
    if (fd >= 0 && !writing) return fd;
    if (fd >= 0) {
      close(fd);
      return OpenHost(host, O_RDWR | O_NOFOLLOW);
    }
    if (errno == EEXIST || Unusable(errno) ||
        stat(FolderOfHost(host).c_str(), &st) != 0)
      return -1;
    tried = true;
    PauseMilliseconds(10);
  }
  errno = EIO;
  return -1;
}

// O_CREAT|O_EXCL where the file system makes it one exclusive create; where
// it does not, the same under a guard folder beside the file.
int OpenExclusive(Env& env, const std::string& host, bool writing) {
  bool exclusive = true;
  if (!CreatesExclusively(FolderOfHost(host), &exclusive)) return -1;
  if (exclusive) return OpenHost(host, O_RDWR | O_CREAT | O_EXCL);
  const std::string guard = host + std::string(GuardSuffix);
  if (!TakeGuard(env, guard, host)) return -1;
  const int fd = CreateGuarded(host, writing);
  const int error = errno;
  RemoveGuard(guard);
  errno = error;
  return fd;
}

// How often a file that looked missing is created and looked for again
// before the open gives up: another process may delete it in between.
constexpr int OpenCreatingAttempts = 3;

}  // namespace

namespace Internal {

int OpenCreating(Env& env, const std::string& host, int flags,
                 struct stat* opened) {
  // Most files exist: opened as they are, on every file system.
  int fd = OpenRegular(host, flags, opened);
  if (fd >= 0 || errno != ENOENT) return fd;
  bool exclusive = true;
  if (!CreatesExclusively(FolderOfHost(host), &exclusive)) return -1;
  if (exclusive) return OpenRegular(host, flags | O_CREAT, opened);
  // A create there truncates whatever file the server holds by then, and
  // "missing" may be the answer of a mount that did not reach the server,
  // or of its name cache. Only an exclusive create may make the file: it has
  // the kernel look the name up at the server first, and under the guard it
  // is sent only while the folder answers.
  for (int attempt = 0; attempt < OpenCreatingAttempts; ++attempt) {
    const int made = OpenExclusive(env, host, false);
    if (made >= 0)
      close(made);
    else if (errno != EEXIST)
      return -1;
    fd = OpenRegular(host, flags, opened);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  errno = EIO;
  return -1;
}

}  // namespace Internal

namespace {

// Whether `host` lies on a file system that refuses every hard link, so that
// none is asked of its server (a round trip). Its attributes are usually
// cached: the look costs nothing there.
bool RefusesLinks(const std::string& host) {
  struct stat st;
  return !host.empty() && lstat(host.c_str(), &st) == 0 &&
         !KindOfDevice(st.st_dev).hardLinks;
}

}  // namespace

bool Env::CreateExclusive(const std::string& path, std::string_view content) {
  const std::string host = HostPathOfNew(path);
  if (host.empty()) return false;
  int fd = OpenExclusive(*this, host, !content.empty());
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content);
  close(fd);
  if (!ok) {
    unlink(host.c_str());
    errno = EIO;
  }
  return ok;
}

bool Env::DeleteFile(const std::string& path) {
  return OnHost(path, [&](const std::string& host) {
    // An SMB server deletes no file that another client holds open, if only
    // to look at it: asked again for about a second.
    for (int attempt = 0;; ++attempt) {
      if (unlink(host.c_str()) == 0) return true;
      if (errno != EBUSY || attempt == 50) return false;
      PauseMilliseconds(20);
    }
  });
}

bool Env::LinkNoReplace(const std::string& from, const std::string& to) {
  if (RefusesLinks(MapPath(from))) {
    errno = EPERM;
    return false;
  }
  const std::string target = HostPathOfNew(to);
  return !target.empty() && OnHost(from, [&](const std::string& source) {
    return link(source.c_str(), target.c_str()) == 0;
  });
}

bool Env::RenameNoReplace(const std::string& from, const std::string& to) {
  std::string source = HostPath(from), target = HostPath(to);
  if (source.empty() || target.empty()) return false;
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link fails on an existing target.
  const bool links = !RefusesLinks(source);
  if (links && link(source.c_str(), target.c_str()) == 0) {
    unlink(source.c_str());
    return true;
  }
  if (links && errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
    return false;
  // Nor hard links (SMB): a look, then a plain rename. Another program that
  // makes the target in between loses it; the names renamed to here are
  // made by their one owner.
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 || errno != ENOENT) return false;
  return rename(source.c_str(), target.c_str()) == 0;
}

std::vector<std::string> Env::ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::string host = HostPath(folder);
  DIR* dir = opendir(host.empty() ? "/nonexistent" : host.c_str());
  if (!dir) return names;
  while (struct dirent* entry = readdir(dir)) {
    // The folder tells most entries' type; a file system that does not tell
    // is asked. A link is no file: no open follows one. A replacement that a
    // killed process left unfinished is no file of the system's.
    bool file = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      std::string full = host + "/" + entry->d_name;
      struct stat st;
      file = lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (file && !std::string_view(entry->d_name).starts_with(NewFilePrefix))
      names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

std::vector<std::string> Env::RemoveAbandoned(const std::string& folder,
                                              const std::string& prefix,
                                              int olderThanSeconds) {
  std::vector<std::string> removed;
  const std::string host = HostPath(folder);
  DIR* dir = host.empty() ? nullptr : opendir(host.c_str());
  if (!dir) return removed;
  const time_t now = time(nullptr);
  while (struct dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(GoneGuardPrefix)) {
      // Told old by its name, never by a look (RemoveGuard). Litter of the
      // file server, not a mark of a killed writer: not reported.
      const long long madeAt =
          atoll(std::string(name.substr(GoneGuardPrefix.size())).c_str());
      if (madeAt > 0 && now - madeAt > GoneGuardSweepSeconds)
        rmdir((host + "/" + entry->d_name).c_str());
      continue;
    }
    if (!name.starts_with(NewFilePrefix) &&
        (prefix.empty() || !name.starts_with(prefix)))
      continue;
    const std::string full = host + "/" + entry->d_name;
    int fd = open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // Its writer holds it locked for as long as it lives; a file changed
    // lately may belong to a writer on another computer.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        now - st.st_mtim.tv_sec > olderThanSeconds &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(full.c_str()) == 0)
      removed.emplace_back(name);
    close(fd);
  }
  closedir(dir);
  return removed;
}

}  // namespace Platform
