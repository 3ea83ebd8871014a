#include "status/status.h"
#include "tests/status/status_fixture.h"

namespace Testing {
namespace {

using LocateTest = StatusTest;

TEST_F(LocateTest, WithoutEntryUsesAndRecordsTheDefault) {
  STATUS::LocateStatusDatabank();
  const std::string expected = Data::TempFolder() + "\\STATUS";
  EXPECT_EQ(STATUS::StatusDatabankPath(), expected);
  Data::ResetForTesting();
  EXPECT_EQ(Data::Query(Data::LocationDatabank, "STATUS"), expected);
}

TEST_F(LocateTest, TheLocationEntryWins) {
  UseStatusAt("S:\\shared\\STATUS");
  STATUS::LocateStatusDatabank();
  EXPECT_EQ(STATUS::StatusDatabankPath(), "S:\\shared\\STATUS");
}

}  // namespace
}  // namespace Testing
