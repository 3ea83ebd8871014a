// The checks of the shared drive: its file system, the mount options that
// matter to the store and the queues, and the free space.
#include <string>

#include "platform/platform.h"
#include "tools/ovk-doctor/doctor.h"
#include "tools/ovk-doctor/probe.h"

namespace Doctor {
namespace {

// Below this a rewrite, which writes a whole copy of a databank beside it,
// or a log may fail; below the warning mark the drive is nearly full.
constexpr long long FailBytes = 1LL << 20;
constexpr long long WarnBytes = 100LL << 20;

// The kernel clients' options that make a read see another computer's write
// at once instead of a cached length; FUSE clients keep theirs out of the
// mount table.
struct CacheRule {
  const char* typePrefix;
  const char* options[2];  // any of them will do
  const char* recipe;
};
const CacheRule CacheRules[] = {
    {"nfs", {"noac", "actimeo=0"}, "mount -t nfs -o actimeo=0 SERVER:/EXPORT"},
    {"cifs",
     {"actimeo=0", "cache=none"},
     "mount -t cifs -o actimeo=0 //SERVER/SHARE"},
    {"smb3",
     {"actimeo=0", "cache=none"},
     "mount -t smb3 -o actimeo=0 //SERVER/SHARE"},
};

const CacheRule* CacheRuleOf(const Platform::MountInfo& mount) {
  for (const CacheRule& rule : CacheRules)
    if (mount.type.starts_with(rule.typePrefix)) return &rule;
  return nullptr;
}

bool HasAnyOption(const Platform::MountInfo& mount, const CacheRule& rule) {
  for (const char* option : rule.options)
    if (mount.HasOption(option)) return true;
  return false;
}

void CheckMount(const Computer& computer, Report* report) {
  Platform::MountInfo mount;
  if (!Platform::MountOf(computer.nodes, &mount)) {
    report->Warn("shared drive",
                 "the file system of " + computer.nodes + " cannot be told",
                 "see that " + Shown(computer.nodes) + " is mounted");
    return;
  }
  JudgeMount(mount, computer, report);
}

void CheckFreeSpace(const std::string& drive, Report* report) {
  const std::string check = "free space " + drive + ":";
  long long bytes = 0;
  if (!Platform::FreeSpace(drive + ":\\", &bytes)) {
    report->Warn(check, "cannot be told",
                 "see that " + Shown(drive + ":\\") + " is mounted");
    return;
  }
  const std::string said =
      std::to_string(bytes >> 20) + " MiB free on " + Shown(drive + ":\\");
  const std::string fix = "make room on " + Shown(drive + ":\\");
  if (bytes < FailBytes)
    report->Fail(check, said + ": rewrites of the databanks will fail", fix);
  else if (bytes < WarnBytes)
    report->Warn(check, said + ": nearly full", fix);
  else
    report->Ok(check, said);
}

}  // namespace

void JudgeMount(const Platform::MountInfo& mount, const Computer& computer,
                Report* report) {
  const std::string check = "shared drive";
  const std::string what =
      mount.type + " from " + mount.source + " on " + mount.mountPoint;
  if (!mount.network) {
    report->Ok(check, what + ", a local file system");
    return;
  }
  const CacheRule* rule = CacheRuleOf(mount);
  if (rule && !HasAnyOption(mount, *rule)) {
    report->Warn(
        check,
        what +
            " caches file attributes: another computer's write "
            "may show late. Mount it with " +
            rule->options[0] + " or " + rule->options[1],
        std::string(rule->recipe) + " (README: \"Joining a real cluster\")");
    return;
  }
  if (mount.localLocksOnly &&
      DriveOf(computer.temp) != DriveOf(computer.nodes)) {
    report->Warn(check,
                 what +
                     ": locks taken here do not reach the other "
                     "computers, and the temporary folder " +
                     computer.temp +
                     ", whose swap files lock the rewrites across computers, "
                     "is not on the shared drive",
                 "ovk-db set 'C:\\FileLoc' 'Temporary path' '" +
                     DriveOf(computer.nodes) + ":\\Temp'");
    return;
  }
  report->Ok(check, what +
                        ", a network file system; the services poll for "
                        "the other computers' changes");
}

void CheckSharedDrive(const Computer& computer, Report* report) {
  if (computer.nodes.empty() || DriveOf(computer.nodes).empty()) {
    report->Fail("shared drive",
                 "not checked: the location databank names no cluster-nodes "
                 "folder on a drive",
                 "fix \"FileLoc OVKC Cluster Nodes\" first");
    return;
  }
  CheckMount(computer, report);
  CheckFreeSpace(DriveOf(computer.nodes), report);
  if (DriveOf(computer.nodes) != "C") CheckFreeSpace("C", report);
}

}  // namespace Doctor
