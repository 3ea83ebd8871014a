// The checks of this computer's own set-up: the drive map, the location
// databank, the STATUS databank.
#include <set>
#include <string>

#include "data/data.h"
#include "data/text.h"
#include "platform/platform.h"
#include "status/pulse_number.h"
#include "status/status.h"
#include "tools/ovk-console/service.h"
#include "tools/ovk-doctor/doctor.h"
#include "tools/ovk-doctor/probe.h"

namespace Doctor {
namespace {

// The databank's name, used both as the databank argument of each query and as the name of its own
// check.
const std::string Location = Data::LocationDatabank;

// Builds the ovk-db command a fix line suggests. For example, SetCommand(X, "Pulse", "1000") gives
// "ovk-db set 'X' 'Pulse' '1000'".
std::string SetCommand(const std::string& databank, const std::string& key,
                       const std::string& value) {
  return "ovk-db set '" + databank + "' '" + key + "' '" + value + "'";
}

// ------------------------------------------------------------- drive map

// Every drive letter a path of the location databank names, C: (which holds
// the location databank) first.
std::set<std::string> NamedDrives(const Computer& computer) {
  // The set keeps each letter once, so a drive named by several paths is checked only once, in
  // alphabetical order.
  std::set<std::string> drives{"C"};
  const long long lines = Data::NumberOfLines(Location);
  // Lines are numbered from 1 to NumberOfLines. Every line's value is looked at, not only the keys
  // in Keys, and values without a drive letter add nothing.
  for (long long n = 1; n <= lines; ++n) {
    const std::string drive =
        DriveOf(Text::Trim(Data::QueryByLineNumber(Location, n).Value));
    if (!drive.empty()) drives.insert(drive);
  }
  // The temporary and STATUS paths may come from defaults that are absent from the databank, so
  // their drives are added here.
  for (const std::string* path : {&computer.temp, &computer.status})
    if (!DriveOf(*path).empty()) drives.insert(DriveOf(*path));
  return drives;
}

void CheckDrive(const std::string& letter, Report* report) {
  const std::string check = "drive " + letter + ":";
  const std::string root = letter + ":\\";
  const std::string map = Platform::Current().Variable("OVK_DRIVES");
  // An empty host path for the root means OVK_DRIVES has no mapping for this letter.
  if (Platform::HostPath(root).empty()) {
    report->Fail(check,
                 "not mapped (OVK_DRIVES is \"" + map +
                     "\"), yet the location databank names it",
                 "add " + letter +
                     "=/host/folder to OVK_DRIVES, for the window and in "
                     "~/.config/ovk-report/console.env for the service");
  } else if (!Platform::Current().FolderExists(root)) {
    report->Fail(check, "mapped to " + Shown(root) + ", which is no folder",
                 letter == "C" ? "mkdir -p " + Shown(root)
                               : "mount the shared folder at " + Shown(root) +
                                     " (README: \"Joining a real cluster\")");
  } else {
    report->Ok(check, Shown(root));
  }
}

// ------------------------------------------------------ location databank

enum class Kind { File, Folder };

// A key of the location databank that the programs read, and what they do
// when it is missing.
struct Key {
  const char* name;
  Kind kind;
  const char* example;  // for the fix line; <ID> stands for the local ID
};

// CheckSetup checks these in this order. A Folder key's path must itself be a usable folder, while
// a File key is judged by the folder it lies in.
const Key Keys[] = {
    {"Temporary path", Kind::Folder, "C:\\Temp"},
    {"STATUS", Kind::File, "C:\\OVK\\STATUS"},
    {"Report settings", Kind::File, "C:\\OVK\\Report.cfg"},
    {"OVKC Data variables", Kind::File, "C:\\OVK\\Variables.dat"},
    {"OVKC Cluster Nodes", Kind::Folder, "S:\\Nodes"},
    {"OVKC PO Input", Kind::File, "S:\\Queues\\<ID>.POF"},
};

// What the programs use when the key is missing; "" when they cannot do
// without it.
std::string DefaultOf(const Key& key, const Computer& computer) {
  // Only three keys have a default. A missing "Temporary path", for instance, yields
  // computer.temp, which ReadComputer has already filled from the fallback.
  const std::string name = key.name;
  if (name == "Temporary path") return computer.temp;
  if (name == "STATUS") return computer.status;
  if (name == "Report settings")
    return Platform::ProgramFolder() + "\\Report.cfg";
  return "";
}

// Why the folder a key's path lies in cannot take the programs' files, or ""
// when it can.
std::string FolderFault(const std::string& folder) {
  // The tests run in this order: mapped, then existing, then writable through a probe file. Each
  // later test assumes the earlier ones passed.
  if (Platform::HostPath(folder).empty())
    return "lies on drive " + DriveOf(folder) + ":, which is not mapped";
  if (!Platform::Current().FolderExists(folder))
    return "lies in " + Shown(folder) + ", which is no folder";
  Platform::FileSignature probe;
  if (!Probe(folder, &probe))
    return "lies in " + Shown(folder) + ", which this user cannot write";
  return "";
}

std::string FolderFix(const std::string& folder) {
  // These tests repeat FolderFault's in the same order, so each fault gets its matching fix.
  if (Platform::HostPath(folder).empty()) return "map its drive in OVK_DRIVES";
  if (!Platform::Current().FolderExists(folder))
    return "mkdir -p '" + Shown(folder) + "'";
  return "give this user write access to " + Shown(folder) +
         " (chmod u+w, or mount it read-write)";
}

void CheckKey(const Key& key, const Computer& computer, Report* report) {
  const std::string check = std::string("FileLoc ") + key.name;
  const std::string value = Text::Trim(Data::Query(Location, key.name));
  std::string example = key.example;
  // The first "<ID>" becomes the local ID so the fix can be pasted as it stands. With ID "A1", it
  // gives "S:\Queues\A1.POF". It stays literal when no ID is set.
  if (const size_t at = example.find("<ID>"); at != std::string::npos)
    example.replace(at, 4, computer.id.empty() ? "<ID>" : computer.id);
  const std::string fix = SetCommand(Location, key.name, example);
  // A configured value wins over the default. The check fails as missing only when both are empty.
  std::string path = value.empty() ? DefaultOf(key, computer) : value;
  if (path.empty()) {
    report->Fail(check, "missing from " + Location, fix);
    return;
  }
  // File paths are resolved through Data::ResolveDatabankPath before their folder is taken. Folder
  // paths are used as written.
  if (key.kind == Kind::File) path = Data::ResolveDatabankPath(path);
  const std::string folder = key.kind == Kind::Folder ? path : FolderOf(path);
  const std::string said =
      value.empty() ? "not set; the programs use " + path : path;
  if (const std::string fault = FolderFault(folder); !fault.empty()) {
    report->Fail(check, said + ": " + fault,
                 value.empty() ? fix : FolderFix(folder));
    return;
  }
  report->Ok(check, said + " (" + Shown(path) + ")");
}

// The input file and the cluster-nodes folder are what the other computers
// reach: the other services send only to an input on the drive of the
// cluster-nodes folder, and the nodes must lie on a drive they share.
void CheckSharing(const Computer& computer, Report* report) {
  // Nothing is reported when either path is unset, since the key checks already cover that.
  if (computer.input.empty() || computer.nodes.empty()) return;
  const std::string nodes = DriveOf(computer.nodes);
  // Cluster-nodes on C:, or on a path with no drive letter, only warns.
  if (nodes == "C" || nodes.empty())
    report->Warn("shared folders",
                 "the cluster-nodes folder " + computer.nodes +
                     " lies on this computer's own drive, which the other "
                     "computers do not reach",
                 SetCommand(Location, "OVKC Cluster Nodes", "S:\\Nodes") +
                     " (S: being the shared drive)");
  else if (DriveOf(Data::ResolveDatabankPath(computer.input)) != nodes)
    report->Fail("shared folders",
                 "the input " + computer.input + " lies outside drive " +
                     nodes +
                     ": of the cluster-nodes folder: the other services will "
                     "not send to it",
                 SetCommand(Location, "OVKC PO Input",
                            nodes + ":\\Queues\\" + computer.id + ".POF"));
  else
    report->Ok("shared folders",
               "the input and the cluster-nodes folder lie on " + nodes + ":");
}

// --------------------------------------------------------- STATUS databank

void CheckStatusDatabank(const Computer& computer, Report* report) {
  // A negative length is taken to mean the file is missing.
  const long long length = Platform::Current().FileLength(computer.status);
  const std::string where =
      computer.status + " (" + Shown(computer.status) + ")";
  if (length < 0)
    report->Fail(
        "STATUS databank", "missing: " + where,
        SetCommand(computer.status, "Local ID", "<this computer's ID>"));
  else if (length > STATUS::GuardThreshold)
    report->Warn("STATUS databank",
                 where + " holds " + std::to_string(length) +
                     " bytes, over the size guard of " +
                     std::to_string(STATUS::GuardThreshold) +
                     ": the window waits for the repair program at start-up",
                 "ovk-status-repair (it shrinks the databank)");
  else
    report->Ok("STATUS databank",
               where + ", " + std::to_string(length) + " bytes (guard " +
                   std::to_string(STATUS::GuardThreshold) + ")");
}

void CheckLocalId(const Computer& computer, Report* report) {
  const std::string fix =
      SetCommand(computer.status, "Local ID", "<this computer's ID>");
  std::string refusal = Console::RefusalOf(computer.id);
  if (refusal.empty() && computer.id == "0.0.0.0")
    refusal = "it stands for no particular computer";
  // A blank ID is tested first, so it gets the "not set" message rather than a refusal reason.
  if (Text::Trim(computer.id).empty())
    report->Fail("local ID", "\"Local ID\" is not set in " + computer.status,
                 fix);
  else if (!refusal.empty())
    report->Fail("local ID",
                 "[" + computer.id + "] cannot name a computer: " + refusal,
                 fix);
  else
    report->Ok("local ID", computer.id);
}

void CheckPulse(const Computer& computer, Report* report) {
  const std::string text = Data::Query(computer.status, "Pulse");
  // A number of 0 is taken as text that reads as no number. The rounded value decides whether the
  // interval is usable.
  const double number = STATUS::Internal::ReadPulseNumber(text);
  const int pulse = STATUS::Internal::RoundPulse(number);
  const std::string fix = SetCommand(computer.status, "Pulse", "1000");
  // The cases are taken in order: empty text is OK because the window sets its default; a number
  // of 0 warns; then a rounded pulse of zero or below warns. Only what is left is reported in ms.
  if (text.empty())
    report->Ok("pulse", "not set; the window sets 1000 ms");
  else if (number == 0)
    report->Warn("pulse",
                 "\"" + text +
                     "\" reads as no number; the window replaces it "
                     "with 1000 ms",
                 fix);
  else if (pulse <= 0)
    report->Warn("pulse",
                 "\"" + text +
                     "\" is no positive interval for the window's "
                     "reader timer",
                 fix);
  else
    report->Ok("pulse", std::to_string(pulse) + " ms");
}

}  // namespace

// The location databank keys the checks use are read once. The temp folder falls back to
// Data::FallbackTempFolder, and STATUS falls back to temp plus "\STATUS", so "C:\Temp" gives
// "C:\Temp\STATUS". The local ID is read from that STATUS databank untrimmed.
Computer ReadComputer() {
  Computer computer;
  computer.input = Text::Trim(Data::Query(Location, "OVKC PO Input"));
  computer.variables = Text::Trim(Data::Query(Location, "OVKC Data variables"));
  computer.nodes = Text::Trim(Data::Query(Location, "OVKC Cluster Nodes"));
  computer.temp = Text::Trim(Data::Query(Location, "Temporary path"));
  if (computer.temp.empty()) computer.temp = Data::FallbackTempFolder();
  // As STATUS::FindStatusDatabank finds it, without recording the default.
  computer.status = Text::Trim(Data::Query(Location, "STATUS"));
  if (computer.status.empty()) computer.status = computer.temp + "\\STATUS";
  computer.id = Data::Query(computer.status, "Local ID");
  return computer;
}

void CheckSetup(const Computer& computer, Report* report) {
  // Results appear in the report in the order of these calls: drives, the location databank, its
  // keys, sharing, then the STATUS databank, local ID and pulse.
  for (const std::string& letter : NamedDrives(computer))
    CheckDrive(letter, report);
  // The databank's own presence is reported separately. The key checks still run after a failure
  // here and fall back to defaults.
  if (!Platform::Current().FileExists(Location, nullptr))
    report->Fail(Location, "missing (" + Shown(Location) + ")",
                 "write it with ovk-db, as the README's \"Joining a real "
                 "cluster\" shows");
  else
    report->Ok(Location, Shown(Location));
  for (const Key& key : Keys) CheckKey(key, computer, report);
  CheckSharing(computer, report);
  CheckStatusDatabank(computer, report);
  CheckLocalId(computer, report);
  CheckPulse(computer, report);
}

}  // namespace Doctor
