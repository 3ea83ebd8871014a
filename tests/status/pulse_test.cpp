/*
 * Tests how the STATUS client reads the local ID and the pulse from the databank that the location
 * databank's "STATUS" entry names, and what it writes back and logs.
 */
#include "status/status.h"
#include "tests/status/status_fixture.h"

namespace Testing {
namespace {

using LocalIdTest = StatusTest;

// Blanks around the value are trimmed. Reading the ID also locates the databank at the path
// UseStatusAt set.
TEST_F(LocalIdTest, ReadsTheEntryAndLocatesFirst) {
  std::string status = UseStatusAt();
  WriteHost(Host(status), "Pulse=250\r\nLocal ID = NODE-7 \r\n");
  EXPECT_EQ(STATUS::GetLocalID(), "NODE-7");
  EXPECT_EQ(STATUS::StatusDatabankPath(), status);
}

// A missing entry reads as "" and is still logged, with empty brackets. The file stays byte for
// byte as it was.
TEST_F(LocalIdTest, MissingEntryReadsEmptyAndIsNotWritten) {
  std::string status = UseStatusAt();
  WriteHost(Host(status), "Pulse=250\r\n");
  STATUS::RotateStatusLog(false);
  EXPECT_EQ(STATUS::GetLocalID(), "");
  EXPECT_EQ(ReadHost(Host(status)), "Pulse=250\r\n");
  EXPECT_NE(StatusLog().find("| Retrieved local ID as []\r\n"),
            std::string::npos);
}

using PulseTest = StatusTest;

TEST_F(PulseTest, ReadsTheEntryAndWritesTheDefaultOnlyForZero) {
  struct Case {
    const char* content;  // of the STATUS databank; nullptr: no file
    int result;
    const char* stored;  // "Pulse" afterwards
    const char* logged;  // the number in the log line
  };
  // The default 1000 is chosen on the number read, not on the rounded one. "0.3" and "3000000000"
  // both round to 0 yet keep their text. "fast", an empty value and 1e999 read as 0 and get "1000"
  // written.
  const Case cases[] = {
      {nullptr, 1000, "1000", " 1000"},
      {"Local ID=A\r\n", 1000, "1000", " 1000"},
      {"Pulse=\r\n", 1000, "1000", " 1000"},
      {"Pulse=fast\r\n", 1000, "1000", " 1000"},
      {"Pulse=0.0\r\n", 1000, "1000", " 1000"},
      {"Pulse=1e999\r\n", 1000, "1000", " 1000"},
      {"Pulse=250\r\n", 250, "250", " 250"},
      {"Pulse=1500ms\r\n", 1500, "1500ms", " 1500"},
      {"Pulse= 2 000 \r\n", 2000, "2 000", " 2000"},
      {"Pulse=0.3\r\n", 0, "0.3", " 0.3"},
      {"Pulse=-5\r\n", -5, "-5", "-5"},
      {"Pulse=3000000000\r\n", 0, "3000000000", " 3000000000"},
  };
  STATUS::RotateStatusLog(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "no file");
    std::filesystem::remove(Host("C:\\STATUS"));
    if (c.content) WriteHost(Host("C:\\STATUS"), c.content);
    STATUS::ResetForTesting();
    STATUS::RotateStatusLog(false);
    UseStatusAt();
    EXPECT_EQ(STATUS::GetPulse(), c.result);
    Data::ResetCaches();
    EXPECT_EQ(Data::Query("C:\\STATUS", "Pulse"), c.stored);
    EXPECT_NE(StatusLog().find(std::string("| Retrieved OVK Pulse as [") +
                               c.logged + "]\r\n"),
              std::string::npos)
        << StatusLog();
  }
}

}  // namespace
}  // namespace Testing
