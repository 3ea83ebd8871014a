// A network drive of this machine for tests: a file server of its own on
// 127.0.0.1 with one export mounted twice through FUSE (tests/netfs/netfs.sh),
// so that two computers, A and B, each reach the drive over its own mount.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace Testing {

class NetworkDrive {
 public:
  // What Start found when it returned no drive.
  enum class Fault { None, Unavailable, Failed };

  // Sets up a drive of `kind` ("sftp" or "smb") in the new folder `folder`,
  // taken down when this process ends at the latest. Null when it could not:
  // *fault tells whether the machine lacks FUSE or a program (the caller
  // skips) or the setup failed, *why says it in words. `variables` are
  // given to the script (the mounts' options: OVK_SSHFS_OPTIONS,
  // OVK_SMBNETFS_OPTIONS).
  static std::unique_ptr<NetworkDrive> Start(
      const std::string& kind, const std::string& folder, Fault* fault,
      std::string* why,
      const std::map<std::string, std::string>& variables = {});
  // Unmounts both views and stops the server.
  ~NetworkDrive();
  NetworkDrive(const NetworkDrive&) = delete;
  NetworkDrive& operator=(const NetworkDrive&) = delete;

  std::string kind;
  std::string exported;  // the exported folder, the server's side
  std::string a, b;      // the two mounts' views of that folder

 private:
  explicit NetworkDrive(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
};

}  // namespace Testing
