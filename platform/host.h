// What the files of this layer share: turning system paths into host paths
// and the low-level steps of reading, writing and replacing a file. Private
// to platform/; the modules above see only platform.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace Platform::Internal {

// ------------------------------------------------------------ paths.cpp

char UpperAscii(char c);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The host path of a system path under its exact letter case; "" for a path
// on an unmapped drive.
std::string MapPath(const std::string& systemPath);

// Replaces each component that does not exist under its exact name by the
// stored name that matches it regardless of case. `expectNew` skips the
// look at the whole path as written, for names that are usually new.
std::string ResolveCase(const std::string& host, bool expectNew = false);

// The host path of a name that usually does not exist yet (a lock, a new
// file): its folder is searched at once.
std::string HostPathOfNew(const std::string& systemPath);

// open(2) of a host path, O_CLOEXEC added. On a drive given to
// OpenBeneathDrive the path is resolved beneath the drive's folder (openat2,
// RESOLVE_BENEATH), so no folder of it, swapped for a link at any moment,
// leads the open off the drive; where the kernel lacks openat2, by the path
// as before.
int OpenHost(const std::string& host, int flags, mode_t mode = 0666);

// Runs `op` on the exact host path and, when a component was missing, once
// more on the path with every component's stored letter case. Most paths
// exist as written, so the common case costs no extra lookup.
template <class Op>
bool OnHost(const std::string& systemPath, Op&& op) {
  std::string host = MapPath(systemPath);
  if (host.empty()) return false;
  if (op(host)) return true;
  const int error = errno;
  if (error != ENOENT && error != ENOTDIR) return false;
  std::string resolved = ResolveCase(host);
  if (resolved != host) return op(resolved);
  // The search's own calls must not hide why the path failed.
  errno = error;
  return false;
}

// For operations that may create the file: a name that exists under another
// letter case must be reused, not created a second time.
template <class Op>
bool OnHostCreating(const std::string& systemPath, Op&& op) {
  std::string host = ResolveCase(MapPath(systemPath));
  return !host.empty() && op(host);
}

// ------------------------------------------------------------ files.cpp

// Beside a file that is created exclusively on a file system whose own
// exclusive create is none (smbnetfs): the folder that guards its creation.
constexpr std::string_view GuardSuffix = ".guard";

// Takes the guard folder `guard` (a host path) by making it: a folder is
// made exclusively by every file server. While another process holds it,
// waits, trying again 2 ms later and then ever less often, up to every
// 32 ms; a guard seen unchanged for 7 seconds of this process's watching
// (LockAge) is removed as left by a killed process, as its holder removes
// it: renamed to a name of its own (".ovk-gone.", the time, random digits)
// and removed there. Fails with EWOULDBLOCK
// after 14 seconds (the lock give-up hook is told `lockHost`, the file the
// guard is for), and at once when the folder cannot hold it or a stop is
// requested. The clock and the pauses are `env`'s.
bool TakeGuard(Env& env, const std::string& guard, const std::string& lockHost);

// Writes all of `bytes`, resuming after interruptions. False on an error.
bool WriteAll(int fd, std::string_view bytes);

// Reads from offset 0 to the end, into a buffer sized from the file's
// length `expected`; a file that grew meanwhile is read on to its end.
bool ReadAllFromFd(int fd, std::string* content, off_t expected);

// Opens a regular file at `host` with `flags` (O_CLOEXEC added): a link at
// its last component is not followed, and anything but a regular file is
// refused (EISDIR) without waiting on it. `opened`, when given, receives
// the file's stat as it was opened. -1 on failure.
int OpenRegular(const std::string& host, int flags,
                struct stat* opened = nullptr);

// Opens the regular file `host` with `flags` (as OpenRegular; O_CREAT is
// this function's to add), making it first when it is missing. Where the
// file system's create is one exclusive step this is the open with O_CREAT.
// Where it is not (smbnetfs, whose create truncates), no create is sent for
// a file that an open without O_CREAT found: only after that open answered
// ENOENT, by CreateExclusive's guarded exclusive create, which looks at the
// file server with the folder answering; the file is then opened without
// O_CREAT. -1 with errno: the open's, the folder's (nothing is created in a
// folder that does not answer), or EIO when the file kept vanishing.
int OpenCreating(Env& env, const std::string& host, int flags,
                 struct stat* opened = nullptr);

// Takes flock `operation` (LOCK_SH or LOCK_EX) on `fd`, the file at `host`,
// by attempts that never block, until kLockWaitMilliseconds have passed or a
// stop is requested; then tells the give-up hook (hooks.cpp) and fails with
// EWOULDBLOCK.
bool LockBounded(int fd, int operation, const std::string& host);

// ------------------------------------------------------------ hooks.cpp

// Called by LockBounded when it gives up; empty by default.
std::function<void(const std::string&)>& LockGiveUpHook();

// Makes reads and writes through `fd` go to the file server rather than the
// page cache (O_DIRECT), on a file of a network file system: the length and
// pages the client holds may be another computer's old ones. True when they
// do; false for a local file or one whose file system refuses it.
bool GoDirect(int fd, const struct stat& held);

// The length of an open file as its file server has it now: the client's
// attribute cache is passed over (a forced revalidation, which FUSE, NFS and
// cifs send to the server). `held`'s length when that cannot be asked.
long long ServersLength(int fd, const struct stat& held);

// Reads the whole of an open file whose fstat is `held`: through the page
// cache for a local file; for a direct descriptor (GoDirect) on to the end
// the file server reports, its length asked of the server first, so the
// content is never cut to an old length.
bool ReadWholeFd(int fd, std::string* content, const struct stat& held,
                 bool direct);

// stat of a regular file; a folder or device fails with EISDIR, so that
// OnHost does not look for it under another letter case.
bool StatRegularFile(const std::string& host, struct stat* st);

void FillSignature(const struct stat& st, FileSignature* signature);
bool SameFile(const struct stat& a, const struct stat& b);

// ----------------------------------------------------------- mounts.cpp

struct DeviceKind {
  bool network = false;  // NFS, SMB, any FUSE file system, ...
  // A descriptor opened for appending writes at the end the file server
  // knows, whatever length this computer has cached.
  bool appendsAtServersEnd = false;
  // O_CREAT|O_EXCL reaches the file server as one exclusive create.
  // smbnetfs drops O_EXCL: once the kernel has found no file it creates
  // with truncation, over a file another computer made in that moment.
  bool createsExclusively = true;
  // Hard links can be made (smbnetfs refuses every one).
  bool hardLinks = true;
  // The file server finds a name in any letter case itself (SMB), so a name
  // it does not find is missing in every case.
  bool ignoresCase = false;
};
// What the file system of a device is; looked up once per device. `fd`, an
// open file of the device when the caller has one, lets a local file
// system tell its kind without the mount table being read.
DeviceKind KindOfDevice(dev_t device, int fd = -1);
bool NetworkDevice(dev_t device, int fd = -1);
// The kind of the file system that holds the folder `folder` (a host
// path), its device taken from what the kernel holds of the folder: a
// fstat of a folder on a network mount asks the file server again each
// time its attributes have aged, a round trip per name resolved. False,
// with errno, when the folder cannot be opened or looked at.
bool KindOfFolder(const std::string& folder, DeviceKind* kind);

// Fills `info` from the line of the mount table `table` (the text of
// /proc/self/mountinfo) for device `device` whose mount point holds the
// host path `host` deepest (any of its mounts for ""). False when none does.
bool FindMountIn(std::string_view table, const std::string& host, dev_t device,
                 MountInfo* info);

// ------------------------------------------------------ locked_file.cpp

// The name of a replacement's new file, until it is renamed over the file.
constexpr std::string_view NewFilePrefix = ".ovk-new.";

// Writes `content` to a new file beside `host` with `mode`, locked, flushes
// it to the disk and renames it over `host`, flushing the folder; returns
// its descriptor (still locked), or -1 with nothing left behind. `held`,
// when given, is this process's descriptor of `host`: on a network file
// system it is closed (and set to -1) before the rename, since an SMB
// server renames over no open file; the new file is then opened again
// after its rename.
int ReplaceBeside(const std::string& host, std::string_view content,
                  mode_t mode, int* held);

}  // namespace Platform::Internal
