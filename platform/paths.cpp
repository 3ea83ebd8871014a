// Drive map, host and system paths, stored letter case, the program
// folder.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

namespace Platform {

using namespace Internal;

namespace {

struct DriveMap {
  std::array<std::string, 26> folders;
  // Drives whose opens resolve beneath their folder (OpenBeneathDrive).
  std::array<bool, 26> beneath{};
  bool loaded = false;
};

DriveMap& Drives() {
  static DriveMap map;
  return map;
}

std::string ProgramFolderCache;  // system path; empty until first asked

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
  map.beneath.fill(false);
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

// Whether the existing folder `folder` lies on a file server that finds a
// name in any letter case itself.
bool IgnoresCase(const std::string& folder) {
  DeviceKind kind;
  return KindOfFolder(folder, &kind) && kind.ignoresCase;
}

// The upper-cased names of a large folder, so that a look-up that misses
// the exact name does not read the whole folder again: a peer can fill a
// shared folder (the cluster-nodes folder) with 100,000 names and then make
// this computer look up one missing name after another.
struct FolderIndex {
  std::string folder;
  dev_t device;
  ino_t inode;
  struct timespec modified;  // the folder's, when it was read
  // The folder had not changed for TrustedAfterSeconds when it was read,
  // so any later change shows in its modification time, even one stamped
  // to the second by a file server.
  bool trusted;
  long long readNanos;                                  // CLOCK_MONOTONIC
  std::unordered_map<std::string, std::string> stored;  // upper -> first name
};

// Folders with fewer entries are read at every look-up, as they always were.
constexpr size_t IndexedFromEntries = 2000;
// Beyond this the memory for an index outweighs the time it saves.
constexpr size_t IndexedUpToEntries = 1000000;
constexpr int TrustedAfterSeconds = 2;
// A folder that keeps changing is read again at most this often; a name
// given to a new file meanwhile under another letter case is found that
// much later.
constexpr long long RereadAfterNanos = 1000000000LL;
constexpr size_t IndexedFolders = 4;

std::mutex IndexesMutex;
std::vector<FolderIndex> Indexes;

long long MonotonicNow() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

// Calls `visit` with each entry's name of the open folder `fd`, from its
// start, until it returns false. The number of entries visited.
template <class Visit>
size_t ForEachEntry(int fd, Visit&& visit) {
  alignas(struct dirent64) char buffer[16384];
  size_t count = 0;
  ssize_t n;
  while ((n = getdents64(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      ++count;
      if (!visit(std::string_view(entry->d_name))) return count;
      at += entry->d_reclen;
    }
  }
  return count;
}

// The index of the folder open as `fd` (its fstat `st`) that may answer for
// it now, or null.
const FolderIndex* UsableIndex(const std::string& folder,
                               const struct stat& st) {
  for (const FolderIndex& index : Indexes) {
    if (index.folder != folder) continue;
    const bool same = index.device == st.st_dev && index.inode == st.st_ino;
    const bool unchanged = same && index.modified.tv_sec == st.st_mtim.tv_sec &&
                           index.modified.tv_nsec == st.st_mtim.tv_nsec;
    // A quiet folder's index answers until the folder changes; a changing
    // one's for a second.
    if (same &&
        (index.trusted ? unchanged
                       : MonotonicNow() - index.readNanos < RereadAfterNanos))
      return &index;
    return nullptr;
  }
  return nullptr;
}

// Reads the folder open as `fd` (its fstat before reading: `before`) into an
// index kept for later look-ups, replacing its older one or the oldest.
void Index(int fd, const std::string& folder, const struct stat& before) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  FolderIndex index{folder,
                    before.st_dev,
                    before.st_ino,
                    before.st_mtim,
                    false,
                    MonotonicNow(),
                    {}};
  if (lseek(fd, 0, SEEK_SET) != 0) return;
  ForEachEntry(fd, [&](std::string_view name) {
    index.stored.try_emplace(UpperName(name), name);
    return true;
  });
  struct stat after;
  index.trusted = fstat(fd, &after) == 0 &&
                  after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                  after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                  before.st_mtim.tv_sec + TrustedAfterSeconds < now.tv_sec;
  auto slot =
      std::find_if(Indexes.begin(), Indexes.end(),
                   [&](const FolderIndex& i) { return i.folder == folder; });
  if (slot == Indexes.end() && Indexes.size() < IndexedFolders)
    slot = Indexes.insert(Indexes.end(), FolderIndex{});
  else if (slot == Indexes.end())
    slot = std::min_element(Indexes.begin(), Indexes.end(),
                            [](const FolderIndex& a, const FolderIndex& b) {
                              return a.readNanos < b.readNanos;
                            });
  *slot = std::move(index);
}

std::string FromIndex(const FolderIndex& index, int fd, std::string_view name) {
  struct stat st;
  if (fstatat(fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return std::string(name);
  const auto found = index.stored.find(UpperName(name));
  return found == index.stored.end() ? "" : found->second;
}

// Finds `name` in `folder` regardless of letter case, the name as written
// first; "" when absent. `opened`, when given, tells whether the folder
// could be read at all. Reads the folder's entries directly: readdir would
// also stat the folder. A large folder is read once into an index that
// answers while it stays unchanged (FolderIndex).
std::string FindIgnoringCase(const std::string& folder, std::string_view name,
                             bool* opened = nullptr) {
  int fd = open(folder.empty() ? "." : folder.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened) *opened = fd >= 0;
  if (fd < 0) return "";
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  std::lock_guard<std::mutex> guard(IndexesMutex);
  if (const FolderIndex* index = known ? UsableIndex(folder, st) : nullptr) {
    std::string found = FromIndex(*index, fd, name);
    close(fd);
    return found;
  }
  std::string found;
  bool exact = false;
  const size_t entries = ForEachEntry(fd, [&](std::string_view entry) {
    if (entry == name) {
      exact = true;
      return false;
    }
    if (found.empty() && EqualsIgnoringCase(entry, name)) found = entry;
    return true;
  });
  if (known && !exact && entries >= IndexedFromEntries &&
      entries <= IndexedUpToEntries)
    Index(fd, folder, st);
  close(fd);
  return exact ? std::string(name) : found;
}

}  // namespace

namespace Internal {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

std::string ResolveCase(const std::string& host, bool expectNew) {
  if (host.empty() || (!expectNew && LstatExists(host))) return host;
  // Most missing names are new files in a folder that exists as written:
  // only their own folder needs to be searched.
  const size_t slash = host.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = host.substr(0, slash);
    const std::string_view name = std::string_view(host).substr(slash + 1);
    // The folder's entries hold the name as written too, when it exists.
    if (name.empty() && LstatExists(folder)) return host;
    // There the name as written reaches the file in whatever case it is
    // stored, and reading the folder would cost round trips to the server.
    if (IgnoresCase(folder)) return host;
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

std::string MapPath(const std::string& systemPath) {
  LoadDrives();
  // The host would see the path cut at the NUL: another file than named.
  if (systemPath.find('\0') != std::string::npos) return "";
  std::string_view rest = systemPath, root;
  if (rest.size() >= 2 && rest[1] == ':' && isalpha((unsigned char)rest[0])) {
    root = Drives().folders[UpperAscii(rest[0]) - 'A'];
    if (root.empty()) return "";  // an unmapped drive holds no files
    rest.remove_prefix(2);
    while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/'))
      rest.remove_prefix(1);
  }
  std::string host;
  host.reserve(root.size() + 1 + rest.size());
  host.append(root);
  if (!root.empty() && root.back() != '/') host += '/';
  const size_t from = host.size();
  host.append(rest);
  std::replace(host.begin() + std::ptrdiff_t(from), host.end(), '\\', '/');
  return host;
}

std::string HostPathOfNew(const std::string& systemPath) {
  return ResolveCase(MapPath(systemPath), true);
}

int OpenHost(const std::string& host, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
  if (!(flags & O_CREAT)) mode = 0;
  LoadDrives();
  const DriveMap& drives = Drives();
  for (int letter = 0; letter < 26; ++letter) {
    const std::string& root = drives.folders[size_t(letter)];
    if (!drives.beneath[size_t(letter)] || root.empty() || root == "/" ||
        host.size() <= root.size() + 1 || host[root.size()] != '/' ||
        !EqualsIgnoringCase(std::string_view(host).substr(0, root.size()),
                            root))
      continue;
    const int folder = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) break;
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags);
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH;
    const std::string below = host.substr(root.size() + 1);
    const int fd =
        int(syscall(SYS_openat2, folder, below.c_str(), &how, sizeof how));
    const int error = errno;
    close(folder);
    // A kernel before Linux 5.6 has no openat2: the path as before.
    if (fd >= 0 || error != ENOSYS) {
      errno = error;
      return fd;
    }
    break;
  }
  return open(host.c_str(), flags, mode);
}

}  // namespace Internal

void SetDrive(char letter, const std::string& folder) {
  LoadDrives();
  letter = UpperAscii(letter);
  if (letter < 'A' || letter > 'Z') return;
  Drives().folders[letter - 'A'] = WithoutTrailingSlash(folder);
  ProgramFolderCache.clear();
}

void OpenBeneathDrive(char letter) {
  LoadDrives();
  letter = UpperAscii(letter);
  if (letter >= 'A' && letter <= 'Z')
    Drives().beneath[size_t(letter - 'A')] = true;
}

void ResetDrives() {
  Drives().loaded = false;
  LoadDrives();
  ProgramFolderCache.clear();
}

std::string HostPath(const std::string& systemPath) {
  return ResolveCase(MapPath(systemPath));
}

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

}  // namespace Platform
