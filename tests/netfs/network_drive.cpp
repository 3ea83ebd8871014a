/*
 * Starts a drive by running the netfs script with "up", maps its exit status to a Fault, and reads
 * the export and both mount paths from the script's "NAME=value" output; the destructor runs
 * "down" on the same folder.
 */
#include "tests/netfs/network_drive.h"

#include <unistd.h>

#include <sstream>

#include "tests/support/process.h"

namespace Testing {
namespace {

// The value of `name` in the script's "NAME=value" lines, "" when missing.
std::string ValueOf(const std::string& lines, const std::string& name) {
  std::istringstream in(lines);
  // The first line that starts with "name=" wins, so "NETFS_A=/m/a" gives "/m/a".
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
  return "";
}

}  // namespace

std::unique_ptr<NetworkDrive> NetworkDrive::Start(
    const std::string& kind, const std::string& folder, Fault* fault,
    std::string* why, const std::map<std::string, std::string>& variables) {
  const Outcome up = RunProgram({OVK_NETFS_SCRIPT, "up", kind, folder,
                                 "--owner", std::to_string(getpid())},
                                folder + ".up", variables, 120);
  *why = up.err;
  *fault = up.status == 0    ? Fault::None
           : up.status == 77 ? Fault::Unavailable
                             : Fault::Failed;
  // No object exists after a failed setup, so the destructor's "down" never runs for it.
  if (up.status != 0) return nullptr;
  std::unique_ptr<NetworkDrive> drive(new NetworkDrive(folder));
  drive->kind = kind;
  // A name the script did not print leaves its field empty.
  drive->exported = ValueOf(up.out, "NETFS_EXPORT");
  drive->a = ValueOf(up.out, "NETFS_A");
  drive->b = ValueOf(up.out, "NETFS_B");
  return drive;
}

NetworkDrive::~NetworkDrive() {
  // The result of "down" is discarded.
  RunProgram({OVK_NETFS_SCRIPT, "down", folder_}, folder_ + ".down", {}, 120);
}

}  // namespace Testing
