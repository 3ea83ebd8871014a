// The console link: how this system talks to the console services of the
// cluster, and how an application takes the messages addressed to it.
//
// Every computer runs a console service that takes text commands from its
// input interface file, the file the location databank names under
// "OVKC PO Input". A command is one entry of that file (see file/file.h):
// the source line "SET SOURCE = " + the sending computer's ID, then the
// command line, one of
//   "DO " + text                     carried out by this computer's service
//   "SENDTO [" + computer + "] " + text
//                                    carried to the named computer's service
// The computer ID "0.0.0.0" (like "") stands for no particular computer.
//
// Log. "Console_use.log" in the program folder, written through
// File::WriteLog while console logging is on. RotateConsoleLog switches it on
// (the window does so first of all at start-up); nothing switches it off.
//
// No operation reports an error or throws: a step that fails is skipped and
// the next one is attempted. There is no retry and no acknowledgement;
// whether a command arrived shows only in its effect.
#pragma once

#include <string>

namespace IO {

// ---------------------------------------------------------------- sending

// Appends one command entry to the console service's input interface file,
// read afresh from the location databank on every call. A destination of
// "" or "0.0.0.0" (compared exactly) gives "DO " + text, any other one
// "SENDTO [" + toComputer + "] " + text, also the own ID. The source line
// names `source`; a source that is blank or "0.0.0.0" (blanks around it
// allowed) is replaced by STATUS::GetLocalID, in the entry and in the log.
// With console logging on, four records follow, whether or not the entry
// could be written:
//   "Sent [" + entry text + "] to [" + path + "]"   (two physical lines)
//   " SourceComputer = " + source
//   " ToComputer = " + toComputer
//   " Text = " + text
// False when the entry could not be written (recorded in "CFP_use.log").
bool SendCommand(const std::string& source, const std::string& toComputer,
                 const std::string& text);

// Resets "Console_use.log" of the program folder (keeps it as
// "Console_use.log.x", deleting an older one, or deletes it) and switches
// console logging on.
void RotateConsoleLog(bool keepPrevious);

// Appends a record to "Console_use.log" while console logging is on: the
// window's own notes beside its sends.
void Record(const std::string& text);

// Makes the lock waits this process gives up (a peer holds a queue or a
// databank past Platform::kLockWaitMilliseconds) records of
// "Console_use.log" while console logging is on, at most one a minute per
// file (File::RecordLockGiveUps). The window asks for it at start-up.
void RecordLockGiveUps();

// Sends a command to the computer of the last received message, with the
// local ID as source: SendCommand(GetLocalID(), LastSource(), text). Before
// any message has been received it goes out as a "DO " command.
void ReplyToLastSource(const std::string& text);

// --------------------------------------------------------------- receiving

// Takes the next message from the application's receiving file of the kind
// `appType` names:
//   0      location key appName + " interface", default file
//          program folder + "\" + trimmed appName + ".interface.POF"
//   1      appName + " outbox", default file ... + ".outbox.POF"
//   other  appName + " ", default file ... + "..POF"
// When the location databank names no file, the default is recorded there
// and "" is returned (the file is read from the next call on). A missing or
// empty file gives "" without logging and leaves LastSource alone.
// Otherwise the top entry is read and removed. An entry holding no
// "SET SOURCE" (any case) is returned as it stands, every line with its
// CR LF, and LastSource becomes "0.0.0.0"; any other entry is split by
// File::SplitSource, LastSource becoming its Source. A top entry without
// text lines is removed too, so the entries behind it are reached; it gives
// "". The echo request "!" (without blanks around it) is answered by itself
// with "User:!!" to LastSource and gives "". With console logging on, four
// records follow:
//   "Recieved [" + message + "]", " Source = " + LastSource,
//   " AppName = " + appName, " AppType = " + appType in decimal
std::string ReceiveMessage(const std::string& appName, int appType);

// The sender of the message received last: "" before the first one.
std::string LastSource();

// ------------------------------------------------------ control commands

// Sends a control command to this computer's console service ("DO ", with
// sourceComputer as source, or the local ID when it is blank or "0.0.0.0"):
//   1 "Shell: IP," + parameter      6 "Shell: Remove," + parameter
//   2 "Shell: Please synchronize"   7 "Shell: Status," + parameter
//   3 "Shell: Send ID"              8 "Shell: Return, " + appName +
//   4 "Shell: Send ID List"              ": Echo reply"
//   5 "Shell: ID," + parameter      9 "Shell: OVK Plug," + parameter
// Any other number sends an empty command (the command line is "DO ").
// With console logging on, five records follow (labels without a leading
// blank): "Converted control command; output = [" + command text + "]",
// "AppName = " + appName, "SourceComputer = " + the source written,
// "Command = " + command, "Parameter = " + parameter.
void ConvertControlCommand(const std::string& appName,
                           const std::string& sourceComputer, int command,
                           const std::string& parameter);

// -------------------------------------------------------- state and tests

bool ConsoleLogging();

// Forgets the module state (last source, log switch), as at process start;
// for tests.
void ResetForTesting();

}  // namespace IO

namespace Declarations {

// Sends "Data:" + data to this computer's console service by its ID:
// SendCommand(GetLocalID(), GetLocalID(), "Data:" + data), which is a
// "DO " command when no local ID is recorded.
void SendData(const std::string& data);

}  // namespace Declarations
