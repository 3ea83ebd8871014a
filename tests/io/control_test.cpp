// Control commands for this computer's console service.
#include "tests/io/io_fixture.h"

namespace Testing {
namespace {

using ControlTest = ConsoleTest;

// Numbers 0 and 10 fall outside the table and give an empty text, so the entry ends at "DO ". The
// parameter appears only in the texts that end in ",p". Every conversion addresses this computer,
// so each line is a DO command under the source as given.
TEST_F(ControlTest, EachNumberGivesItsCommandAsADoCommand) {
  const std::pair<int, std::string> cases[] = {
      {0, ""},
      {1, "Shell: IP,p"},
      {2, "Shell: Please synchronize"},
      {3, "Shell: Send ID"},
      {4, "Shell: Send ID List"},
      {5, "Shell: ID,p"},
      {6, "Shell: Remove,p"},
      {7, "Shell: Status,p"},
      {8, "Shell: Return, Report: Echo reply"},
      {9, "Shell: OVK Plug,p"},
      {10, ""}};
  std::string expected;
  for (const auto& [command, text] : cases) {
    // Entries pile up in the one input file, so the expected text is built in the same order as
    // the calls.
    IO::ConvertControlCommand("Report", "NODE-B", command, "p");
    expected += Entry("SET SOURCE = NODE-B\r\nDO " + text);
  }
  EXPECT_EQ(Input(), expected);
}

TEST_F(ControlTest, LogShowsTheConversionAfterTheSentCommand) {
  // Logging is off after the fixture's reset, and rotating switches it on; without this call no
  // log file would be written.
  IO::RotateConsoleLog(false);
  // An empty source is replaced by the local ID, NODE-A, both in the entry and in the conversion's
  // own record. Command 2 leaves its parameter out.
  IO::ConvertControlCommand("Report", "", 2, "ignored");
  const std::string entry =
      "SET SOURCE = NODE-A\r\nDO Shell: Please synchronize";
  EXPECT_EQ(Input(), Entry(entry));
  EXPECT_EQ(ConsoleLog(),
            Records({"Sent [" + entry + "] to [" + input + "]",
                     " SourceComputer = NODE-A", " ToComputer = 0.0.0.0",
                     " Text = Shell: Please synchronize",
                     "Converted control command; output = [Shell: Please "
                     "synchronize]",
                     "AppName = Report", "SourceComputer = NODE-A",
                     "Command = 2", "Parameter = ignored"}));
}

TEST_F(ControlTest, UnknownNumberLogsAnEmptyOutput) {
  IO::RotateConsoleLog(false);
  IO::ConvertControlCommand("Report", "0.0.0.0", -3, "p");
  EXPECT_EQ(Input(), Entry("SET SOURCE = NODE-A\r\nDO "));
  const std::string log = ConsoleLog();
  // The search includes the record's "| " prefix and its line end, so only a whole record text
  // matches.
  EXPECT_NE(log.find("| Converted control command; output = []\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("| SourceComputer = NODE-A\r\n"), std::string::npos);
  EXPECT_NE(log.find("| Command = -3\r\n"), std::string::npos);
}

}  // namespace
}  // namespace Testing
