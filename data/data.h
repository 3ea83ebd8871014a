// The databank store: key=value text files shared between the programs of a
// cluster, the only code that reads and writes them.
//
// Format. A databank is a text file of 8-bit lines ending in CR LF (a lone CR
// ends a line too; a lone LF is an ordinary character). A line holding "="
// is an entry: its key is the text before the first "=", its value the text
// after it, both trimmed of spaces. Keys match regardless of case, the first
// matching line wins, and an empty value counts as absent.
//
// Names. A databank name holding ":" is a full path ("C:\FileLoc"); any other
// name lies in the program folder. The platform layer maps paths to the host.
//
// Writing. Set appends a new key, overwrites a value in place when it fits
// into the room of the old one, and otherwise rewrites the whole file. A
// rewrite takes the databank's swap file in the temporary folder
// ("DSP.<folder>.<file>.TMP") as the lock the programs of the cluster honour,
// builds the new content in a file beside the databank and renames it over,
// so the databank's name always holds a complete old or new content. Every
// write of this system's own processes also holds an advisory lock on the
// databank, so an append or an in-place write is never lost to a rewrite.
//
// No operation reports an error or throws: a missing file reads as empty, a
// write that cannot be done is dropped.
#pragma once

#include <string>

namespace Data {

struct DatabankEntry {
  std::string Key, Value;
};

// The fixed path of the location databank, which names every other file.
inline constexpr const char* LocationDatabank = "C:\\FileLoc";

// ---------------------------------------------------------------- reading

// The value of `key`, or "" when the databank or key is absent. An entry
// found with an empty value is removed from the file.
std::string Query(const std::string& databank, const std::string& key);

// The full path of a databank name, through a one-entry memo.
std::string ResolveDatabankPath(const std::string& databank);

// ---------------------------------------------------------------- writing

// Writes `value` under `key`; a blank value removes the key. A key holding
// "=" is refused. A CR inside a key or value is stored as LF, so no write can
// split a line and forge another entry.
void Set(const std::string& databank, const std::string& key,
         const std::string& value);

// Removes every line of `key`.
void RemoveEntry(const std::string& databank, const std::string& key);

// The trimmed text before the first "=" of a line; "" without "=".
std::string KeyOfLine(const std::string& line);
// The trimmed text after the first "="; the whole line trimmed without "=".
std::string ValueOfLine(const std::string& line);

// Takes the databank's swap file, waiting while another writer holds it
// ("!!! Swap conflict" lines once a second) and breaking a lock older than
// 7 seconds. Returns its path; the file then exists and is the caller's lock,
// to be deleted when the rewrite is done. When the temporary folder cannot
// hold it the path is returned without a file.
std::string AllocateSwap(const std::string& databank);

// ------------------------------------------------------- state and caches

// Drops every cache entry whose databank or key equals `text` (trimmed,
// regardless of case).
void InvalidateCaches(const std::string& text);
// Empties all caches and restarts their rings.
void ResetCaches();

// Sets the temporary folder (from "Temporary path" of the location databank,
// else OVK, TEMP, TMP or the program folder, written back) and the run path.
void InitDatabankAccess();
std::string TempFolder();
std::string RunPath();
// The temporary folder when the location databank names none: OVK, TEMP or
// TMP (a host folder shown as a system path), else the program folder.
std::string FallbackTempFolder();

// Cache switches of the embedding program; both off at start.
void SetCacheOff(bool off);
void SetWriteCacheOff(bool off);

// ------------------------------------------------------------------- log

// One record of the system's log format: date MM-DD-YYYY, a blank, time
// hh:mm:ss, the fraction of the second, "| ", the text, CR LF.
std::string LogRecord(const std::string& text);

// Appends a record to program folder + "\Database_IO.log".
void WriteDatabankLog(const std::string& text);
// Keeps the log as ".x" (or deletes it) and switches logging on.
void RotateDatabankLog(bool keepPrevious);
bool DatabankLogging();

// Forgets every piece of module state, as at process start; for tests.
void ResetForTesting();

}  // namespace Data
