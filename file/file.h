// Interface files and logs.
//
// Logs. Every log of the system but the store's own is written here, in the
// store's record format (Data::LogRecord), one open-append-close per record,
// so processes sharing a log interleave record by record. A log is reset by
// keeping it as name + ".x" (or deleting it), which also switches it on.
//
// Interface files are message queues in plain text files: an entry is a
// header line beginning with "---" followed by its text lines; the first
// text line may be "SET SOURCE = " + the sending computer's ID. Writers
// append entries; the one owner reads the top entry and removes it. The top
// entry is every text line before the second header line (lines before the
// first header belong to it). A missing file and an empty one are an empty
// queue; the file stays, empty, when its last entry is removed.
//
// Sharing. Writers, the reader and the remover of this system hold an
// advisory lock on the queue file (Platform's OpenLocked) for their few
// operations, each waiting while another holds it, so an append never lands
// in a queue that is being rebuilt and is never read half written. A removal
// copies the whole queue to its swap file in the temporary folder
// ("CFP.<name>.<counter>.<random>.TMP"), writes the rest of the queue to a file
// beside it and renames that over the queue, then deletes the swap file: a
// removal killed at any moment leaves the queue with its complete old or new
// content. At worst an entry is read twice after such a kill, never lost.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace File {

struct SourcedMessage {
  std::string Source, Message;
};

// --------------------------------------------------------------------- logs

// Appends one record to a log: a name without ":" lies in the program
// folder, and a path without any "." gets ".log".
void WriteLog(const std::string& logName, const std::string& text);
// Appends the text and CR LF to a file (created when missing).
void AppendLine(const std::string& path, const std::string& text);
// The full path of a name, through a one-entry memo.
std::string ResolvePath(const std::string& path);
// Sets the temporary folder from the location databank, the environment or
// the program folder (written back), as the store does.
void InitInterfaceFileAccess();
std::string TempFolder();
// Makes the lock waits that are given up (another process holds the lock
// past Platform::kLockWaitMilliseconds) records written through `write`:
//   "Gave up waiting for the lock on " + path + ", held by another process"
// at most once a minute per file, so a peer that keeps a lock cannot grow a
// log without bound. The next record of a file once the minute has passed
// ends with "; given up N more times since its last record" when waits were
// left out meanwhile. The minute is measured on Platform::Current()'s
// monotonic clock. A null `write` stops the records.
void RecordLockGiveUps(std::function<void(const std::string& record)> write);
// Resets "CFP_use.log" and switches interface logging on.
void RotateInterfaceLog(bool keepPrevious);
bool InterfaceLogging();
// Resets the log `name` of the program folder: keeps it as name + ".x"
// (deleting an older ".x") or deletes it. The caller switches its own
// logging on; "Console_use.log" and "STATUS.log" are reset through this.
void ResetLog(const std::string& name, bool keepPrevious);

// ---------------------------------------------------------- interface files

// Appends one entry: the header line "--- Entry by CFP Default on " + date,
// time and fraction as in a log record, then the text, each with CR LF (line
// breaks inside the text are written as they are). A blank text or path
// writes nothing. A file whose last line has no line end gets one first, so
// the header stays a line of its own. With interface logging on, the record
// "Wrote down (" + path + ", " + file number + "):" + CR LF + " " + the
// header + "| " + text goes to "CFP_use.log", also when the file could not
// be written. An entry that could not be written is then recorded there,
// whether logging is on or not, with its text: "!!! Entry NOT written to " +
// path + ": [" + text + "]". True when the entry was written.
bool WriteEntry(const std::string& path, const std::string& text);

// The message with its source line in front: "SET SOURCE = " + source +
// CR LF + message, the message unchanged. A blank source or "0.0.0.0"
// (blanks around it allowed) stands for this computer: STATUS::GetLocalID.
// Any other source is used with its blanks. "" for a blank message.
std::string TagSource(const std::string& source, const std::string& message);

// The text lines of the top entry, each followed by CR LF; "" for a blank
// path or an empty queue. With interface logging on, a non-empty result is
// logged as "Read (" + path + ", " + file number + "): [" + result + "]".
std::string ReadTopEntry(const std::string& path);

// Removes the top entry: everything before the second header line goes, the
// rest of the queue stays as lines with CR LF. Does nothing to a missing or
// empty file (and creates none). Leaves the queue unchanged when it cannot
// be opened or replaced, or when no swap file can be made (no free name, a
// missing temporary folder). With interface logging on, every removal tried
// is logged as "Deleted top entry from " + path + ", " + r + ", swap " +
// swap + ", " + w, where r is the file number under which the former queue
// was read and w the one under which the new queue was written (0 when that
// step was not reached). A removal that left the queue as it was is then
// recorded, whether logging is on or not: "!!! Top entry NOT removed from " +
// path + ". Queue left as it was."
void DeleteTopEntry(const std::string& path);

// A swap file path not in use for the queue file at `path` (a full path):
// temporary folder + "\CFP." + the file's name as stored on disk + "." +
// counter + "." + random number (0 to FFF) + ".TMP", both numbers in
// upper-case hexadecimal. The counter starts at 1 and goes up for each name
// taken. "" when the first 1000 candidates are all taken. The file is not
// created.
std::string MakeSwapPath(const std::string& path);

// Splits an entry text that begins with a source line ("SET SOURCE", any
// case): Source is the text between its first "=" and its first CR LF, and
// Message everything after that CR LF, both trimmed of blanks, the message
// also of one CR LF at each end. Without a CR LF the whole text is the
// source line: Source is the text after its first "=", Message is "".
// Without a source line, Source is STATUS::GetLocalID and Message the text.
SourcedMessage SplitSource(const std::string& text);

// The text without one CR LF at its start, then one at its end, then its
// leading and trailing blanks.
std::string TrimEntryText(const std::string& text);

// ------------------------------------------------------ the queue's owner

// An entry of a queue: its text lines, each with CR LF (headers left out),
// and the offset just past its last line.
struct QueueEntry {
  std::string text;
  size_t end = 0;
};
// The entries of a queue's content in file order, as ReadTopEntry and
// DeleteTopEntry would take them one by one (empty ones included).
std::vector<QueueEntry> SplitEntries(std::string_view content);

// Takes a queue's entries in batches, for its one owner, without losing an
// entry that any writer appends meanwhile, on any computer, with or without
// this system's lock:
//   1. Under the queue's lock the queue gets the second name queue +
//      ".taken" (the batch), and its own name goes to a new, empty file in
//      one rename, so no writer finds it missing (without hard links, on
//      SMB: renamed, then made anew). Later entries go to the new file.
//   2. The batch's entries are carried out in order; after each but the
//      last, the offset reached is written in place into queue +
//      ".carried", so a stop or a kill brings back at most the one entry it
//      interrupted (or the last one, carried but not yet retired).
//   3. The batch is renamed to queue + ".spent.<length>.<n>" and the next
//      batch can be taken. A writer without the lock that opened the queue
//      before step 1 may still append to that file: at the first look that
//      finds the queue empty 2 seconds after step 1 (4 seconds at the
//      latest, whatever the queue holds) it is read again, what was
//      appended past <length> is carried out, and it is deleted.
// A batch, progress record or spent file found at construction (a stop in
// between) is finished first. The file format of the queue is unchanged; a
// removal costs two renames per batch, not a rewrite per entry.
class QueueDrain {
 public:
  // `queue` is a full system path.
  explicit QueueDrain(const std::string& queue);
  using Carry = std::function<void(const std::string& entryText)>;
  enum class Result {
    Idle,     // nothing was queued
    Carried,  // a batch (or late entries) was taken and carried out
    Stuck,    // the queue could not be taken (held open on SMB, no lock)
  };
  // Carries out the batch left unfinished or else a new one; late entries
  // of spent batches whose grace is over when the queue holds none (before
  // the batch once their grace is over twice). Entries without text are
  // passed over. Returns early, the batch unfinished, when a stop is asked.
  Result Run(const Carry& carry);
  // A batch is waiting to be carried out (left by a stop).
  bool HasBatch() const;

 private:
  // The batch's file is there. Looked at on construction and when a step
  // fails, not at every poll: on a network mount each look at a missing
  // name lists the folder (for its letter case).
  bool HoldsBatch() const;
  Result Take();
  bool GiveQueueANewFile();
  // The batch and the queue are one file (taken by a hard link).
  bool StillTheQueue() const;
  Result CarryBatch(const Carry& carry);
  // Of the spent batches retired at least `afterNanos` ago.
  bool CarryLateEntries(const Carry& carry, long long afterNanos);

  struct Spent {
    std::string path;
    long long length;  // carried up to here
    long long retiredNanos;
  };
  std::string queue_, taken_, progress_;
  long long takenNanos_ = -1;  // when this run took the batch
  bool batch_ = false;         // a batch is taken and not yet retired
  // How far this run has carried the batch: the progress record is for the
  // next start, and a file server may fail to answer its read (SMB).
  long long carried_ = 0;
  bool takenHere_ = false;  // this run took the batch: carried_ says all
  bool recorded_ = true;    // a progress record may lie on the disk
  std::vector<Spent> spent_;
  int spentNumber_ = 1;  // the next spent name's number
};

// Forgets the module state, as at process start; for tests.
void ResetForTesting();

}  // namespace File
