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
// databank, so an append or an in-place write is never lost to a rewrite,
// and every read takes it shared, so a write under way is never seen half
// done.
//
// No operation reports an error or throws: a missing file reads as empty, a
// write that cannot be done is dropped. A dropped write (a file that cannot
// be opened for writing, a full disk) leaves the databank exactly as it was,
// is never answered from a cache, and is recorded in the I/O log, whether
// logging is on or not: "!!! Database <name> Set [<key>] NOT WRITTEN.
// Databank left as it was." (SimpleAddSerial and RemoveAllSerials alike).
#pragma once

#include <string>
#include <vector>

namespace Data {

struct DatabankEntry {
  std::string Key, Value;
};

// The fixed path of the location databank, which names every other file.
inline constexpr const char* LocationDatabank = "C:\\FileLoc";

// ---------------------------------------------------------------- reading

// The value of `key`, or "" when the databank or key is absent. An entry
// found with an empty value is removed from the file. Caches answer while
// the file's signature is unchanged: the read and write caches (three keys
// each), and behind them the content of the last three databanks queried,
// which a query that misses the caches scans instead of reading the file.
std::string Query(const std::string& databank, const std::string& key);

// The full path of a databank name, through a one-entry memo.
std::string ResolveDatabankPath(const std::string& databank);

// Why the databank or queue at `path` (a full path) is not shared safely
// with the other computers of a cluster: it lies on a network drive while
// the temporary folder does not, so the swap files are no lock for the
// other computers; or its mount lacks an option that fresh reads need
// (Platform::MountWarning). Each is said once per folder and mount for the
// life of the process, and written to the I/O log whether logging is on or
// not. The store looks at every folder it first writes to; programs look
// at their files at start. Empty when all is well or said before.
std::vector<std::string> CheckSharedDrive(const std::string& path);

// ---------------------------------------------------------------- writing

// Writes `value` under `key`; a blank value removes the key. A key holding
// "=" is refused. A CR inside a key or value is stored as LF, so no write can
// split a line and forge another entry. A rewrite of the whole file drops,
// besides the key's lines, blank lines, lines with nothing before their "="
// and entries whose value is blank (all of them read as absent); every other
// line stays as it stands, values ending in "=" included.
void Set(const std::string& databank, const std::string& key,
         const std::string& value);

// Removes every line of `key`.
void RemoveEntry(const std::string& databank, const std::string& key);

// The trimmed text before the first "=" of a line; "" without "=".
std::string KeyOfLine(const std::string& line);
// The trimmed text after the first "="; the whole line trimmed without "=".
std::string ValueOfLine(const std::string& line);

// Takes the databank's swap file, waiting while another writer holds it
// ("!!! Swap conflict" lines once a second) and breaking a lock that has
// stood unchanged for 7 seconds; a stop request (Platform::StopRequested) ends
// the wait at once, and the rewrite that waited is dropped. Returns its path;
// the file then exists and is the caller's lock, to be deleted when the rewrite
// is done. When the temporary folder cannot hold it the path is returned
// without a file, and "!!! Swap [<path>] cannot be made. Rewriting under this
// system's own lock only." is logged whether logging is on or not.
std::string AllocateSwap(const std::string& databank);

// ----------------------------------------------------------- serial lists
//
// A serial list of key K is the entries K1, K2, ..., KN (decimal, no leading
// zeros) whose values are not empty; it ends before the first number that is
// absent or empty. The serial cache remembers the first free number of a
// list (databank name and serial key exactly as passed) while the file is
// unchanged.

// N + 1, the first free number of the list: from the serial cache, else by
// querying K1, K2, ... in turn (through the read cache). 1 for a missing
// databank.
long long NextSerial(const std::string& databank, const std::string& serialKey);

// Writes `value` under serialKey + NextSerial through Set ("Append serial"
// log line first). When the write went into the file, the count goes on
// from the number after it (entries that stood beyond the gap now belong to
// the list, usually one query) and the serial cache learns the result, so
// the next append needs no count. A blank value appends nothing and leaves
// the count alone.
void AppendSerial(const std::string& databank, const std::string& serialKey,
                  const std::string& value);

// Removes every line of trimmed serialKey + `number`, then appends that key
// and `value` (as passed, its CRs made harmless as in Set) directly to the
// file, created when missing. A last line without a line end is ended first,
// never joined. A key holding "=" is refused. No lock against the appends of
// other processes: two of them may write the same number.
void SimpleAddSerial(const std::string& databank, const std::string& serialKey,
                     const std::string& value, long long number);

// The key (trimmed, in the file's letter case) of the last line whose key
// contains trimmed serialKey and whose trimmed value equals trimmed `value`,
// both regardless of case; "" when there is none.
std::string FindSerial(const std::string& databank,
                       const std::string& serialKey, const std::string& value);

// The leading number of FindSerial's key after its first serialKey.size()
// characters (serialKey as passed); 0 when nothing was found.
int FindSerialNumber(const std::string& databank, const std::string& serialKey,
                     const std::string& value);

// Removes the list entry that holds `value` (regardless of case) and moves
// the last entry into its place, so the list stays without gaps. Nothing is
// changed unless the entry FindSerial names is one of K1..KN and its value
// is `value`: no other entry is ever removed or overwritten. A one-entry list
// loses K1 only when K1 holds the value.
void RemoveSerial(const std::string& databank, const std::string& serialKey,
                  const std::string& value);

// Rewrites the databank without every entry line whose non-empty key
// contains trimmed `text` regardless of case ("" drops every line with a
// key). Lines without "=" stay. Goes through the one lock-and-replace
// rewrite of Set; a missing databank is only logged ("DATABANK NOT FOUND!!").
void RemoveAllSerials(const std::string& databank, const std::string& text);

// The key (trimmed) of the last line whose value, untrimmed, contains
// trimmed `text` regardless of case; "" when there is none.
std::string FindEntry(const std::string& databank, const std::string& text);

// The leading number of `text` after its leading run of characters not
// below "A" (letters of both cases, "[", "_", every byte above 127): 12 for
// "Node12", -5 for "x-5", 0 for "ABC".
int NumberAfterPrefix(const std::string& text);

// ---------------------------------------------------- access by line number
//
// Lines count from 1 at the top, blank lines and lines without "=" included.
// The line cache and the line-count cache (databank name exactly as passed)
// answer while the file is unchanged.

// The number of lines; a last line that is empty does not count. 0 for a
// missing or empty databank.
long long NumberOfLines(const std::string& databank);

// The trimmed key and value of line `lineNumber`; empty for a line without
// "=", a line beyond the end, and a missing or empty databank. A miss beyond
// the end also teaches the line-count cache the file's count.
DatabankEntry QueryByLineNumber(const std::string& databank,
                                long long lineNumber);

// ------------------------------------------------------- existence flags
//
// A live databank carries "INTERNAL FLAG = EXISTS!" and "TDS", the time and
// date of its creation. "Unreal delete = YES" in a databank asks that
// deleting it only marks it "DELETED!".

// Creates a missing databank as the two lines "INTERNAL FLAG = EXISTS!" and
// "TDS = hh:mm:ss MM-DD-YYYY" (now); to an existing one, adds a missing TDS
// (its modification time, in the locale's short date and time form) and sets
// the flag unless it reads exactly "EXISTS!".
void EnsureDatabank(const std::string& databank);

// Deletes the databank file; sets "INTERNAL FLAG" to "DELETED!" instead when
// its "Unreal delete" reads "YES" (any case). A missing file is left alone.
void DeleteDatabank(const std::string& databank);

// folder + "\" + the smallest number from 1 under which nothing (no file,
// no folder) exists in the folder.
std::string FreeNumberedName(const std::string& folder);

// ------------------------------------------------------- state and caches

// Drops every cache entry whose databank or key equals `text` (trimmed,
// regardless of case), and every kept content, so the next query of that
// key reads its file.
void InvalidateCaches(const std::string& text);
// Empties all caches (the kept contents too) and restarts their rings.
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

// The clock as the logs show it, in its three parts: "MM-DD-YYYY",
// "hh:mm:ss" and the fraction of the second (".25", "" at a whole second).
struct Stamp {
  std::string date, time, fraction;
};
Stamp TakeStamp();

// Appends a record to program folder + "\Database_IO.log".
void WriteDatabankLog(const std::string& text);
// Keeps the log as ".x" (or deletes it) and switches logging on.
void RotateDatabankLog(bool keepPrevious);
bool DatabankLogging();
// How many writes this process dropped (each recorded NOT WRITTEN): a
// program that must tell its caller whether its write was made looks here.
long long WritesNotMade();

// Forgets every piece of module state, as at process start; for tests.
void ResetForTesting();

}  // namespace Data
