// What the doctor says of the mount that holds the shared drive: the mounts
// of the kernel's network clients cannot be made on this machine, so their
// mount-table entries are given as MountOf reads them.
#include <gtest/gtest.h>

#include <string>

#include "tools/ovk-doctor/doctor.h"

namespace {

struct Mount {
  const char* name;
  const char* type;
  const char* options;
  bool network, localLocksOnly;
  const char* temporary;  // the computer's temporary folder
  const char* status;
  const char* said;  // a part of the detail, or of the fix when not OK
};

// NFS or SMB with the attribute cache on warns, and so does a mount whose locks stay local while
// the temporary folder lies off S:; the same lock setup with the temporary folder on S: is OK.
const Mount Mounts[] = {
    {"LocalDisk", "ext4", "rw,relatime", false, false, "C:\\Temp", "OK",
     "a local file system"},
    {"NfsWithTheAttributeCache", "nfs4", "rw,vers=4.2,hard", true, false,
     "S:\\Temp", "WARN", "Mount it with noac or actimeo=0"},
    {"NfsWithoutIt", "nfs4", "rw,vers=4.2,actimeo=0", true, false, "S:\\Temp",
     "OK", "a network file system"},
    {"SmbWithTheAttributeCache", "cifs", "rw,cache=strict", true, false,
     "S:\\Temp", "WARN", "mount -t cifs -o actimeo=0"},
    {"SmbWithoutIt", "cifs", "rw,cache=none", true, false, "S:\\Temp", "OK",
     "a network file system"},
    {"SmbWithLocalLocksAndTemporaryFolderOnC", "cifs", "rw,actimeo=0,nobrl",
     true, true, "C:\\Temp", "WARN", "'Temporary path' 'S:\\Temp'"},
    {"SshfsWithTemporaryFolderOnC", "fuse.sshfs", "rw,user_id=0", true, true,
     "C:\\Temp", "WARN", "locks taken here do not reach the other computers"},
    {"SshfsWithTemporaryFolderOnS", "fuse.sshfs", "rw,user_id=0", true, true,
     "S:\\Temp", "OK", "a network file system"},
};

class DoctorMountTest : public ::testing::TestWithParam<Mount> {};

TEST_P(DoctorMountTest, SaysWhatTheMountLacks) {
  const Mount& m = GetParam();
  Platform::MountInfo mount;
  mount.type = m.type;
  mount.source = "server:/cluster";
  mount.mountPoint = "/mnt/cluster";
  mount.options = m.options;
  mount.network = m.network;
  mount.localLocksOnly = m.localLocksOnly;
  Doctor::Computer computer;
  computer.nodes = "S:\\Nodes";
  computer.temp = m.temporary;
  Doctor::Report report;
  Doctor::JudgeMount(mount, computer, &report);
  // JudgeMount adds exactly one result, for the shared drive.
  ASSERT_EQ(report.results().size(), 1u);
  const Doctor::Result& result = report.results()[0];
  EXPECT_EQ(result.check, "shared drive");
  // The text "OK" expects Ok, "WARN" expects Warn, and any other text expects Fail.
  EXPECT_EQ(result.status, std::string(m.status) == "OK" ? Doctor::Status::Ok
                           : std::string(m.status) == "WARN"
                               ? Doctor::Status::Warn
                               : Doctor::Status::Fail);
  // The expected text may appear in either the detail or the fix, so both are joined and searched.
  EXPECT_NE((result.detail + " " + result.fix).find(m.said), std::string::npos)
      << result.detail << " / " << result.fix;
  // The detail must name the mount as "<type> from <source>".
  EXPECT_NE(result.detail.find(std::string(m.type) + " from server:/cluster"),
            std::string::npos)
      << result.detail;
}

// Each case is named after its name field, which must therefore be a valid test name.
INSTANTIATE_TEST_SUITE_P(Each, DoctorMountTest, ::testing::ValuesIn(Mounts),
                         [](const ::testing::TestParamInfo<Mount>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
