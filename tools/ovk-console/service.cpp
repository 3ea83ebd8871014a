#include "tools/ovk-console/service.h"

#include <cstdio>
#include <string_view>

#include "data/data.h"
#include "data/text.h"
#include "file/file.h"
#include "io/io.h"
#include "io/liveness.h"
#include "platform/platform.h"
#include "status/status.h"

namespace Console {

namespace {

const char* const NoComputer = "0.0.0.0";

// The longest name a node file can have.
constexpr size_t MaxNameBytes = 255;

// When this service last wrote into another computer's input (monotonic
// nanoseconds), -1 before the first.
long long LastForwardNanos = -1;

bool HoldsControlCharacter(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

std::string_view WithoutLeadingBlanks(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view()
                                         : text.substr(start);
}

// Passes over leading blanks, then takes `word` (any case) from the front of
// `text`. False when the text does not begin so.
bool TakeWord(std::string_view& text, std::string_view word) {
  const std::string_view rest = WithoutLeadingBlanks(text);
  if (!Text::EqualsIgnoringCase(rest.substr(0, word.size()), word))
    return false;
  text = rest.substr(word.size());
  return true;
}

bool IsLive(const std::string& node) {
  return Text::UpperCase(Text::Trim(Data::Query(node, "INTERNAL FLAG"))) ==
         "EXISTS!";
}

// "Shell: return, " + command
bool IsReturn(std::string_view text, std::string* command) {
  if (!TakeWord(text, "Shell:") || !TakeWord(text, "return") ||
      !TakeWord(text, ","))
    return false;
  *command = WithoutLeadingBlanks(text);
  return true;
}

// "data: set," + variable + "," + value
bool IsDataSet(std::string_view text, std::string* variable,
               std::string* value) {
  if (!TakeWord(text, "data:") || !TakeWord(text, "set") ||
      !TakeWord(text, ","))
    return false;
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  *variable = text.substr(0, comma);
  *value = text.substr(comma + 1);
  return true;
}

// Why the service must not append to the queue at `path`, or "" when it
// may: a queue that a flood has filled takes no more from this service.
std::string RefusalOfQueue(const std::string& path) {
  const long long length =
      Platform::Current().FileLength(File::ResolvePath(path));
  if (length < QueueLimit) return "";
  return "it holds " + std::to_string(length) + " bytes, the most is " +
         std::to_string(QueueLimit);
}

// Why the service must not append to `path`, or "" when it may: anything
// but a regular file (or none yet) at a peer's input is refused. The opening
// itself follows no link and takes no special file either; this check names
// the reason in the log.
std::string RefusalOfKind(const std::string& path) {
  switch (Platform::Current().KindOf(File::ResolvePath(path))) {
    case Platform::Kind::Link:
      return "is a symbolic link";
    case Platform::Kind::Folder:
      return "is a folder";
    case Platform::Kind::Other:
      return "is a special file (FIFO, socket or device)";
    default:
      return "";
  }
}

// Why `answer` must not go back, or "" when it may. An answer that is itself
// a return would be answered again, by the source or by this computer, and
// so on without end; a single step of that is never needed.
std::string RefusalOfAnswer(const std::string& answer) {
  std::string command;
  if (IsReturn(answer, &command)) return "an answer must not ask for another";
  return RefusalOfText(answer);
}

// Why the service must not append to `input`, named by a node file, or ""
// when it may. Anyone on the cluster can write a node file, so it may name
// only a file on the drive of the cluster-nodes folder, where its writer
// could have written as well; never one of this computer's own files.
std::string RefusalOfInput(const Setup& setup, const std::string& input) {
  if (Text::Trim(input).empty()) return "is empty";
  const std::string nodes = File::ResolvePath(setup.nodes);
  const bool sameDrive =
      input.size() > 2 && input[1] == ':' && nodes.size() > 1 &&
      nodes[1] == ':' &&
      Text::EqualsIgnoringCase(input.substr(0, 2), nodes.substr(0, 2));
  if (!sameDrive) return "lies outside the drive of " + setup.nodes;
  if (input.find("..") != std::string::npos) return "holds \"..\"";
  // A folder on the way may be a link a peer planted.
  if (!Platform::LiesWithin(input, nodes.substr(0, 2) + "\\"))
    return "lies outside the drive of " + setup.nodes +
           " once its links are followed";
  return "";
}

// Appends "DO " + text, from `source`, to the input file of computer `to`.
// False, with a log line, when it was not appended.
bool Forward(const Setup& setup, const std::string& source,
             const std::string& to, const std::string& text) {
  if (std::string refusal = RefusalOf(source); !refusal.empty()) {
    Log("Refused to forward to [" + to + "] for the source [" + Shown(source) +
        "]: " + refusal);
    return false;
  }
  if (std::string refusal = RefusalOfText(text); !refusal.empty()) {
    Log("Refused to forward to [" + to + "] from [" + source + "]: [" +
        Shown(text) + "]: " + refusal);
    return false;
  }
  const std::string node = NodeFile(setup, to);
  if (!IsLive(node)) {
    Log("Dropped command for unknown or stopped computer [" + to + "] from [" +
        source + "]: [" + Shown(text) + "]");
    return false;
  }
  const std::string input = Data::Query(node, "PO Input");
  std::string refusal = RefusalOfInput(setup, input);
  if (refusal.empty()) refusal = RefusalOfKind(input);
  if (refusal.empty()) refusal = RefusalOfQueue(input);
  if (!refusal.empty()) {
    Log("Dropped command for computer [" + to + "] from [" + source +
        "]: its input [" + Shown(input) + "] " + refusal);
    return false;
  }
  if (!File::WriteEntry(input, File::TagSource(source, "DO " + text))) {
    Log("Could not forward to [" + to + "] from [" + source + "]: its input [" +
        Shown(input) + "] could not be written: [" + Shown(text) + "]");
    return false;
  }
  LastForwardNanos = Platform::Current().MonotonicNanos();
  Log("Forwarded to [" + to + "] from [" + source + "]: [" + Shown(text) + "]");
  return true;
}

void CarryReturn(const Setup& setup, const std::string& source,
                 const std::string& command) {
  if (const std::string refusal = RefusalOf(source); !refusal.empty()) {
    Log("Refused to return [" + Shown(command) + "] to [" + Shown(source) +
        "]: " + refusal);
    return;
  }
  const std::string answer = SubstituteData(command, setup.variables);
  const bool here = Text::EqualsIgnoringCase(source, setup.id);
  std::string refusal = RefusalOfAnswer(answer);
  if (refusal.empty() && here) refusal = RefusalOfQueue(setup.input);
  if (!refusal.empty()) {
    Log("Refused to return [" + Shown(answer) + "] to [" + source +
        "]: " + refusal);
    return;
  }
  if (here) {
    if (!IO::SendCommand(setup.id, source, answer)) {
      Log("Could not return to [" + source + "]: its own input [" +
          Shown(setup.input) + "] could not be written: [" + Shown(answer) +
          "]");
      return;
    }
  } else if (!Forward(setup, setup.id, source, answer)) {
    // Straight to the other computer's input: through this one's own, as a
    // SENDTO, the answer cost a second take of the queue, every step of it
    // a round trip to the file server on a network mount. Why it did not
    // go is logged.
    return;
  }
  Log("Returned to [" + source + "]: [" + Shown(answer) + "]");
}

void CarryDataSet(const Setup& setup, const std::string& source,
                  const std::string& variable, const std::string& value) {
  if (Text::Trim(variable).empty()) {
    Log("Dropped data set without variable from [" + source + "]");
    return;
  }
  Data::Set(setup.variables, variable, value);
  Log("Set [" + Text::Trim(variable) + "] from [" + source + "]");
}

// Carries out "DO " + text for the computer `source`.
void CarryDo(const Setup& setup, const std::string& source,
             const std::string& text) {
  std::string command, variable, value;
  if (IsReturn(text, &command))
    CarryReturn(setup, source, command);
  else if (IsDataSet(text, &variable, &value))
    CarryDataSet(setup, source, variable, value);
  else
    Log("Dropped unknown command from [" + source + "]: [" + Shown(text) + "]");
}

// "SENDTO [" + to + "] " + text
void CarrySendTo(const Setup& setup, const std::string& source,
                 std::string_view rest) {
  const size_t close = rest.find(']');
  if (close == std::string_view::npos) {
    Log("Dropped SENDTO without \"]\" from [" + source + "]");
    return;
  }
  const std::string to(rest.substr(0, close));
  std::string_view text = rest.substr(close + 1);
  if (text.starts_with(' ')) text.remove_prefix(1);
  if (const std::string refusal = RefusalOf(to); !refusal.empty()) {
    Log("Refused computer ID [" + Shown(to) + "] from [" + Shown(source) +
        "]: " + refusal);
    return;
  }
  if (Text::EqualsIgnoringCase(to, setup.id))
    CarryDo(setup, source, std::string(text));
  else
    Forward(setup, source, to, std::string(text));
}

struct Sourced {
  std::string source, command;
};

// The sender and the command of an entry. An entry without a source line,
// or whose source names no computer, comes from this computer: the first
// service to see an entry is the one of the computer that wrote it. (Decided
// here rather than by File::SplitSource and File::TagSource, which would ask
// the STATUS client and so pass its size guard.)
Sourced SplitEntry(const Setup& setup, const std::string& entry) {
  Sourced split{setup.id, File::TrimEntryText(entry)};
  if (Text::UpperCase(std::string_view(entry).substr(0, 10)) == "SET SOURCE") {
    const File::SourcedMessage message = File::SplitSource(entry);
    split.command = File::TrimEntryText(message.Message);
    if (!Text::Trim(message.Source).empty() && message.Source != NoComputer)
      split.source = message.Source;
  }
  return split;
}

}  // namespace

Setup ReadSetup() {
  Setup setup;
  setup.input = Data::Query(Data::LocationDatabank, "OVKC PO Input");
  setup.variables = Data::Query(Data::LocationDatabank, "OVKC Data variables");
  setup.nodes = Data::Query(Data::LocationDatabank, "OVKC Cluster Nodes");
  // Found without the size guard, which may start the repair program: the
  // service starts no program.
  setup.id = Data::Query(STATUS::FindStatusDatabank(), "Local ID");
  return setup;
}

std::string SetupFault(const Setup& setup) {
  const std::pair<const std::string*, const char*> required[] = {
      {&setup.input, "OVKC PO Input"},
      {&setup.variables, "OVKC Data variables"},
      {&setup.nodes, "OVKC Cluster Nodes"}};
  for (const auto& [value, key] : required)
    if (Text::Trim(*value).empty())
      return std::string("the location databank ") + Data::LocationDatabank +
             " has no entry \"" + key + "\"";
  std::string refusal = RefusalOf(setup.id);
  if (refusal.empty() && setup.id == NoComputer)
    refusal = "it stands for no particular computer";
  if (!refusal.empty())
    return "the local ID [" + setup.id + "] of the STATUS databank " +
           STATUS::FindStatusDatabank() + " cannot name a computer: " + refusal;
  return "";
}

std::string RefusalOf(const std::string& id) {
  if (Text::Trim(id).empty()) return "it is empty";
  if (id.size() > MaxNameBytes) return "it is longer than a file name may be";
  if (id.find_first_of("\\/") != std::string::npos)
    return "it holds a path separator";
  if (id.find(':') != std::string::npos) return "it holds a drive colon";
  if (id.find("..") != std::string::npos) return "it holds \"..\"";
  if (id.find(']') != std::string::npos || HoldsControlCharacter(id))
    return "it holds \"]\" or a control character";
  return "";
}

std::string RefusalOfText(const std::string& text) {
  if (text.size() > EntryLimit)
    return "it is longer than " + std::to_string(EntryLimit) + " bytes";
  if (text.find('\0') != std::string::npos) return "it holds a NUL byte";
  // Split at CR and at LF alone: some readers of the cluster end a line at
  // either.
  for (size_t start = 0; start <= text.size();) {
    if (std::string_view(text).substr(start).starts_with("---"))
      return "a line of it would begin a new entry";
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

std::string Shown(const std::string& text) {
  if (text.size() <= LogTextLimit) return text;
  return text.substr(0, LogTextLimit) + "... (" + std::to_string(text.size()) +
         " bytes)";
}

std::string NodeFile(const Setup& setup, const std::string& id) {
  return setup.nodes + "\\" + id;
}

bool ClearPath(const std::string& path) {
  Platform::Env& env = Platform::Current();
  const Platform::Kind kind = env.KindOf(path);
  if (kind == Platform::Kind::Missing || kind == Platform::Kind::File)
    return true;
  if (kind == Platform::Kind::Folder) return false;
  const bool removed = env.DeleteFile(path);
  Log(std::string(removed ? "Removed " : "Could not remove ") +
      (kind == Platform::Kind::Link ? "a link" : "a special file") +
      " in place of " + path + " (only a regular file is used there)");
  return removed;
}

void KeepToSharedDrive(const Setup& setup) {
  const std::string nodes = File::ResolvePath(setup.nodes);
  if (nodes.size() > 1 && nodes[1] == ':' &&
      Text::UpperCase(nodes.substr(0, 1)) != "C")
    Platform::OpenBeneathDrive(nodes[0]);
}

void Announce(const Setup& setup) {
  const std::string node = NodeFile(setup, setup.id);
  ClearPath(node);
  Data::EnsureDatabank(node);
  Data::Set(node, "Unreal delete", "YES");
  Data::Set(node, "PO Input", setup.input);
  // For a checker on this computer (ovk-doctor): which process serves it.
  Data::Set(node, "Host", Platform::HostName());
  Data::Set(node, "Process ID", std::to_string(Platform::ProcessId()));
  // Unchanged values leave the file as it was: its time must be now all the
  // same, or a start after a crash would keep a stale announcement.
  Platform::Current().TouchFile(node);
  if (const std::string refusal = RefusalOfInput(setup, setup.input);
      !refusal.empty())
    Log("The other computers will not send to the input [" + setup.input +
        "]: it " + refusal);
  if (IsLive(node))
    Log("Announced computer [" + setup.id + "] in " + node);
  else
    Log("Could not announce computer [" + setup.id + "] in " + node +
        ": the other computers will not send to it");
}

void Refresh(const Setup& setup) {
  const std::string node = NodeFile(setup, setup.id);
  if (Platform::Current().KindOf(node) == Platform::Kind::File &&
      IsLive(node) && Data::Query(node, "PO Input") == setup.input &&
      Platform::Current().TouchFile(node))
    return;
  Log("The node file " + node + " no longer announced computer [" + setup.id +
      "]; announcing it again");
  Announce(setup);
}

void Withdraw(const Setup& setup) {
  const std::string node = NodeFile(setup, setup.id);
  ClearPath(node);
  Data::DeleteDatabank(node);
  if (Platform::Current().KindOf(node) == Platform::Kind::Missing ||
      Text::UpperCase(Text::Trim(Data::Query(node, "INTERNAL FLAG"))) ==
          "DELETED!")
    Log("Withdrew computer [" + setup.id + "] from " + node);
  else
    Log("Could not mark " + node +
        " DELETED!; without refreshes it shows this computer as dead within " +
        std::to_string(Declarations::kNodeStaleSeconds) + " s");
}

std::string InputFolder(const Setup& setup) {
  const std::string path = File::ResolvePath(setup.input);
  const size_t separator = path.rfind('\\');
  return separator == std::string::npos ? Platform::ProgramFolder()
                                        : path.substr(0, separator);
}

Step CarryEntries(const Setup& setup, File::QueueDrain& drain) {
  if (!ClearPath(File::ResolvePath(setup.input))) return Step::Stuck;
  const auto carry = [&](const std::string& entry) {
    CarryEntry(setup, entry);
  };
  switch (drain.Run(carry)) {
    case File::QueueDrain::Result::Idle:
      return Step::Idle;
    case File::QueueDrain::Result::Carried:
      return Step::Carried;
    case File::QueueDrain::Result::Stuck:
      break;
  }
  // A link or special file at the batch's name keeps the queue from being
  // taken; removed, the next look takes it. Looked at only then: on a
  // network mount each look at the missing name lists the folder.
  ClearPath(TakenFile(setup));
  return Step::Stuck;
}

int PollWait(const Setup& setup, long long nowNanos) {
  const bool answerDue =
      LastForwardNanos >= 0 &&
      nowNanos - LastForwardNanos < BriskForMilliseconds * 1'000'000LL;
  if (!answerDue) return PollMilliseconds;
  // Elsewhere the answer's write wakes the service by its notification.
  return Platform::FolderMount(File::ResolvePath(setup.input)).network
             ? BriskPollMilliseconds
             : PollMilliseconds;
}

std::string TakenFile(const Setup& setup) {
  return File::ResolvePath(setup.input) + ".taken";
}

void CarryTakenEntries(const Setup& setup, File::QueueDrain& drain) {
  if (!ClearPath(TakenFile(setup)) || !drain.HasBatch()) return;
  Log("Carrying out the entries taken off " + setup.input +
      " before the last stop");
  CarryEntries(setup, drain);
}

void CarryEntry(const Setup& setup, const std::string& entry) {
  if (entry.size() > EntryLimit) {
    Log("Dropped an entry of " + std::to_string(entry.size()) +
        " bytes, longer than " + std::to_string(EntryLimit) + ": [" +
        Shown(entry) + "]");
    return;
  }
  const Sourced message = SplitEntry(setup, entry);
  const std::string& command = message.command;
  std::string_view rest = command;
  if (TakeWord(rest, "SENDTO") && TakeWord(rest, "[")) {
    CarrySendTo(setup, message.source, rest);
    return;
  }
  rest = command;
  if (TakeWord(rest, "DO") && rest.starts_with(' ')) {
    CarryDo(setup, message.source, std::string(rest.substr(1)));
    return;
  }
  Log("Dropped entry without DO or SENDTO from [" + message.source + "]: [" +
      Shown(command) + "]");
}

std::string SubstituteData(const std::string& command,
                           const std::string& variables) {
  static const std::string open = "(DATA:";
  const std::string upper = Text::UpperCase(command);
  std::string result;
  size_t at = 0;
  // A result past the limit is refused whole, so it need not be finished.
  while (result.size() <= EntryLimit) {
    const size_t start = upper.find(open, at);
    if (start == std::string::npos) break;
    const size_t close = command.find(')', start + open.size());
    if (close == std::string::npos) break;
    result.append(command, at, start - at);
    result += Data::Query(
        variables,
        command.substr(start + open.size(), close - start - open.size()));
    at = close + 1;
  }
  result.append(command, at);
  return result;
}

void LogLockGiveUps() { File::RecordLockGiveUps(Log); }

void Log(const std::string& text) {
  File::WriteLog(LogName, text);
  // systemd sets JOURNAL_STREAM when the standard error goes to the journal,
  // which stamps each line itself.
  static const bool toJournal =
      !Platform::Current().Variable("JOURNAL_STREAM").empty();
  if (toJournal) std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace Console
