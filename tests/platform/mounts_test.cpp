#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <filesystem>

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
