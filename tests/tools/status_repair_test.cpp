/*
 * Writes a status databank as a host file, runs StatusRepair::ShrinkStatusDatabank on it and
 * compares the file that results. The tests check that a key written several times, in any letter
 * case or with spaces around it, keeps only its first line, and that lines which are no entry are
 * dropped. They also check that information of stopped applications goes only when the file is too
 * large, and that a databank which does not exist is not created.
 */
#include <gtest/gtest.h>

#include "data/data.h"
#include "status/status.h"
#include "tests/support/test_root.h"
#include "tools/ovk-status-repair/shrink.h"

namespace Testing {
namespace {

// Shrunk writes the content, shrinks that file in place and returns what was left of it.
class ShrinkTest : public TestRoot {
 protected:
  const std::string status = "C:\\STATUS";
  std::string Shrunk(const std::string& content) {
    WriteHost(Host(status), content);
    StatusRepair::ShrinkStatusDatabank(status);
    return ReadHost(Host(status));
  }
};

TEST_F(ShrinkTest, KeepsTheFirstLineOfEachKeyAndDropsWhatIsNoEntry) {
  // "REPORT RUNNING" and " report running " match "Report running", so only its first line stays.
  // An empty value, an empty key, an empty or blank line and text without '=' are all dropped.
  EXPECT_EQ(Shrunk("Report running=Yes\r\n"
                   "\r\n"
                   "   \r\n"
                   "no entry here\r\n"
                   "REPORT RUNNING=No\r\n"
                   "Old running=No\r\n"
                   "Old Note=kept while the file is small\r\n"
                   "Empty=\r\n"
                   "=orphan value\r\n"
                   " report running = No\r\n"
                   "Local ID=A\r\n"),
            "Report running=Yes\r\n"
            "Old running=No\r\n"
            "Old Note=kept while the file is small\r\n"
            "Local ID=A\r\n");
}

TEST_F(ShrinkTest, DropsInformationOfStoppedApplicationsOnlyWhenNeeded) {
  std::string head =
      "Local ID=A\r\n"
      "Pulse=1000\r\n"
      "Old running=No\r\n"
      "Old last login date=01-02-2003\r\n"
      "Old last login time=10:00:00\r\n"
      "Old path=C:\\Old\\old.EXE\r\n"
      "Old Author=someone\r\n"
      "Report running=Yes\r\n"
      "Report ID=OVK Report exchange utility v105\r\n"
      "Old Viewer running=Yes\r\n"
      "Old Viewer Author=kept: a running application's\r\n"
      "Old Viewer path=C:\\Viewer.EXE\r\n"
      "Unregistered Note=kept: no running entry\r\n"
      "Local running=No\r\n";
  std::string filler;
  // Adds lines of about 93 bytes each until the filler reaches 60000 bytes, pushing the file past
  // the size at which shrinking removes information.
  for (int n = 0; filler.size() < 60000; ++n)
    filler +=
        "Old Note " + std::to_string(n) + "=" + std::string(80, 'x') + "\r\n";
  std::string result = Shrunk(head + filler);
  EXPECT_LT(result.size(), size_t(STATUS::ReleaseThreshold));
  // Old Author and every Old Note line go, while the running, path and last login lines of Old
  // stay. Local ID and Unregistered Note stay as well, as does everything belonging to an
  // application whose running line says Yes.
  EXPECT_EQ(result,
            "Local ID=A\r\n"
            "Pulse=1000\r\n"
            "Old running=No\r\n"
            "Old last login date=01-02-2003\r\n"
            "Old last login time=10:00:00\r\n"
            "Old path=C:\\Old\\old.EXE\r\n"
            "Report running=Yes\r\n"
            "Report ID=OVK Report exchange utility v105\r\n"
            "Old Viewer running=Yes\r\n"
            "Old Viewer Author=kept: a running application's\r\n"
            "Old Viewer path=C:\\Viewer.EXE\r\n"
            "Unregistered Note=kept: no running entry\r\n"
            "Local running=No\r\n");
}

TEST_F(ShrinkTest, LeavesAMissingDatabankMissing) {
  // Shrinking a databank that does not exist must leave it absent rather than create an empty
  // file.
  StatusRepair::ShrinkStatusDatabank(status);
  EXPECT_FALSE(Platform::Current().FileExists(status, nullptr));
}

}  // namespace
}  // namespace Testing
