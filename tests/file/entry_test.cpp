// Writing entries to interface files.
#include <filesystem>

#include "tests/file/file_fixture.h"

namespace {

using Testing::FileTest;
using Testing::FixedHeader;

class EntryTest : public FileTest {};

// Blank here means empty or only spaces. With either the path or the text blank, WriteEntry
// creates no queue file and adds no record, even though interface logging is on.
TEST_F(EntryTest, BlankTextOrPathWritesNothingAndLogsNothing) {
  StartInterfaceLog();
  const std::pair<std::string, std::string> cases[] = {
      {queue, ""}, {queue, "   "}, {"", "DO x"}, {"   ", "DO x"}};
  for (const auto& [path, text] : cases) File::WriteEntry(path, text);
  EXPECT_FALSE(std::filesystem::exists(QueueHost()));
  EXPECT_EQ(CfpLog(), "");
}

TEST_F(EntryTest, EachEntryIsAHeaderLineFollowedByItsTextLines) {
  File::WriteEntry(queue, "first");
  File::WriteEntry(queue, "two\r\nlines");
  File::WriteEntry(queue, " ---inside is kept ");
  // The text is kept exactly as given, leading and trailing spaces and an inner "---" included.
  // Each entry is its fixed-clock header line, then its text lines, each ended by CRLF.
  EXPECT_EQ(ReadHost(QueueHost()), FixedHeader + "\r\nfirst\r\n" + FixedHeader +
                                       "\r\ntwo\r\nlines\r\n" + FixedHeader +
                                       "\r\n ---inside is kept \r\n");
}

TEST_F(EntryTest, LogRecordNamesTheResolvedPathAndTheFileNumber) {
  StartInterfaceLog();
  File::WriteEntry("Report.POF", "DO x");
  // A name without a colon resolves into the program folder. The record shows that resolved path
  // and 1 in parentheses, then the header and the text joined by "| " on one line indented by a
  // space.
  EXPECT_EQ(CfpLog(), "12-31-2003 14:03:27.25| Wrote down (" + Program() +
                          "\\Report.POF, 1):\r\n " + FixedHeader +
                          "| DO x\r\n");
}

// A clock that moves on by 1.5 seconds at every reading.
class RunningClockEnv : public Testing::FixedClockEnv {
 public:
  // The reading is taken before the clock moves on, so the first call returns the starting time
  // and each later call returns 1.5 seconds more.
  Time Now() override {
    Time t = now;
    Advance(1.5);
    return t;
  }
};

TEST_F(EntryTest, LogRecordReadsTheClockAgainButKeepsTheHeadersFraction) {
  StartInterfaceLog();  // on the fixed clock
  RunningClockEnv running;
  Platform::SetCurrent(&running);
  File::WriteEntry(queue, "DO x");
  EXPECT_EQ(ReadHost(QueueHost()), FixedHeader + "\r\nDO x\r\n");
  // Header at 27.25; the log text's date and time at 28.75, shown with the
  // header's fraction; the record itself at 30.25.
  EXPECT_EQ(CfpLog(),
            "12-31-2003 14:03:30.25| Wrote down (C:\\Queue.POF, 1):\r\n"
            " --- Entry by CFP Default on 12-31-2003 14:03:28.25| DO x\r\n");
}

// The folder does not exist and WriteEntry does not create it, so the entry is lost. The usual
// record is still logged, followed by a failure record that holds the text in brackets.
TEST_F(EntryTest, UnwritableQueueLosesTheEntryButLogsItsText) {
  StartInterfaceLog();
  File::WriteEntry("C:\\No such folder\\Queue.POF", "DO x");
  EXPECT_FALSE(std::filesystem::exists(root + "/C/No such folder"));
  EXPECT_EQ(
      CfpLog(),
      "12-31-2003 14:03:27.25| Wrote down (C:\\No such folder\\Queue.POF, "
      "1):\r\n " +
          FixedHeader +
          "| DO x\r\n"
          "12-31-2003 14:03:27.25| !!! Entry NOT written to C:\\No such "
          "folder\\Queue.POF: [DO x]\r\n");
  // Also while logging is off.
  File::ResetForTesting();
  // The reset switches interface logging off and the removal empties the log, so anything found
  // afterwards was written by the failure alone.
  std::filesystem::remove(Host(Program() + "\\CFP_use.log"));
  File::WriteEntry("C:\\No such folder\\Queue.POF", "DO y");
  EXPECT_EQ(CfpLog(),
            "12-31-2003 14:03:27.25| !!! Entry NOT written to C:\\No such "
            "folder\\Queue.POF: [DO y]\r\n");
}

TEST_F(EntryTest, AnEntryNeverJoinsALastLineWithoutLineEnd) {
  struct Case {
    std::string before, separator;
  };
  const Case cases[] = {
      {"--- h\r\nold", "\r\n"},
      {"--- h\r\nold\n", "\r\n"},  // a lone LF ends no line
      {"--- h\r\nold\r", ""},      // a lone CR does
      {"--- h\r\nold\r\n", ""},
  };
  // After the append, deleting the top entry must leave exactly the new entry as the top, so the
  // old last line was never merged into the new header.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    WriteHost(QueueHost(), c.before);
    File::WriteEntry(queue, "new");
    EXPECT_EQ(ReadHost(QueueHost()),
              c.before + c.separator + FixedHeader + "\r\nnew\r\n");
    File::DeleteTopEntry(queue);
    EXPECT_EQ(File::ReadTopEntry(queue), "new\r\n");
  }
}

}  // namespace
