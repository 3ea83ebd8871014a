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
// append entries; the one owner reads the top entry and removes it.
#pragma once

#include <string>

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
// Resets "CFP_use.log" and switches interface logging on.
void RotateInterfaceLog(bool keepPrevious);
bool InterfaceLogging();
// Resets the log `name` of the program folder: keeps it as name + ".x"
// (deleting an older ".x") or deletes it. The caller switches its own
// logging on; "Console_use.log" and "STATUS.log" are reset through this.
void ResetLog(const std::string& name, bool keepPrevious);

// Forgets the module state, as at process start; for tests.
void ResetForTesting();

}  // namespace File
