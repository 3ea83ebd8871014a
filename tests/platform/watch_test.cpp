// Waiting for changes in a folder.
#include <filesystem>

#include "platform/platform.h"
#include "tests/support/test_root.h"

namespace Testing {
namespace {

using WatchTest = TestRoot;

TEST_F(WatchTest, WriteRenameAndDeleteEndTheWaitOnce) {
  std::filesystem::create_directories(root + "/S/Queues");
  Platform::FolderWatch watch("S:\\QUEUES");  // found in any letter case
  Platform::Env& env = Platform::Current();
  EXPECT_FALSE(watch.Wait(0));
  const std::function<void()> changes[] = {
      [&] { env.AppendToFile("S:\\Queues\\A.POF", "x\r\n"); },
      [&] { env.RenameNoReplace("S:\\Queues\\A.POF", "S:\\Queues\\B.POF"); },
      [&] { env.DeleteFile("S:\\Queues\\B.POF"); }};
  for (const auto& change : changes) {
    change();
    EXPECT_TRUE(watch.Wait(0));
    EXPECT_FALSE(watch.Wait(0));  // the events were all taken
  }
}

TEST_F(WatchTest, FolderThatAppearsLaterIsWatchedFromThen) {
  Platform::FolderWatch watch("S:\\Later");
  EXPECT_FALSE(watch.Wait(0));
  std::filesystem::create_directories(root + "/S/Later");
  EXPECT_FALSE(watch.Wait(0));
  Platform::Current().AppendToFile("S:\\Later\\A.POF", "x\r\n");
  EXPECT_TRUE(watch.Wait(0));
}

TEST_F(WatchTest, FolderMadeAnewIsWatchedAgain) {
  std::filesystem::create_directories(root + "/S/Q");
  Platform::FolderWatch watch("S:\\Q");
  EXPECT_FALSE(watch.Wait(0));
  std::filesystem::remove_all(root + "/S/Q");
  EXPECT_TRUE(watch.Wait(0));
  std::filesystem::create_directories(root + "/S/Q");
  EXPECT_FALSE(watch.Wait(0));
  Platform::Current().AppendToFile("S:\\Q\\A.POF", "x\r\n");
  EXPECT_TRUE(watch.Wait(0));
}

}  // namespace
}  // namespace Testing
