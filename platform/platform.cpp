#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <random>

extern char** environ;

namespace Platform {
namespace {

// ------------------------------------------------------------- drive map

struct DriveMap {
  std::array<std::string, 26> folders;
  bool loaded = false;
};

DriveMap& Drives() {
  static DriveMap map;
  return map;
}

std::string ProgramFolderCache;  // system path; empty until first asked

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string DefaultDriveC() {
  const char* xdg = getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return base + "/ovk-report/C";
}

void MakeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i)
    if (i == folder.size() || folder[i] == '/')
      mkdir(folder.substr(0, i).c_str(), 0755);
}

void LoadDrives() {
  DriveMap& map = Drives();
  if (map.loaded) return;
  map.loaded = true;
  for (auto& f : map.folders) f.clear();
  map.folders['C' - 'A'] = DefaultDriveC();
  map.folders['Z' - 'A'] = "/";
  if (const char* mappings = getenv("OVK_DRIVES")) {
    std::string_view rest(mappings);
    while (!rest.empty()) {
      size_t end = rest.find(';');
      std::string_view item = rest.substr(0, end);
      rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
      if (item.size() >= 2 && item[1] == '=' && isalpha((unsigned char)item[0]))
        map.folders[UpperAscii(item[0]) - 'A'] =
            WithoutTrailingSlash(std::string(item.substr(2)));
    }
  }
  // The per-user C: drive must exist before the location databank can.
  if (!getenv("OVK_DRIVES") || map.folders['C' - 'A'] == DefaultDriveC())
    MakeFolders(map.folders['C' - 'A']);
}

bool LstatExists(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0;
}

// Finds `name` in `folder` regardless of letter case, the name as written
// first; "" when absent. `opened`, when given, tells whether the folder
// could be read at all. Reads the folder's entries directly: readdir would
// also stat the folder.
std::string FindIgnoringCase(const std::string& folder, std::string_view name,
                             bool* opened = nullptr) {
  int fd = open(folder.empty() ? "." : folder.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened) *opened = fd >= 0;
  if (fd < 0) return "";
  alignas(struct dirent64) char buffer[16384];
  std::string found;
  bool exact = false;
  ssize_t n;
  while (!exact && (n = getdents64(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      if (entry->d_name == name) {
        exact = true;
        break;
      }
      if (found.empty() && EqualsIgnoringCase(entry->d_name, name))
        found = entry->d_name;
      at += entry->d_reclen;
    }
  }
  close(fd);
  return exact ? std::string(name) : found;
}

// Replaces each component that does not exist under its exact name by the
// stored name that matches it regardless of case. `expectNew` skips the
// look at the whole path as written, for names that are usually new.
std::string ResolveCase(const std::string& host, bool expectNew = false) {
  if (host.empty() || (!expectNew && LstatExists(host))) return host;
  // Most missing names are new files in a folder that exists as written:
  // only their own folder needs to be searched.
  const size_t slash = host.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = host.substr(0, slash);
    const std::string_view name = std::string_view(host).substr(slash + 1);
    // The folder's entries hold the name as written too, when it exists.
    if (name.empty() && LstatExists(folder)) return host;
    bool opened = false;
    if (!name.empty() && name != "." && name != "..") {
      const std::string stored = FindIgnoringCase(folder, name, &opened);
      if (opened) return stored.empty() ? host : folder + "/" + stored;
    }
  }
  std::string result;
  size_t pos = 0;
  if (host[0] == '/') {
    result = "/";
    pos = 1;
  }
  bool missing = false;  // once a folder is missing, nothing below it exists
  while (pos <= host.size()) {
    size_t end = host.find('/', pos);
    if (end == std::string::npos) end = host.size();
    std::string_view part(host.data() + pos, end - pos);
    std::string folder = result;
    if (!part.empty()) {
      std::string candidate = result + std::string(part);
      if (!missing && part != "." && part != ".." && !LstatExists(candidate)) {
        std::string stored =
            FindIgnoringCase(folder.empty() ? "." : folder, part);
        if (stored.empty())
          missing = true;
        else
          candidate = result + stored;
      }
      result = candidate;
    }
    if (end < host.size()) result += '/';
    pos = end + 1;
  }
  return result;
}

// ------------------------------------------------------------ file numbers

std::mutex NumbersMutex;
std::vector<bool> NumbersInUse;  // index n-1 holds number n

// ----------------------------------------------------------- locked files

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

long long RealMonotonicNanos() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

std::function<void(const std::string&)>& LockGiveUpHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Opens a regular file at `host` with `flags` (O_CLOEXEC added): a link at
// its last component is not followed, and anything but a regular file is
// refused (EISDIR) without waiting on it. -1 on failure.
int OpenRegular(const std::string& host, int flags) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for its other end.
  int fd =
      open(host.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  // Some network file systems pass the flag on to every later read.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Takes flock `operation` (LOCK_SH or LOCK_EX) on `fd`, the file at `host`,
// by attempts that never block, until kLockWaitMilliseconds have passed or a
// stop is requested; then tells the give-up hook and fails (EWOULDBLOCK).
bool LockBounded(int fd, int operation, const std::string& host) {
  if (flock(fd, operation | LOCK_NB) == 0) return true;
  // The lock of another process is released in real time, whatever clock a
  // test has installed.
  const long long deadline =
      RealMonotonicNanos() + kLockWaitMilliseconds * 1000000LL;
  long long pauseNanos = 100000;
  while (errno == EWOULDBLOCK || errno == EINTR) {
    if (StopRequested() || RealMonotonicNanos() >= deadline) {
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

// Reads from offset 0 to the end, into a buffer sized from the file's
// length plus room to notice that it grew meanwhile.
bool ReadAllFromFd(int fd, std::string* content, off_t expected) {
  size_t used = 0;
  content->resize(size_t(expected > 0 ? expected : 0) + 4096);
  for (;;) {
    if (used == content->size()) content->resize(content->size() * 2);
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

// The name of a replacement's new file, until it is renamed over the file.
constexpr std::string_view NewFilePrefix = ".ovk-new.";

// Writes `content` to a new file beside `host` with `mode`, locked; returns
// its descriptor (or -1) after renaming it over `host`.
int ReplaceBeside(const std::string& host, std::string_view content,
                  mode_t mode, bool lock) {
  size_t slash = host.rfind('/');
  std::string temp =
      (slash == std::string::npos ? std::string() : host.substr(0, slash + 1)) +
      std::string(NewFilePrefix) + "XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if ((lock && flock(fd, LOCK_EX) != 0) || fchmod(fd, mode) != 0 ||
      !WriteAll(fd, content) || rename(temp.c_str(), host.c_str()) != 0) {
    unlink(temp.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

class PosixLockedFile : public LockedFile {
 public:
  PosixLockedFile(int fd, std::string host, const struct stat& named)
      : fd_(fd),
        host_(std::move(host)),
        sizeHint_(named.st_size),
        mode_(named.st_mode & 07777) {}
  ~PosixLockedFile() override { close(fd_); }

  bool ReadAll(std::string* content) override {
    return ReadAllFromFd(fd_, content, sizeHint_);
  }
  bool ReadAt(long long offset, size_t count, std::string* bytes) override {
    bytes->assign(count, '\0');
    size_t done = 0;
    while (done < count) {
      ssize_t n = pread(fd_, bytes->data() + done, count - done,
                        off_t(offset + (long long)done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      done += size_t(n);
    }
    bytes->resize(done);
    return true;
  }
  bool WriteAt(long long offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
      offset += n;
    }
    return true;
  }
  bool Append(std::string_view bytes) override {
    off_t end = lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    if (WriteAll(fd_, bytes)) return true;
    // A disk that fills up half way leaves part of a line; readers would
    // take it for a whole one.
    while (ftruncate(fd_, end) != 0 && errno == EINTR) {
    }
    return false;
  }
  bool Signature(FileSignature* signature) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    FillSignature(st, signature);
    return true;
  }
  std::string StoredName() const override {
    return host_.substr(host_.rfind('/') + 1);
  }
  bool Replace(std::string_view content) override {
    // The new file is locked before it takes the name, so the lock is held
    // without a gap across the rename.
    int fd = ReplaceBeside(host_, content, mode_, true);
    if (fd < 0) return false;
    close(fd_);
    fd_ = fd;
    sizeHint_ = off_t(content.size());
    return true;
  }

 private:
  int fd_;
  std::string host_;
  off_t sizeHint_;  // the length at opening; reading goes on to the end
  mode_t mode_;     // the permissions at opening, which a replacement keeps
};

// ---------------------------------------------------------------- state

Env* CurrentEnv = nullptr;

std::mutex RandomMutex;
std::mt19937_64& Generator() {
  static std::mt19937_64 generator(5489u);
  return generator;
}

MessageBoxHook& BoxHook() {
  static MessageBoxHook hook;
  return hook;
}
std::function<void()>& EventsHook() {
  static std::function<void()> hook;
  return hook;
}
WaitDialogHooks& DialogHooks() {
  static WaitDialogHooks hooks;
  return hooks;
}

}  // namespace

// ----------------------------------------------------------- locked files

bool LockedFile::ReadAt(long long offset, size_t count, std::string* bytes) {
  std::string content;
  if (offset < 0 || !ReadAll(&content)) return false;
  *bytes = size_t(offset) < content.size()
               ? content.substr(size_t(offset), count)
               : std::string();
  return true;
}

// ------------------------------------------------------------------ paths

void SetDrive(char letter, const std::string& folder) {
  LoadDrives();
  letter = UpperAscii(letter);
  if (letter < 'A' || letter > 'Z') return;
  Drives().folders[letter - 'A'] = WithoutTrailingSlash(folder);
  ProgramFolderCache.clear();
}

void ResetDrives() {
  Drives().loaded = false;
  LoadDrives();
  ProgramFolderCache.clear();
}

namespace {
// The host path of a system path under its exact letter case.
std::string MapPath(const std::string& systemPath) {
  LoadDrives();
  // The host would see the path cut at the NUL: another file than named.
  if (systemPath.find('\0') != std::string::npos) return "";
  std::string host;
  std::string_view rest = systemPath;
  if (rest.size() >= 2 && rest[1] == ':' && isalpha((unsigned char)rest[0])) {
    const std::string& root = Drives().folders[UpperAscii(rest[0]) - 'A'];
    if (root.empty()) return "";  // an unmapped drive holds no files
    host = root;
    rest.remove_prefix(2);
    while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/'))
      rest.remove_prefix(1);
    if (host.back() != '/') host += '/';
  }
  host.reserve(host.size() + rest.size());
  for (char c : rest) host += (c == '\\') ? '/' : c;
  return host;
}

// Runs `op` on the exact host path and, when a component was missing, once
// more on the path with every component's stored letter case. Most paths
// exist as written, so the common case costs no extra lookup.
template <class Op>
bool OnHost(const std::string& systemPath, Op&& op) {
  std::string host = MapPath(systemPath);
  if (host.empty()) return false;
  if (op(host)) return true;
  if (errno != ENOENT && errno != ENOTDIR) return false;
  std::string resolved = ResolveCase(host);
  return resolved != host && op(resolved);
}

// For operations that may create the file: a name that exists under another
// letter case must be reused, not created a second time.
template <class Op>
bool OnHostCreating(const std::string& systemPath, Op&& op) {
  std::string host = ResolveCase(MapPath(systemPath));
  return !host.empty() && op(host);
}
}  // namespace

std::string HostPath(const std::string& systemPath) {
  return ResolveCase(MapPath(systemPath));
}

namespace {
// The host path of a name that usually does not exist yet (a lock, a new
// file): its folder is searched at once.
std::string HostPathOfNew(const std::string& systemPath) {
  return ResolveCase(MapPath(systemPath), true);
}
}  // namespace

std::string SystemPath(const std::string& hostPath) {
  LoadDrives();
  std::string absolute = hostPath;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
      absolute = std::string(cwd) + (absolute.empty() ? "" : "/" + absolute);
  }
  int best = -1;
  size_t bestLength = 0;
  for (int i = 0; i < 26; ++i) {
    const std::string& root = Drives().folders[i];
    if (root.empty()) continue;
    bool under =
        root == "/" ||
        (absolute.compare(0, root.size(), root) == 0 &&
         (absolute.size() == root.size() || absolute[root.size()] == '/'));
    size_t length = root == "/" ? 0 : root.size();
    if (under && (best < 0 || length > bestLength)) {
      best = i;
      bestLength = length;
    }
  }
  if (best < 0) best = 'Z' - 'A';  // reached only when Z: was unmapped
  std::string result(1, char('A' + best));
  result += ':';
  std::string_view rest(absolute);
  rest.remove_prefix(std::min(bestLength, rest.size()));
  if (rest.empty() || rest[0] != '/') result += '\\';
  for (char c : rest) result += (c == '/') ? '\\' : c;
  return result;
}

namespace {
std::string ExecutableHostPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}
}  // namespace

std::string ProgramFolder() {
  if (ProgramFolderCache.empty()) {
    std::string host;
    if (const char* folder = getenv("OVK_PROGRAM_FOLDER"); folder && *folder) {
      host = WithoutTrailingSlash(folder);
    } else {
      host = ExecutableHostPath();
      host = host.substr(0, host.rfind('/'));
    }
    ProgramFolderCache = SystemPath(host);
    if (ProgramFolderCache.size() > 3 && ProgramFolderCache.back() == '\\')
      ProgramFolderCache.pop_back();
  }
  return ProgramFolderCache;
}

void ResetProgramFolder() { ProgramFolderCache.clear(); }

std::string ExecutableName() {
  std::string host = ExecutableHostPath();
  return host.substr(host.rfind('/') + 1);
}

std::string ExecutablePath() { return SystemPath(ExecutableHostPath()); }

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

// ------------------------------------------------------------------ lines

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  ForEachLine(content, [&](const Line& line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

// -------------------------------------------------------------------- Env

namespace {
// stat of a regular file; a folder or device fails with EISDIR, so that
// OnHost does not look for it under another letter case.
bool StatRegularFile(const std::string& host, struct stat* st) {
  if (stat(host.c_str(), st) != 0) return false;
  if (S_ISREG(st->st_mode)) return true;
  errno = EISDIR;
  return false;
}
}  // namespace

bool Env::FileExists(const std::string& path, std::string* storedName) {
  return OnHost(path, [&](const std::string& host) {
    struct stat st;
    if (!StatRegularFile(host, &st)) return false;
    if (storedName) *storedName = host.substr(host.rfind('/') + 1);
    return true;
  });
}

bool Env::FolderExists(const std::string& path) {
  return OnHost(path, [&](const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

bool LiesWithin(const std::string& path, const std::string& folder) {
  std::string host = HostPath(path);
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos) return false;
  host.resize(slash == 0 ? 1 : slash);
  char* real = realpath(host.c_str(), nullptr);
  char* realFolder = realpath(HostPath(folder).c_str(), nullptr);
  std::string inside = real ? real : "", within = realFolder ? realFolder : "";
  free(real);
  free(realFolder);
  if (inside.empty() || within.empty()) return false;
  if (within.back() != '/') within += '/';
  return (inside + "/").starts_with(within);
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
  return Signature(path, &signature) ? signature.length : -1;
}

namespace {
bool ReadWhole(const std::string& path, std::string* content, bool shared) {
  return OnHost(path, [&](const std::string& host) {
    int fd = OpenRegular(host, O_RDONLY);
    if (fd < 0) return false;
    if (shared && !LockBounded(fd, LOCK_SH, host)) {
      close(fd);
      return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && ReadAllFromFd(fd, content, st.st_size);
    close(fd);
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
bool Env::ReadFileShared(const std::string& path, std::string* content) {
  return ReadWhole(path, content, true);
}

bool Env::AppendToFile(const std::string& path, std::string_view bytes) {
  return OnHostCreating(path, [&](const std::string& host) {
    int fd = OpenRegular(host, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes);
    close(fd);
    if (!ok) errno = EIO;
    return ok;
  });
}

bool Env::CreateExclusive(const std::string& path, std::string_view content) {
  const std::string host = HostPathOfNew(path);
  if (host.empty()) return false;
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content);
  close(fd);
  if (!ok) {
    unlink(host.c_str());
    errno = EIO;
  }
  return ok;
}

bool Env::ReplaceFile(const std::string& path, std::string_view content) {
  return OnHostCreating(path, [&](const std::string& host) {
    struct stat st;
    mode_t mode = stat(host.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    int fd = ReplaceBeside(host, content, mode, false);
    if (fd < 0) return false;
    close(fd);
    return true;
  });
}

bool Env::DeleteFile(const std::string& path) {
  return OnHost(
      path, [&](const std::string& host) { return unlink(host.c_str()) == 0; });
}

bool Env::LinkNoReplace(const std::string& from, const std::string& to) {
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
  if (link(source.c_str(), target.c_str()) != 0) return false;
  unlink(source.c_str());
  return true;
}

std::unique_ptr<LockedFile> Env::OpenLocked(const std::string& path,
                                            bool create) {
  std::unique_ptr<LockedFile> result;
  bool creating = false;
  auto openAndLock = [&](const std::string& host) {
    // A rewrite by another process may replace the file between open and
    // lock; the lock is then on a file nobody reads any more: open again.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      int fd = OpenRegular(host, O_RDWR | (creating ? O_CREAT : 0));
      if (fd < 0) return false;
      struct stat held, named;
      if (fstat(fd, &held) != 0 || !LockBounded(fd, LOCK_EX, host)) {
        close(fd);
        return false;
      }
      if (stat(host.c_str(), &named) == 0 && SameFile(held, named)) {
        result = std::make_unique<PosixLockedFile>(fd, host, named);
        return true;
      }
      close(fd);
    }
    errno = EAGAIN;
    return false;
  };
  // Most files exist under the name as written; a new one is created only
  // after its name has been looked up in every letter case.
  if (!OnHost(path, openAndLock) && create && errno == ENOENT) {
    creating = true;
    OnHostCreating(path, openAndLock);
  }
  return result;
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

Env::Time Env::Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  localtime_r(&ts.tv_sec, &local);
  return Time{
      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
      local.tm_min,         local.tm_sec,     ts.tv_nsec};
}

void Env::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec ts {
    milliseconds / 1000, (milliseconds % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::string Env::Variable(const std::string& name) {
  const char* value = getenv(name.c_str());
  return value ? value : "";
}

bool Env::StartProgram(const std::string& program,
                       const std::vector<std::string>& arguments,
                       int windowStyle) {
  std::string host = HostPath(program);
  if (host.empty()) return false;
  // Everything the child needs is built before fork: only async-signal-safe
  // calls may run between fork and exec.
  std::vector<std::string> argumentTexts{host};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argumentTexts) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "OVK_WINDOW_STYLE=", 17) != 0) environment.emplace_back(*e);
  environment.push_back("OVK_WINDOW_STYLE=" + std::to_string(windowStyle));
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    // The grandchild is adopted by init, so nobody has to reap it.
    setsid();
    if (fork() == 0) {
      execve(host.c_str(), argv.data(), envp.data());
      int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return n == 0;  // exec closed the pipe without a word: it started
}

// ---------------------------------------------------------- command lines

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

// The program word: quotes only switch quoting, backslashes are literal.
std::string ProgramWord(std::string_view line, size_t* pos) {
  std::string word;
  bool quoted = false;
  for (; *pos < line.size(); ++*pos) {
    char c = line[*pos];
    if (c == '"')
      quoted = !quoted;
    else if (IsSeparator(c) && !quoted)
      break;
    else
      word += c;
  }
  return word;
}

std::string ArgumentWord(std::string_view line, size_t* pos) {
  std::string word;
  bool quoted = false;
  size_t& i = *pos;
  while (i < line.size() && (quoted || !IsSeparator(line[i]))) {
    size_t backslashes = 0;
    while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
    if (i < line.size() && line[i] == '"') {
      word.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        word += '"';
      } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      ++i;
    } else {
      word.append(backslashes, '\\');
      if (backslashes == 0) word += line[i++];
    }
  }
  return word;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string_view line = commandLine;
  size_t pos = 0;
  while (pos < line.size() && IsSeparator(line[pos])) ++pos;
  if (pos == line.size()) return words;
  words.push_back(ProgramWord(line, &pos));
  for (;;) {
    while (pos < line.size() && IsSeparator(line[pos])) ++pos;
    if (pos == line.size()) return words;
    words.push_back(ArgumentWord(line, &pos));
  }
}

bool StartCommandLine(const std::string& commandLine, int windowStyle) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty() || words[0].empty()) return false;
  std::string program = words[0];
  Env& env = Current();
  constexpr std::string_view Extension = ".EXE";
  if (program.size() > Extension.size() &&
      EqualsIgnoringCase(
          std::string_view(program).substr(program.size() - Extension.size()),
          Extension) &&
      !env.FileExists(program, nullptr))
    program.resize(program.size() - Extension.size());
  words.erase(words.begin());
  return env.StartProgram(program, words, windowStyle);
}

Env& Default() {
  static Env env;
  return env;
}

Env& Current() { return CurrentEnv ? *CurrentEnv : Default(); }

void SetCurrent(Env* env) { CurrentEnv = env; }

// ------------------------------------------------------------------ clock

double SecondsSinceMidnight(const Env::Time& t) {
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9;
}

double ContinuousSeconds(const Env::Time& t) {
  // Days from the civil date (proleptic Gregorian), local fields taken as is.
  int y = t.year - (t.month <= 2);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yearOfEra = y - era * 400;
  int dayOfYear =
      (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  double days = double(era) * 146097 + dayOfEra - 719468;
  return days * 86400 + SecondsSinceMidnight(t);
}

std::string MonthAbbreviation(int month) {
  if (month < 1 || month > 12) return "";
  return nl_langinfo(nl_item(ABMON_1 + month - 1));
}

Env::Time LocalTime(long long secondsSince1970) {
  time_t seconds = time_t(secondsSince1970);
  struct tm local;
  if (!localtime_r(&seconds, &local)) return Env::Time{1970, 1, 1, 0, 0, 0, 0};
  return Env::Time{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   0};
}

std::string ShortDateTime(const Env::Time& t) {
  struct tm fields {};
  fields.tm_year = t.year - 1900;
  fields.tm_mon = t.month - 1;
  fields.tm_mday = t.day;
  fields.tm_hour = t.hour;
  fields.tm_min = t.minute;
  fields.tm_sec = t.second;
  fields.tm_isdst = -1;
  char text[128];
  size_t n = strftime(text, sizeof text, "%x %X", &fields);
  return std::string(text, n);
}

// ----------------------------------------------------------------- random

void Randomize(double seed) {
  std::lock_guard<std::mutex> guard(RandomMutex);
  unsigned long long bits;
  static_assert(sizeof bits == sizeof seed);
  memcpy(&bits, &seed, sizeof bits);
  Generator().seed(bits);
}

double Random() {
  std::lock_guard<std::mutex> guard(RandomMutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(Generator());
}

// --------------------------------------------------- user-interface hooks

void SetMessageBoxHook(MessageBoxHook hook) { BoxHook() = std::move(hook); }

int MessageBox(const std::string& text, const std::string& title, int style,
               int defaultAnswer) {
  return BoxHook() ? BoxHook()(text, title, style) : defaultAnswer;
}

void SetProcessEventsHook(std::function<void()> hook) {
  EventsHook() = std::move(hook);
}

void ProcessEvents() {
  if (EventsHook()) EventsHook()();
}

void SetWaitDialogHooks(WaitDialogHooks hooks) {
  DialogHooks() = std::move(hooks);
}

void ShowWaitDialog(const std::string& text) {
  if (DialogHooks().show) DialogHooks().show(text);
}

bool WaitDialogCancelled() {
  return DialogHooks().cancelled && DialogHooks().cancelled();
}

void SetLockGiveUpHook(std::function<void(const std::string& path)> hook) {
  LockGiveUpHook() = std::move(hook);
}

void CloseWaitDialog() {
  if (DialogHooks().close) DialogHooks().close();
}

}  // namespace Platform
