#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "platform/host.h"
#include "platform/platform.h"
#include "tests/support/test_root.h"

namespace {

using Testing::TestRoot;

class MountsTest : public TestRoot {};

TEST_F(MountsTest, APathAndAFileNotYetMadeLieOnTheMountOfTheirFolder) {
  std::filesystem::create_directories(root + "/S/Queues");
  Platform::MountInfo folder, missing;
  ASSERT_TRUE(Platform::MountOf("S:\\Queues", &folder));
  ASSERT_TRUE(Platform::MountOf("S:\\Queues\\not\\yet.POF", &missing));
  EXPECT_EQ(missing.mountPoint, folder.mountPoint);
  EXPECT_EQ(missing.type, folder.type);
  EXPECT_FALSE(folder.type.empty());
  // The test root is a local folder: /tmp is no network mount here.
  EXPECT_FALSE(folder.network);
  EXPECT_FALSE(folder.localLocksOnly);
  EXPECT_TRUE(root.starts_with(folder.mountPoint));
  EXPECT_FALSE(Platform::MountOf("Q:\\unmapped", &folder));
}

// A table with what trips a reader up: optional fields of any number before
// the "-", blanks escaped in a mount point and a source, a device mounted
// twice (bind mounts) and a mount point that is a prefix of another name.
TEST(MountTable, TheDeepestMountOfTheDeviceThatHoldsThePathIsTaken) {
  const std::string table =
      "22 1 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 "
      "rw,errors=remount-ro\n"
      "40 28 0:45 / /mnt/share rw,nosuid shared:7 master:3 - fuse.sshfs "
      "u@h:/srv/a rw,user_id=0\n"
      "41 28 0:46 / /mnt/my\\040files rw - cifs //srv/my\\040share "
      "rw,cache=strict,nobrl\n"
      "42 28 8:1 /home /srv/home rw,noatime - ext4 /dev/sda1 rw\n"
      "43 28 0:47 / /mnt/sharex rw - nfs4 h:/x rw\n";
  struct Case {
    const char* host;
    dev_t device;
    bool found;
    const char *point, *type, *source, *options;
  } cases[] = {
      {"/mnt/share/Queues/a.POF", makedev(0, 45), true, "/mnt/share",
       "fuse.sshfs", "u@h:/srv/a", "rw,nosuid,rw,user_id=0"},
      {"/mnt/my files/x", makedev(0, 46), true, "/mnt/my files", "cifs",
       "//srv/my share", "rw,rw,cache=strict,nobrl"},
      {"/srv/home/u/C", makedev(8, 1), true, "/srv/home", "ext4", "/dev/sda1",
       "rw,noatime,rw"},
      {"/etc/passwd", makedev(8, 1), true, "/", "ext4", "/dev/sda1",
       "rw,relatime,rw,errors=remount-ro"},
      // /mnt/sharex does not lie under /mnt/share; the device is another.
      {"/mnt/sharex/a", makedev(0, 45), false, "", "", "", ""},
      {"/anything", makedev(9, 9), false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    Platform::MountInfo info;
    EXPECT_EQ(Platform::Internal::FindMountIn(table, c.host, c.device, &info),
              c.found)
        << c.host;
    if (!c.found) continue;
    EXPECT_EQ(info.mountPoint, c.point) << c.host;
    EXPECT_EQ(info.type, c.type) << c.host;
    EXPECT_EQ(info.source, c.source) << c.host;
    EXPECT_EQ(info.options, c.options) << c.host;
  }
}

TEST(MountOptions, AnOptionMatchesByItsWholeNameWithOrWithoutAValue) {
  Platform::MountInfo info;
  info.options = "rw,relatime,attr_timeout=0,local_lock=none,nobrl";
  struct Case {
    const char* name;
    bool held;
  } cases[] = {{"rw", true},
               {"attr_timeout", true},
               {"attr_timeout=0", true},
               {"attr", false},
               {"local_lock=none", true},
               {"local_lock=flock", false},
               {"nobrl", true},
               {"brl", false},
               {"relatime,", false}};
  for (const auto& c : cases)
    EXPECT_EQ(info.HasOption(c.name), c.held) << c.name;
}

}  // namespace
