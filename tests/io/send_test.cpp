// Sending console commands and the console log.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "tests/io/io_fixture.h"

namespace Testing {
namespace {

using SendTest = ConsoleTest;

TEST_F(SendTest, DestinationChoosesBetweenDoAndSendTo) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "DO x"},
      {"0.0.0.0", "DO x"},
      // Compared exactly: blanks make it a computer name.
      {" 0.0.0.0", "SENDTO [ 0.0.0.0] x"},
      {"NODE-A", "SENDTO [NODE-A] x"},
      {"NODE-B", "SENDTO [NODE-B] x"}};
  std::string expected;
  for (const auto& [destination, commandLine] : cases) {
    IO::SendCommand("NODE-A", destination, "x");
    expected += Entry("SET SOURCE = NODE-A\r\n" + commandLine);
  }
  EXPECT_EQ(Input(), expected);
}

TEST_F(SendTest, LoggedRecordsSpellOutTheEntryAndItsParts) {
  IO::RotateConsoleLog(false);
  const std::string text =
      "Shell: return, data: set,ReportTMP title, (data:Report0001 title)";
  IO::SendCommand("NODE-A", "NODE-B", text);
  const std::string entryText =
      "SET SOURCE = NODE-A\r\nSENDTO [NODE-B] " + text;
  EXPECT_EQ(Input(), Entry(entryText));
  // The first record spells out the whole entry and the input path. Each part follows on a record
  // of its own, indented by one blank.
  EXPECT_EQ(ConsoleLog(),
            Records({"Sent [" + entryText + "] to [" + input + "]",
                     " SourceComputer = NODE-A", " ToComputer = NODE-B",
                     " Text = " + text}));
}

TEST_F(SendTest, BlankOrNoComputerSourceIsTheLocalIdEverywhere) {
  IO::RotateConsoleLog(false);
  for (const char* source : {"", "   ", " 0.0.0.0 "}) {
    // Both files are removed on each pass, so each source is compared on its own.
    std::filesystem::remove(Host(Program() + "\\Console_use.log"));
    std::filesystem::remove(Host(input));
    IO::SendCommand(source, "", "x");
    EXPECT_EQ(Input(), Entry("SET SOURCE = NODE-A\r\nDO x")) << source;
    EXPECT_EQ(
        ConsoleLog(),
        Records({"Sent [SET SOURCE = NODE-A\r\nDO x] to [" + input + "]",
                 " SourceComputer = NODE-A", " ToComputer = ", " Text = x"}))
        << source;
  }
}

TEST_F(SendTest, AnyOtherSourceKeepsItsBlanks) {
  IO::RotateConsoleLog(false);
  IO::SendCommand(" NODE-C ", "", "x");
  EXPECT_EQ(Input(), Entry("SET SOURCE =  NODE-C \r\nDO x"));
  // The search uses two blanks: one after the record's "|" and the part record's own indent, then
  // the untrimmed source.
  EXPECT_NE(ConsoleLog().find("|  SourceComputer =  NODE-C \r\n"),
            std::string::npos);
}

TEST_F(SendTest, WithoutALocalIdTheSourceLineNamesNobody) {
  SetLocalID("");
  IO::RotateConsoleLog(false);
  IO::SendCommand("", "", "x");
  // With no local ID the source line still appears, with nothing after "=".
  EXPECT_EQ(Input(), Entry("SET SOURCE = \r\nDO x"));
  EXPECT_NE(ConsoleLog().find("|  SourceComputer = \r\n"), std::string::npos);
}

TEST_F(SendTest, WithLoggingOffOnlyTheEntryIsWritten) {
  IO::SendCommand("NODE-A", "", "x");
  EXPECT_EQ(Input(), Entry("SET SOURCE = NODE-A\r\nDO x"));
  // The fixture leaves logging off, so only the entry is written and no log file is made.
  EXPECT_FALSE(std::filesystem::exists(Host(Program() + "\\Console_use.log")));
}

TEST_F(SendTest, WithoutAnInputFileNothingIsWrittenButAllIsLogged) {
  Data::RemoveEntry(Data::LocationDatabank, "OVKC PO Input");
  IO::RotateConsoleLog(false);
  IO::SendCommand("NODE-A", "", "x");
  EXPECT_FALSE(std::filesystem::exists(Host(input)));
  // Without the key the input path is empty. Nothing is written, and the log names "[]" as the
  // target.
  EXPECT_EQ(ConsoleLog(), Records({"Sent [SET SOURCE = NODE-A\r\nDO x] to []",
                                   " SourceComputer = NODE-A",
                                   " ToComputer = ", " Text = x"}));
}

TEST_F(SendTest, RotatingKeepsOrDeletesThePreviousLog) {
  const std::string log = Host(Program() + "\\Console_use.log");
  WriteHost(log, "current");
  WriteHost(log + ".x", "older");
  // The current log replaces whatever ".x" held before, and the log itself is gone afterwards.
  IO::RotateConsoleLog(true);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(ReadHost(log + ".x"), "current");

  WriteHost(log, "current");
  IO::RotateConsoleLog(false);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(ReadHost(log + ".x"), "current");
  // Either argument leaves logging switched on.
  EXPECT_TRUE(IO::ConsoleLogging());
}

TEST_F(SendTest, RotatingWithoutALogOnlySwitchesLoggingOn) {
  EXPECT_FALSE(IO::ConsoleLogging());
  // With no log file nothing is moved and no ".x" is made; only logging is switched on.
  IO::RotateConsoleLog(true);
  EXPECT_TRUE(IO::ConsoleLogging());
  EXPECT_FALSE(
      std::filesystem::exists(Host(Program() + "\\Console_use.log.x")));
}

TEST_F(SendTest, ReplyBeforeAnyMessageIsADoCommand) {
  // Before any message LastSource is empty, so the reply goes out as DO.
  IO::ReplyToLastSource("x");
  EXPECT_EQ(Input(), Entry("SET SOURCE = NODE-A\r\nDO x"));
}

TEST_F(SendTest, SendDataAddressesThisComputerByItsId) {
  // SendData prefixes "Data:" and addresses the local ID. With the ID removed, both the
  // destination and the source are empty, which gives DO under an empty source line.
  Declarations::SendData("set,A,1");
  SetLocalID("");
  Declarations::SendData("set,A,2");
  EXPECT_EQ(Input(),
            Entry("SET SOURCE = NODE-A\r\nSENDTO [NODE-A] Data:set,A,1") +
                Entry("SET SOURCE = \r\nDO Data:set,A,2"));
}

// A peer that holds the lock of this computer's input delays a send, on the
// window's thread, by the bounded wait only; the entry is still written.
TEST_F(SendTest, ALockHeldByAPeerDelaysASendBoundedly) {
  // The file must exist, since the peer opens it without O_CREAT. The lock is held through a
  // descriptor of its own.
  WriteHost(Host(input), "");
  const int peer = open(Host(input).c_str(), O_RDWR);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(flock(peer, LOCK_EX), 0);
  // SIGALRM's default action ends the process if the send never returns; alarm(0) cancels it once
  // the send is done.
  alarm(60);  // a wait without end fails the test instead of hanging it
  IO::SendCommand("NODE-A", "NODE-B", "x");
  alarm(0);
  close(peer);
  EXPECT_EQ(Input(), Entry("SET SOURCE = NODE-A\r\nSENDTO [NODE-B] x"));
}

}  // namespace
}  // namespace Testing
