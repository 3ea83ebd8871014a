// The seam between the system's logic and the operating system.
//
// The modules above build Windows-style path texts ("C:\FileLoc", program
// folder + "\" + name) and recognise a full path by its ":". Only this layer
// turns such a text into a host path, at the moment a file is touched:
//
//   - a drive map sends each drive letter to a host folder. By default C: is
//     a per-user folder ($XDG_DATA_HOME/ovk-report/C, falling back to
//     ~/.local/share) and Z: is "/"; OVK_DRIVES ("C=/srv/ovk/c;S=/mnt/x")
//     replaces or adds mappings;
//   - backslashes become "/";
//   - a path component that does not exist under its exact name is looked up
//     case-insensitively, as on the original file systems;
//   - a host path under no mapped drive is shown to the system as a Z: path.
//
// Every operation that touches the disk goes through the current Env, so a
// test can swap in a fixed clock or a fault-injecting environment. No
// operation throws; failures are reported through the return value only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// ----------------------------------------------------- paths (paths.cpp)

// Maps drive letter `letter` (A-Z, either case) to the host folder `folder`.
// An empty folder removes the mapping.
void SetDrive(char letter, const std::string& folder);

// Restores the default drive map and applies OVK_DRIVES on top of it. Called
// lazily on first use; tests call it after changing OVK_DRIVES.
void ResetDrives();

// Makes every file opened on drive `letter` (A-Z, either case) be reached
// beneath the drive's folder: a path whose folders, at the moment of the
// open, lead out of it through a link (or hold an absolute link) fails to
// open. For a drive that other computers write (the cluster's shared drive),
// where a peer may swap a folder for a link between a check and an open.
// Renames, links and deletions still go by the path. Until ResetDrives.
void OpenBeneathDrive(char letter);

// The host path of a system path text. Never fails: an unmapped drive or a
// name that does not exist maps to the path it would have, so that a file can
// be created there. Components that exist under another letter case are
// replaced by their stored names.
std::string HostPath(const std::string& systemPath);

// The system path text of a host path (the inverse of HostPath): under the
// longest mapped folder that holds it, otherwise as a Z: path.
std::string SystemPath(const std::string& hostPath);

// The program folder as a system path: OVK_PROGRAM_FOLDER (a host folder)
// when set, otherwise the folder of the running executable.
std::string ProgramFolder();

// The running executable's file name without its folder.
std::string ExecutableName();

// The running executable's full path as a system path, through the drive map;
// unlike ProgramFolder, OVK_PROGRAM_FOLDER does not change it. A path entry
// that must start this very program again uses it.
std::string ExecutablePath();

// Re-reads OVK_PROGRAM_FOLDER; for tests that change it.
void ResetProgramFolder();

// ---------------------------------------------- file numbers (files.cpp)

// The lowest whole number from 1 not held by another open file of the
// process. Log lines show it; a FileNumber holds one until it is destroyed.
class FileNumber {
 public:
  FileNumber();
  ~FileNumber();
  FileNumber(const FileNumber&) = delete;
  FileNumber& operator=(const FileNumber&) = delete;
  int value() const { return value_; }

 private:
  int value_;
};

// ------------------------------------ files (files.cpp, locked_file.cpp)

// What a cache needs to know that a file is unchanged: a rewrite changes the
// identity, an in-place write the modification or change time to the
// nanosecond, an append also the length.
struct FileSignature {
  long long length = -1;
  long long modifiedSeconds = 0, modifiedNanos = 0;
  long long changedSeconds = 0, changedNanos = 0;
  unsigned long long device = 0, inode = 0;
  bool operator==(const FileSignature&) const = default;
};

// True when the clock that stamps files has moved past the file's last
// change. File time stamps are coarse (one clock tick), so a second change
// within the tick of the first leaves the signature as it was; a signature
// taken after that tick can no longer miss a change. A file on a network
// file system is never settled: its signature may come from the client's
// attribute cache, or hold times to the second only, and so miss another
// computer's change.
bool Settled(const FileSignature& signature);

// True when the file system that holds the file at `systemPath` (whose
// signature, taken after its last change, is `signature`) stamps a change
// made after its time stamps were read with a finer time than the clock
// tick, as current Linux file systems do: a signature taken after a change
// then tells every later change apart, within the same tick too, and need
// not wait to be Settled. Shown once per file system and process by two
// writes to an unnamed file in the folder within one tick; false where it
// cannot be shown (an older kernel, a network or FUSE file system, a folder
// this user may not write).
bool FineChangeTimes(const std::string& systemPath,
                     const FileSignature& signature);

// A line of a text: the bytes before its line end, its offset from the start
// of the text, and the length of its line end (2 for CR LF, 1 for a lone CR,
// 0 for a last line without one).
struct Line {
  std::string_view text;
  size_t offset;
  int endLength;
};

// Splits a text into lines: a line ends at CR LF or at a lone CR; a lone LF
// is an ordinary character; a last line without a line end is a line too.
// Calls `visit` for each line in order until it returns false. (A template:
// the store scans whole files with it on every uncached read.)
template <class Visit>
void ForEachLine(std::string_view content, Visit&& visit) {
  size_t start = 0;
  while (start < content.size()) {
    size_t cr = content.find('\r', start);
    if (cr == std::string_view::npos) {
      visit(Line{content.substr(start), start, 0});
      return;
    }
    int endLength =
        (cr + 1 < content.size() && content[cr + 1] == '\n') ? 2 : 1;
    if (!visit(Line{content.substr(start, cr - start), start, endLength}))
      return;
    start = cr + size_t(endLength);
  }
}
std::vector<Line> SplitLines(std::string_view content);

// True when the text ends with a line end (CR LF or a lone CR), so that a
// line appended to it stands on a line of its own.
inline bool EndsWithLineEnd(std::string_view text) {
  return !text.empty() && (text.back() == '\r' || text.ends_with("\r\n"));
}

// A regular file held open and locked against the other processes of this
// system (flock), checked after locking to still be the file at its path, so
// a rewrite that replaced the file meanwhile is never written into. Closes
// and unlocks on destruction.
class LockedFile {
 public:
  virtual ~LockedFile() = default;
  // Reads the whole content. False on a read error.
  virtual bool ReadAll(std::string* content) = 0;
  // Reads up to `count` bytes from byte `offset` (0-based); fewer at the end
  // of the file. False on a read error.
  virtual bool ReadAt(long long offset, size_t count, std::string* bytes);
  // Writes `bytes` at byte `offset` (0-based) without changing anything else.
  virtual bool WriteAt(long long offset, std::string_view bytes) = 0;
  // Appends `bytes` at the end of the file. On failure (a full disk) the
  // file keeps its former length: no part of the bytes stays.
  virtual bool Append(std::string_view bytes) = 0;
  // The signature of the file as held, taken before the lock is let go.
  virtual bool Signature(FileSignature* signature) = 0;
  // Replaces the whole file by `content` in one step: a file beside it with
  // the same permissions is written, flushed to the disk and renamed over
  // it, and the folder flushed, so neither a kill nor a power cut leaves
  // less than the complete old or new content. The lock is kept.
  virtual bool Replace(std::string_view content) = 0;
  // The file's name as stored on disk (the last component of its path, in
  // its stored letter case); "" when not known.
  virtual std::string StoredName() const { return ""; }
};

// What a name holds, its last component not followed.
enum class Kind { Missing, File, Folder, Link, Other };

// How long a lock held by another process is waited for before the
// operation that needs it fails. Long beside any hold of this system's own
// (a few milliseconds), short enough that a window stays usable and a
// service can end promptly when the holder is a hung or hostile peer.
inline constexpr int kLockWaitMilliseconds = 2000;

// Called with the path (a system path) whenever a lock wait is given up, so
// a program can log it; no hook by default.
void SetLockGiveUpHook(std::function<void(const std::string& path)> hook);

// True when the file or folder `path` names lies, every link on the way
// followed, in `folder` or below it (both system paths). The last component
// is not looked at: it may not exist yet.
bool LiesWithin(const std::string& path, const std::string& folder);

// Everything the modules ask of the operating system (its methods live in
// the files by concern: files, locked_file, clock, process). Every path
// argument is a system path text (see above). Default() is the real one; tests
// install another with SetCurrent.
//
// Untrusted names. Other computers may plant links and special files in a
// shared folder, so no operation here follows a symbolic link at a path's
// last component or opens anything but a regular file (a FIFO is never
// waited on), and every lock is waited for at most kLockWaitMilliseconds
// (less once a stop is requested: not at all).
class Env {
 public:
  virtual ~Env() = default;

  // True when a regular file exists at the path; `storedName`, when given,
  // receives its last component as stored on disk. Folders are not files.
  virtual bool FileExists(const std::string& path, std::string* storedName);
  virtual bool FolderExists(const std::string& path);
  // What the path holds, without following a link at its last component.
  virtual Kind KindOf(const std::string& path);
  // Sets the modification time of a regular file to now (its content stays);
  // false when there is none, or a link or special file is there.
  virtual bool TouchFile(const std::string& path);
  // The signature of a regular file; false when there is none, errno then
  // telling why: ENOENT, ENOTDIR or EISDIR when no regular file stands
  // there, another error when the file system could not tell.
  virtual bool Signature(const std::string& path, FileSignature* signature);
  // The file's length in bytes, or -1 when there is no regular file. On a
  // network mount it is asked of the file server, past the client's
  // attribute cache (a poll for another computer's append needs it: FUSE
  // keeps a length for a second, sshfs's own cache for 20); elsewhere it is
  // the signature's.
  long long FileLength(const std::string& path);

  // Reads the whole file; false when it is missing, a folder or unreadable.
  virtual bool ReadFile(const std::string& path, std::string* content);
  // The same under a shared lock, so an append, an in-place write or a
  // replacement by a process of this system (which holds the file through
  // OpenLocked meanwhile) is never seen half done. Must not be called while
  // this process holds the same file through OpenLocked: it would wait for
  // itself, and fail after the bound. `opened`, when given, receives the
  // signature of the file as it was opened, before the lock (so a caller
  // needs no Signature call of its own); it is left as it was when no file
  // could be opened.
  virtual bool ReadFileShared(const std::string& path, std::string* content,
                              FileSignature* opened = nullptr);
  // Opens (creating when missing), appends the bytes in one write, closes.
  // Here and in OpenLocked a missing file is made only once the file server
  // said so while the file's folder answered: where a create truncates
  // (smbnetfs), a "missing" from a mount that lost its server, or from its
  // name cache, would otherwise empty the file.
  virtual bool AppendToFile(const std::string& path, std::string_view bytes);
  // Creates the file, failing when anything exists at the path (errno
  // EEXIST): the atomic test-and-take that a lock file needs. Where the file
  // system's own exclusive create is none (smbnetfs), it is made while this
  // process holds a folder of the same name + ".guard" beside it, which
  // every file server makes exclusively; it waits while another process
  // holds that folder, and removes one left for 7 seconds by a killed one.
  // Peers that keep the folder made past 14 seconds make it fail with
  // errno EWOULDBLOCK (told to the lock give-up hook, as a lock wait given up).
  virtual bool CreateExclusive(const std::string& path,
                               std::string_view content);
  // Gives the file `from` the second name `to` (a hard link), failing when
  // anything exists at `to`, when `from` is missing, or across devices.
  virtual bool LinkNoReplace(const std::string& from, const std::string& to);
  // Writes a new file beside the path, flushed to the disk, and renames it
  // over the path, as LockedFile::Replace does.
  virtual bool ReplaceFile(const std::string& path, std::string_view content);
  // Deletes a file. False when nothing was deleted. A file server that
  // refuses because another client holds the file open (SMB's "device
  // busy") is asked again for about a second.
  virtual bool DeleteFile(const std::string& path);
  // Renames, never replacing an existing target (as on the original
  // platform). False when the source is missing or the target exists. On a
  // file system with neither an exclusive rename nor hard links (SMB) the
  // target is looked at first, so a target made in that moment by another
  // program is replaced.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to);
  // Opens an existing regular file (or creates it, with `create`) for
  // reading and writing and locks it; a file this user may only read is
  // opened for reading (writes to it fail, Replace works where the folder
  // may be written). Null when that cannot be done, also when another
  // process holds the lock past the bound.
  virtual std::unique_ptr<LockedFile> OpenLocked(const std::string& path,
                                                 bool create);
  // The names of the regular files in a folder, in no particular order;
  // the new files of unfinished replacements are left out.
  virtual std::vector<std::string> ListFiles(const std::string& folder);
  // Removes what killed writers left in a folder: the new files of
  // unfinished replacements (which their writers hold locked while they
  // live) and, when `prefix` is not empty, the files whose names begin with
  // it, that no process holds locked and that were last changed more than
  // `olderThanSeconds` ago by this computer's clock. The caller vouches that
  // no live writer of its own kind uses a file of that prefix. Also the
  // guard folders of exclusive creates that a file server kept after their
  // removal (".ovk-gone." and the time of the removal), once that time is
  // 10 minutes past. Returns the names of the files removed.
  virtual std::vector<std::string> RemoveAbandoned(const std::string& folder,
                                                   const std::string& prefix,
                                                   int olderThanSeconds);

  // Local calendar time, with the nanoseconds of the current second.
  struct Time {
    int year, month, day, hour, minute, second;
    long nanosecond;
  };
  virtual Time Now();
  // Nanoseconds on a clock that only moves forward and does not jump with
  // the calendar (a daylight-saving change, a clock set by hand): every wait
  // measures its time here. A fake clock advances it in Sleep.
  virtual long long MonotonicNanos();
  // Sleeps; a fake clock advances instead.
  virtual void Sleep(int milliseconds);

  // The value of an environment variable, "" when unset.
  virtual std::string Variable(const std::string& name);

  // Starts a program with its arguments, without a shell and without
  // waiting for it. `windowStyle` is the original's show code (0 hidden,
  // 1 normal, 2 minimised, 3 maximised, 4 normal and 6 minimised without
  // focus); it is passed on as OVK_WINDOW_STYLE. False when it could not start.
  virtual bool StartProgram(const std::string& program,
                            const std::vector<std::string>& arguments,
                            int windowStyle);
};

// ----------------------------- programs and the Env in use (process.cpp)

// Splits a command line into the program and its arguments by the usual
// Windows rules: blanks and tabs separate words outside double quotes; in the
// program word a quote only opens or closes quoting; in an argument, 2n
// backslashes before a quote give n backslashes and the quote opens or closes
// quoting, 2n+1 give n backslashes and a literal quote, "" inside quotes is a
// literal quote, and other backslashes are literal. Empty for a blank line.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts the program a command line names, through Current().StartProgram:
// never through a shell, so the text cannot run anything but that program.
// The program word is a system path (through the drive map); a trailing
// ".EXE" (any case) is dropped when no file exists under the full name, as
// the executables of this host carry no extension. False when the line is
// blank or the program could not be started.
bool StartCommandLine(const std::string& commandLine, int windowStyle);

// This computer's host name, as a service records it in its node file so
// that a checker on the same computer can find its process; "" when it
// cannot be told.
std::string HostName();
// The id of the running process.
long ProcessId();
// True when process `pid` of this computer runs and its executable's file
// name is `program`; false when it has ended or cannot be seen.
bool ProcessRunsProgram(long pid, const std::string& program);

// The environment the modules use; Default() unless a test installed one.
Env& Current();
Env& Default();
// Installs `env` (null restores the default). The caller keeps ownership.
void SetCurrent(Env* env);

// ----------------------------------------------------- clock (clock.cpp)

// The seconds since midnight with their fraction.
double SecondsSinceMidnight(const Env::Time& t);
// Seconds on a continuous scale (days since 1970 included), so that a wait
// across midnight measures correctly.
double ContinuousSeconds(const Env::Time& t);
// The abbreviation of a month (1-12) in the user's locale (from the
// environment, whatever locale the program has set), as the date stamp uses
// it.
std::string MonthAbbreviation(int month);
// The local calendar time of a moment in seconds since 1970 (UTC), as a
// file signature holds its modification time.
Env::Time LocalTime(long long secondsSince1970);
// A date and time in the short forms ("%x %X") of the user's locale (from
// the environment, whatever locale the program has set), as the system
// shows the time of a file.
std::string ShortDateTime(const Env::Time& t);

// ---------------------------------------------------- random (clock.cpp)

// Seeds the generator; the same seed gives the same sequence.
void Randomize(double seed);
// A uniformly drawn fraction in [0, 1).
double Random();

// --------------------------------------------------- mounts (mounts.cpp)

// What the file system that holds a path can be trusted with. Locks,
// change notices and attribute caches behave differently on a network
// mount, and the store and the queues choose their protocol by it.
struct MountInfo {
  std::string type;    // as the kernel names it: "ext4", "fuse.sshfs", "cifs"
  std::string source;  // the mount's source ("host:/export", "//srv/share")
  std::string mountPoint;  // the host folder the file system is mounted on
  std::string
      options;  // the mount's and the file system's options, comma-separated
  // Other computers may reach the same files: NFS, SMB, FUSE and the like.
  bool network = false;
  // flock taken here does not exclude a process on another computer: every
  // FUSE file system, and network file systems that keep locks on the client.
  bool localLocksOnly = false;
  // The kernel reports changes to watchers (inotify) made through this
  // mount only; another computer's changes raise no notice.
  bool notifiesLocalChangesOnly = false;
  // True when the mount's option list holds `name` or `name=...`.
  bool HasOption(std::string_view name) const;
};

// The mount that holds the path (a system path; a missing file is judged by
// its nearest existing folder). False when it cannot be told.
bool MountOf(const std::string& systemPath, MountInfo* info);

// The mount of the folder that holds `systemPath` (a full path), looked up
// once per folder for the life of the process: the drives of a cluster are
// mounted before its programs start. A local folder's when it cannot be
// told. For a folder on a file system that tells itself local (ext4, XFS,
// Btrfs, tmpfs, overlayfs, F2FS) only the flags are filled, all false: the
// mount table is not read.
const MountInfo& FolderMount(const std::string& systemPath);

// Why reads through `mount` may not see the other computers' writes, naming
// the mount option that correct reads need; "" when nothing is missing (or
// the mount is local). An sshfs mount is judged by the command line of its
// sshfs process, since the kernel's table does not hold sshfs's options.
std::string MountWarning(const MountInfo& mount);

// The bytes this user may still write on the file system that holds the
// path (a system path; a missing file is judged by its nearest existing
// folder). False when it cannot be told.
bool FreeSpace(const std::string& systemPath, long long* bytes);

// -------------------------------- waiting for other programs (watch.cpp)

// Lets a program sleep until a file in a folder changes (the host's change
// notification) or a timeout passes: changes that other computers make
// through a network file system raise no local notification, so a watcher
// must look at its files after each timeout as well. A folder that is missing
// at the start is watched from the first Wait after it has appeared.
class FolderWatch {
 public:
  // `folder` is a system path.
  explicit FolderWatch(const std::string& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  // Sleeps until a file in the folder has been written, created, renamed or
  // deleted, until `milliseconds` have passed, or until a caught signal
  // arrives. True when a change ended the wait.
  bool Wait(int milliseconds);

 private:
  std::string folder_;
  int notifier_ = -1;  // -1 without change notification: timeouts only
  bool watching_ = false;
};

// How long a lock file has stood as it is, for waiters that break a lock
// left by a dead holder: it counts as stale only once the waiter has seen it
// unchanged (the same signature, or absent) for the waiter's bound. Live
// holders that take the lock in turn each leave another file, so a waiter
// that loses turn after turn never takes a live holder's lock for stale.
// Only time the waiter actually watched counts: a look that failed (the
// file system could not tell), that took longer than kBlindNanos, or that
// came more than kBlindNanos after the one before (the waiter's own attempt
// stalled) starts the count afresh. Such a time is what an outage or a stall
// of the file server looks like, and its holder could do nothing in it
// either.
class LockAge {
 public:
  static constexpr long long kBlindNanos = 1'000'000'000;
  // `nowNanos` on Env::MonotonicNanos's clock.
  explicit LockAge(long long nowNanos)
      : since_(nowNanos), lastLook_(nowNanos) {}
  // Looks at the lock file `path` (a system path), the look beginning at
  // `nowNanos`; returns for how long the waiter has seen it as it is now.
  // `*there` tells whether it exists (false also when the look failed).
  long long Look(Env& env, const std::string& path, long long nowNanos,
                 bool* there);
  // The same for a look the caller made itself (at a lock that is not a
  // regular file, such as a guard folder): `there` and `current` what it
  // saw, `failed` when the file system could not tell; the look began at
  // `nowNanos` and ended at `afterNanos`.
  long long Count(bool there, bool failed, const FileSignature& current,
                  long long nowNanos, long long afterNanos);
  // Counts afresh from `nowNanos`, as for a lock that has just been freed
  // or broken: the next holder gets its full time.
  void Restart(long long nowNanos, bool there);

 private:
  FileSignature seen_;
  bool there_ = false;
  long long since_;
  long long lastLook_;  // when the last look ended, or the count began
};

// Makes SIGINT and SIGTERM ask the program to stop instead of ending it, so
// a service can tidy up: afterwards StopRequested tells whether one has
// arrived, and it ends a FolderWatch wait early. Interrupted file operations
// are resumed, not failed.
void CatchStopSignals();
bool StopRequested();

// -------------------------------------- signals to end (end_signals.cpp)

// Routes SIGTERM, SIGINT and SIGHUP (a stop, Ctrl+C, the end of the session
// or of the terminal) into a program's event loop: their handler only writes
// the signal's number into a pipe, and the loop, watching the pipe's read end
// that this returns (non-blocking, closed on exec), does the work. -1 when no
// pipe could be made; the signals then keep their default action. Later
// calls return the same descriptor.
int RouteEndSignals();
// Empties that pipe: the number of the last signal that had arrived, 0 when
// none.
int TakeEndSignal();

// -------------------------------------- user-interface hooks (hooks.cpp)

// A modal message box: returns the button chosen. Without a user interface
// the default answers `defaultAnswer` at once.
using MessageBoxHook = std::function<int(const std::string& text,
                                         const std::string& title, int style)>;
void SetMessageBoxHook(MessageBoxHook hook);
int MessageBox(const std::string& text, const std::string& title, int style,
               int defaultAnswer);

// Lets the user interface process its pending events; does nothing without
// one.
void SetProcessEventsHook(std::function<void()> hook);
void ProcessEvents();

// A small dialog that says what the program is waiting for and lets the user
// end the wait. Show puts it up with the text; Cancelled lets the dialog
// answer its user (the UI may process the dialog's events, nothing more) and
// tells whether the user has ended the wait since Show; Close takes it down.
// Without a user interface Show and Close do nothing and Cancelled is false.
struct WaitDialogHooks {
  std::function<void(const std::string& text)> show;
  std::function<bool()> cancelled;
  std::function<void()> close;
};
void SetWaitDialogHooks(WaitDialogHooks hooks);
void ShowWaitDialog(const std::string& text);
bool WaitDialogCancelled();
void CloseWaitDialog();

}  // namespace Platform
