// Which file system holds a path, read from the kernel's mount table.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/host.h"
#include "platform/platform.h"

namespace Platform {
namespace {

// Mount table fields escape blanks and the like as \ooo.
std::string Unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        text.substr(i + 1, 3).find_first_not_of("01234567") ==
            std::string_view::npos) {
      out += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                  (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// File systems whose files other computers may reach.
bool IsNetworkType(std::string_view type) {
  static constexpr std::string_view Types[] = {
      "nfs",  "nfs4",      "cifs",   "smb3", "smbfs", "9p",    "afs",
      "ceph", "glusterfs", "lustre", "gfs2", "ocfs2", "davfs", "ncpfs"};
  for (auto t : Types)
    if (type == t) return true;
  return StartsWith(type, "fuse");
}

// The next blank-separated field of a mount-table line.
std::string_view NextField(std::string_view* rest) {
  const size_t blank = rest->find(' ');
  std::string_view field = rest->substr(0, blank);
  rest->remove_prefix(blank == std::string_view::npos ? rest->size()
                                                      : blank + 1);
  return field;
}

// The whole text of a file of /proc, which tells no length beforehand and
// may hand it out in pieces; "" when it cannot be read.
std::string ProcText(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buffer, size_t(n));
  close(fd);
  return text;
}

}  // namespace

namespace Internal {

bool FindMountIn(std::string_view table, const std::string& host, dev_t device,
                 MountInfo* info) {
  size_t bestLength = 0;
  bool found = false;
  while (!table.empty()) {
    const size_t end = table.find('\n');
    std::string_view rest = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    // id parent major:minor root mount-point options [optional...] - type
    // source super-options
    NextField(&rest);
    NextField(&rest);
    const std::string numbers(NextField(&rest));
    NextField(&rest);
    const std::string_view escapedPoint = NextField(&rest);
    const std::string_view options = NextField(&rest);
    for (std::string_view word = NextField(&rest); !word.empty() && word != "-";
         word = NextField(&rest)) {
    }
    const std::string_view type = NextField(&rest);
    const std::string_view source = NextField(&rest);
    const std::string_view superOptions = NextField(&rest);
    unsigned major = 0, minor = 0;
    if (sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2) continue;
    if (makedev(major, minor) != device) continue;
    const std::string point = Unescaped(escapedPoint);
    bool holds = host.empty() || point == "/" ||
                 (StartsWith(host, point) &&
                  (host.size() == point.size() || host[point.size()] == '/'));
    if (!holds || (found && point.size() < bestLength)) continue;
    found = true;
    bestLength = point.size();
    info->type = type;
    info->source = Unescaped(source);
    info->mountPoint = point;
    info->options = std::string(options) + "," + std::string(superOptions);
  }
  return found;
}

}  // namespace Internal

namespace {

// Fills `info` from the line of /proc/self/mountinfo for device `device`
// whose mount point holds `host` deepest (any of its mounts for "").
bool FindMount(const std::string& host, dev_t device, MountInfo* info) {
  return Internal::FindMountIn(ProcText("/proc/self/mountinfo"), host, device,
                               info);
}

}  // namespace

bool MountInfo::HasOption(std::string_view name) const {
  std::string_view rest = options;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view option = rest.substr(0, comma);
    if (option == name ||
        (StartsWith(option, name) && option.size() > name.size() &&
         option[name.size()] == '='))
      return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

namespace {

// The host path of the nearest existing file or folder of a system path, and
// its stat: a file not yet made lies on the mount of its nearest existing
// folder. "" when there is none.
std::string NearestExisting(const std::string& systemPath, struct stat* st) {
  std::string host = Internal::ResolveCase(Internal::MapPath(systemPath));
  if (host.empty()) return "";
  while (stat(host.c_str(), st) != 0) {
    size_t slash = host.rfind('/');
    if (slash == std::string::npos) return "";
    host = slash == 0 ? "/" : host.substr(0, slash);
  }
  return host;
}

}  // namespace

bool MountOf(const std::string& systemPath, MountInfo* info) {
  struct stat st;
  const std::string host = NearestExisting(systemPath, &st);
  if (host.empty()) return false;
  *info = MountInfo{};
  if (!FindMount(host, st.st_dev, info)) return false;
  info->network = IsNetworkType(info->type);
  // FUSE passes flock to its daemon only when it asks to; sshfs and the SMB
  // clients do not, and even then the lock stays on this computer.
  const bool nfs = StartsWith(info->type, "nfs");
  const bool smb = info->type == "cifs" || info->type == "smb3";
  info->localLocksOnly = StartsWith(info->type, "fuse") ||
                         (nfs && (info->HasOption("nolock") ||
                                  info->HasOption("local_lock=flock") ||
                                  info->HasOption("local_lock=all"))) ||
                         (smb && info->HasOption("nobrl"));
  info->notifiesLocalChangesOnly = info->network;
  return true;
}

namespace {

// The options an sshfs mount was made with, from the command line of the
// sshfs process that serves `mountPoint`; false when no such process can be
// read (another user's, or the mount made otherwise).
bool SshfsOptions(const std::string& mountPoint, std::string* options) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string line =
        ProcText(std::string("/proc/") + entry->d_name + "/cmdline");
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
      const size_t end = std::min(line.find('\0', at), line.size());
      words.emplace_back(line, at, end - at);
      at = end + 1;
    }
    if (words.empty() || !(words[0] == "sshfs" || words[0].ends_with("/sshfs")))
      continue;
    bool serves = false;
    std::string collected;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i] == mountPoint) serves = true;
      if (words[i] == "-o" && i + 1 < words.size())
        collected += "," + words[++i];
      else if (words[i].starts_with("-o"))
        collected += "," + words[i].substr(2);
    }
    if (serves) {
      *options = collected + ",";
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace

namespace Internal {

namespace {

// Whether the open file `fd` lies on a file system that only this computer
// reaches, told by the file system's own word: no mount table to read.
// False for every other kind (the table then tells).
bool LocalType(const struct statfs& fs) {
  static constexpr decltype(statfs::f_type) Local[] = {
      EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,       BTRFS_SUPER_MAGIC,
      TMPFS_MAGIC,      OVERLAYFS_SUPER_MAGIC, F2FS_SUPER_MAGIC};
  for (auto type : Local)
    if (fs.f_type == type) return true;
  return false;
}
bool OnLocalFileSystem(int fd) {
  struct statfs fs;
  return fd >= 0 && fstatfs(fd, &fs) == 0 && LocalType(fs);
}

}  // namespace

DeviceKind KindOfDevice(dev_t device, int fd) {
  // Asked several times per file operation, nearly always of the same
  // device: each thread keeps its last answer, which never changes.
  struct Last {
    bool known = false;
    dev_t device = 0;
    DeviceKind kind;
  };
  constinit thread_local Last last;
  if (last.known && last.device == device) return last.kind;
  static std::mutex mutex;
  static std::map<dev_t, DeviceKind> known;
  std::lock_guard<std::mutex> guard(mutex);
  if (auto hit = known.find(device); hit != known.end()) {
    last = {true, device, hit->second};
    return hit->second;
  }
  MountInfo info;
  DeviceKind kind;
  if (!OnLocalFileSystem(fd) && FindMount("", device, &info) &&
      IsNetworkType(info.type)) {
    kind.network = true;
    // The SFTP server opens the file for appending; the NFS client asks the
    // server for the length before an append. smbnetfs writes at the length
    // its client has cached.
    kind.appendsAtServersEnd =
        info.type == "fuse.sshfs" || StartsWith(info.type, "nfs");
    kind.createsExclusively = info.type != "fuse.smbnetfs";
    kind.hardLinks = info.type != "fuse.smbnetfs";
    kind.ignoresCase = info.type == "fuse.smbnetfs";
  }
  known.emplace(device, kind);
  last = {true, device, kind};
  return kind;
}

bool NetworkDevice(dev_t device, int fd) {
  return KindOfDevice(device, fd).network;
}

bool KindOfFolder(const std::string& folder, DeviceKind* kind) {
  // Opened, so a local file system is told by its own word, without the
  // mount table.
  const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct statx held;
  const bool known =
      statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &held) == 0;
  const int error = errno;
  if (known)
    *kind = KindOfDevice(makedev(held.stx_dev_major, held.stx_dev_minor), fd);
  close(fd);
  errno = error;
  return known;
}

}  // namespace Internal

const MountInfo& FolderMount(const std::string& systemPath) {
  static std::mutex mutex;
  static std::unordered_map<std::string, MountInfo> known;
  const size_t separator = systemPath.rfind('\\');
  const std::string folder = separator == std::string::npos
                                 ? systemPath
                                 : systemPath.substr(0, separator);
  std::lock_guard<std::mutex> guard(mutex);
  auto hit = known.find(folder);
  if (hit == known.end()) {
    MountInfo info;
    // A folder whose file system tells itself local needs nothing of the
    // mount table (a read of tens of microseconds): its flags are all false.
    struct stat st;
    struct statfs fs;
    const std::string host = NearestExisting(folder, &st);
    const bool local = !host.empty() && statfs(host.c_str(), &fs) == 0 &&
                       Internal::LocalType(fs);
    if (!local && !MountOf(folder, &info)) info = MountInfo{};
    hit = known.emplace(folder, std::move(info)).first;
  }
  return hit->second;
}

std::string MountWarning(const MountInfo& mount) {
  if (mount.type == "fuse.sshfs") {
    std::string options;
    if (!SshfsOptions(mount.mountPoint, &options))
      return "cannot tell whether the sshfs mount " + mount.mountPoint +
             " was made with -o dir_cache=no, which fresh reads need";
    if (options.find(",dir_cache=no,") == std::string::npos &&
        options.find(",cache=no,") == std::string::npos)
      return "the sshfs mount " + mount.mountPoint +
             " lacks -o dir_cache=no: for 20 seconds it may answer with a "
             "file's old length and hide a new file";
  }
  if ((mount.type == "cifs" || mount.type == "smb3") &&
      mount.HasOption("cache=loose"))
    return "the SMB mount " + mount.mountPoint +
           " has cache=loose: mount it with cache=strict (the default) so "
           "reads see the other computers' writes";
  if (mount.type.starts_with("nfs") && mount.HasOption("nocto"))
    return "the NFS mount " + mount.mountPoint +
           " has nocto: mount it without, so each open sees the other "
           "computers' writes";
  return "";
}

bool FreeSpace(const std::string& systemPath, long long* bytes) {
  struct stat st;
  const std::string host = NearestExisting(systemPath, &st);
  struct statvfs vfs;
  if (host.empty() || statvfs(host.c_str(), &vfs) != 0) return false;
  *bytes = static_cast<long long>(vfs.f_bavail) *
           static_cast<long long>(vfs.f_frsize);
  return true;
}

}  // namespace Platform
