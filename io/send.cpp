// Sending console commands, and the console log.
#include "data/data.h"
#include "file/file.h"
#include "io/io.h"
#include "io/state.h"
#include "status/status.h"

namespace IO {

namespace Internal {

// Built on first call and shared by every io/ file; ResetForTesting replaces its contents in place
// rather than the object.
State& state() {
  static State s;
  return s;
}

// Until RotateConsoleLog has run, or after ResetForTesting, records are dropped silently.
void Log(const std::string& text) {
  if (state().logging) File::WriteLog("Console_use.log", text);
}

namespace {

const char* const SourceLinePrefix = "SET SOURCE = ";

bool NamesNoComputer(const std::string& computer) {
  return computer.empty() || computer == "0.0.0.0";
}

// The source File::TagSource wrote into `entry` in front of `commandLine`.
// Read back from the entry rather than worked out again, so the local ID is
// asked for once, as the tagging itself asks for it.
std::string SourceOf(const std::string& entry, const std::string& commandLine) {
  // The entry is taken to be the prefix, the source, two further bytes, then the command line.
  // E.g. prefix of 13 chars gives fixed = 15; an entry of 26 bytes ending in "DO x" (4) yields
  // substr(13, 26 - 15 - 4 = 7), a 7-char source.
  const size_t fixed = std::string(SourceLinePrefix).size() + 2;
  // An entry too short for that layout gives "" instead of an out-of-range substr.
  if (entry.size() < fixed + commandLine.size()) return "";
  return entry.substr(fixed - 2, entry.size() - fixed - commandLine.size());
}

}  // namespace

std::string Send(const std::string& source, const std::string& toComputer,
                 const std::string& text, bool* written) {
  const std::string path = Data::Query(Data::LocationDatabank, "OVKC PO Input");
  const std::string commandLine = NamesNoComputer(toComputer)
                                      ? "DO " + text
                                      : "SENDTO [" + toComputer + "] " + text;
  const std::string entry = File::TagSource(source, commandLine);
  const bool ok = File::WriteEntry(path, entry);
  // The source is still read back and logged when the write failed.
  if (written) *written = ok;
  const std::string from = SourceOf(entry, commandLine);
  Log("Sent [" + entry + "] to [" + path + "]");
  Log(" SourceComputer = " + from);
  Log(" ToComputer = " + toComputer);
  Log(" Text = " + text);
  return from;
}

}  // namespace Internal

// The source the entry names is dropped; only the write's outcome reaches the caller.
bool SendCommand(const std::string& source, const std::string& toComputer,
                 const std::string& text) {
  bool written = false;
  Internal::Send(source, toComputer, text, &written);
  return written;
}

void RotateConsoleLog(bool keepPrevious) {
  File::ResetLog("Console_use.log", keepPrevious);
  Internal::state().logging = true;
}

void Record(const std::string& text) { Internal::Log(text); }

void RecordLockGiveUps() { File::RecordLockGiveUps(Record); }

void ReplyToLastSource(const std::string& text) {
  SendCommand(STATUS::GetLocalID(), Internal::state().lastSource, text);
}

std::string LastSource() { return Internal::state().lastSource; }

bool ConsoleLogging() { return Internal::state().logging; }

void ResetForTesting() { Internal::state() = Internal::State{}; }

}  // namespace IO

namespace Declarations {

// Local ID as both sender and target, so the line goes out as SENDTO to this computer.
void SendData(const std::string& data) {
  const std::string id = STATUS::GetLocalID();
  IO::SendCommand(id, id, "Data:" + data);
}

}  // namespace Declarations
