#include "status/status.h"
#include "tests/status/status_fixture.h"

namespace Testing {
namespace {

using LocalIdTest = StatusTest;

TEST_F(LocalIdTest, ReadsTheEntryAndLocatesFirst) {
  std::string status = UseStatusAt();
  WriteHost(Host(status), "Pulse=250\r\nLocal ID = NODE-7 \r\n");
  EXPECT_EQ(STATUS::GetLocalID(), "NODE-7");
  EXPECT_EQ(STATUS::StatusDatabankPath(), status);
}

TEST_F(LocalIdTest, MissingEntryReadsEmptyAndIsNotWritten) {
  std::string status = UseStatusAt();
  WriteHost(Host(status), "Pulse=250\r\n");
  STATUS::RotateStatusLog(false);
  EXPECT_EQ(STATUS::GetLocalID(), "");
  EXPECT_EQ(ReadHost(Host(status)), "Pulse=250\r\n");
  EXPECT_NE(StatusLog().find("| Retrieved local ID as []\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace Testing
