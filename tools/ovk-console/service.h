// The console service of one computer: it takes the entries of its input
// interface file in order and carries out the commands the system sends.
//
// Setup, from the computer's location databank ("C:\FileLoc"): the input
// interface file ("OVKC PO Input"), the data-variables databank
// ("OVKC Data variables"), the cluster-nodes folder ("OVKC Cluster Nodes"),
// and the computer's ID: "Local ID" of the STATUS databank, found through
// STATUS::FindStatusDatabank, without the size guard that may start the
// repair program.
//
// Presence. The node file, cluster-nodes folder + "\" + ID, tells the other
// computers that this service runs and where its input is, and by its time
// that it is alive (Refresh): "INTERNAL FLAG" =
// "EXISTS!", "Unreal delete" = "YES" and "PO Input" = the input file's path
// as written in the location databank (so it must be a path the other
// computers reach under the same name, on a shared drive); "Host" and
// "Process ID" name the service's process for a checker on its computer.
// Withdrawing deletes the node file, which marks it "DELETED!".
//
// Commands, one per entry: the source line names the sending computer S,
// the rest is the command. Without a source line, or when it names no
// computer (blank or "0.0.0.0"), S is this computer: the first service to
// take an entry is the one of the computer that wrote it.
//   "SENDTO [" X "] " text   for X = this computer's ID (any case): carried
//                            out here as "DO " text. Otherwise appended to
//                            the input file X's node file names, as an entry
//                            with S as source and "DO " text, when X's node
//                            file is live (and names an input file it may,
//                            see Safety); dropped otherwise.
//   "DO " text, carried out for S:
//     "Shell: return, " command   every "(data:KEY)" in the command is
//                            replaced by KEY's value in this computer's
//                            data-variables databank (one pass: values are
//                            not searched again), and the command is sent
//                            back to S with this computer's ID as source:
//                            appended to S's input as "DO " command, as a
//                            SENDTO to S would be forwarded, or, when S is
//                            this computer, through its own input
//                            (IO::SendCommand).
//     "data: set," VAR "," VALUE   Data::Set(data-variables databank, VAR,
//                            VALUE): the value is everything after the
//                            second comma; an empty value removes VAR.
// The words "DO", "SENDTO", "Shell:", "return", "data:" and "set" match in
// any case, with blanks around them allowed. Anything else is logged and
// dropped.
//
// Safety. A computer ID names a node file, so one that is blank, longer
// than a file name may be, or holds a path separator ("\" or "/"), a drive
// colon, "..", or a character that would break a command line ("]", a
// control character such as CR, LF or NUL) is refused with a log line, as
// source or destination of what the service writes. A node file's "PO Input" is
// used only when it lies on the drive of the cluster-nodes folder and holds no
// "..": anyone on the cluster can write a node file, and the service appends
// for them no more than they could append themselves. The service runs no
// operating-system command and reads no databank but its own and the node
// files.
//
// Limits. Everything in the queue is a peer's input, so what one entry can
// make the service do is bounded: an entry longer than EntryLimit is
// dropped; a text the service writes for a peer (forwarded or returned) must
// fit in EntryLimit and must not hold a line that begins with "---" (it
// would start a second entry of the peer's making) or a NUL byte; an answer
// is never itself a return, so no request feeds itself, however the values
// and computers are arranged; no queue is written that already holds
// QueueLimit bytes. Each refusal is logged, with the peer's text cut to
// LogTextLimit bytes.
//
// Log. Every command carried, forwarded, refused or dropped is recorded in
// LogName in the program folder, in the system's log record format; under
// systemd (JOURNAL_STREAM set) each record also goes to the standard error,
// which is the journal.
#pragma once

#include <string>

#include "file/file.h"

namespace Console {

inline constexpr const char* LogName = "ovk-console.log";

// The largest entry carried and text written for a peer: far above any
// report part, far below what a flood would need to fill a drive.
inline constexpr size_t EntryLimit = 64 * 1024;
// The largest queue the service still appends to.
inline constexpr long long QueueLimit = 8 * 1024 * 1024;
// How much of a peer's text a log record shows.
inline constexpr size_t LogTextLimit = 256;

// How long the service sleeps at most before it looks at its input file
// again when no change notification has woken it (writes by other computers
// through a network file system raise none).
inline constexpr int PollMilliseconds = 100;
// For a while after the service wrote into another computer's input, an
// answer is due from there, and on a network mount it raises no
// notification here: the service then looks this often.
inline constexpr int BriskPollMilliseconds = 20;
inline constexpr int BriskForMilliseconds = 1000;

struct Setup {
  std::string id;         // this computer's ID
  std::string input;      // its input interface file
  std::string variables;  // its data-variables databank
  std::string nodes;      // the cluster-nodes folder
};

// Reads the setup from the location databank and the STATUS databank.
Setup ReadSetup();

// Why the service cannot run with this setup, or "" when it can: each file
// must be named, and the ID must name a computer (not "0.0.0.0").
std::string SetupFault(const Setup& setup);

// Why `id` cannot name a computer, or "" when it can.
std::string RefusalOf(const std::string& id);

// Why the service must not write `text` into a queue for a peer, or "" when
// it may (see Limits).
std::string RefusalOfText(const std::string& text);

// A peer's text as a log record shows it: cut to LogTextLimit bytes.
std::string Shown(const std::string& text);

// The node file of computer `id`.
std::string NodeFile(const Setup& setup, const std::string& id);

// Makes way for a regular file at `path`, one of this computer's own names
// in the shared folder (node file, input, taken file): a link or a special
// file that a peer put there is removed, with a log line, so it is never
// written through or waited on. False when something stays in the way (a
// folder, a link that cannot be removed).
bool ClearPath(const std::string& path);

// Makes every file the service opens on the drive of the cluster-nodes
// folder be reached beneath that drive's folder (Platform::OpenBeneathDrive):
// a peer that swaps a folder for a link after the service has checked a path
// cannot lead the open off the drive. Not for C:, this computer's own drive,
// where links are its owner's.
void KeepToSharedDrive(const Setup& setup);

// Writes this computer's node file (see Presence above) and sets its time to
// now, also when its content was right already.
void Announce(const Setup& setup);
// Shows that the service is alive: sets the node file's time to now, every
// Declarations::kNodeRefreshSeconds (io/liveness.h). A node file that no
// longer announces this computer as it should (gone, a link, not EXISTS!, or
// naming another input) is written anew, with a log line.
void Refresh(const Setup& setup);
// Deletes this computer's node file, which marks it "DELETED!".
void Withdraw(const Setup& setup);

// The system path of the folder that holds the input file, to watch.
std::string InputFolder(const Setup& setup);

enum class Step {
  Idle,     // the input file holds no entry
  Carried,  // entries were taken and carried out
  Stuck,    // the input file could not be taken; nothing was carried out
};

// Takes the entries of the input file as one batch and carries them out in
// order (File::QueueDrain: an entry is carried out once; a kill brings back
// at most the one entry it interrupted, at the next start). `drain` is the
// service's one drain of setup.input, kept for its whole run.
Step CarryEntries(const Setup& setup, File::QueueDrain& drain);

// The longest sleep before the service looks at its input again, at
// `nowNanos` on Platform::Current()'s monotonic clock: BriskPollMilliseconds
// within BriskForMilliseconds of its last write into another computer's
// input when its own input lies on a network mount, else PollMilliseconds.
int PollWait(const Setup& setup, long long nowNanos);

// The batch being carried out: the input file + ".taken".
std::string TakenFile(const Setup& setup);

// Carries out what a service stopped half way through a batch left, if
// anything. At start, before the input file: the entry the stop interrupted
// is carried out once more if the stop came after it had been.
void CarryTakenEntries(const Setup& setup, File::QueueDrain& drain);

// Carries out one entry text (source line and command).
void CarryEntry(const Setup& setup, const std::string& entry);

// The command with every "(data:KEY)" (any case) replaced by KEY's value in
// the databank `variables`, in one pass from left to right. An unclosed
// "(data:" stays as it is. Stops once the result is longer than EntryLimit
// (the rest is left out): such an answer is refused whole.
std::string SubstituteData(const std::string& command,
                           const std::string& variables);

// Makes the lock waits that are given up (a peer holds the lock past
// Platform::kLockWaitMilliseconds) records of the service's log, at most one
// a minute per file (File::RecordLockGiveUps).
void LogLockGiveUps();

// Appends a record to the service's log.
void Log(const std::string& text);

}  // namespace Console
