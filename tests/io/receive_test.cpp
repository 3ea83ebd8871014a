// Receiving messages from an application's receiving files.
#include <filesystem>

#include "tests/io/io_fixture.h"

namespace Testing {
namespace {

// Registering "Report interface" makes ReceiveMessage("Report", 0) read C:\Report.POF.
class ReceiveTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    Data::Set(Data::LocationDatabank, "Report interface", inbox);
  }
  // Writes the receiving file as it stands.
  void Inbox(const std::string& content) { WriteHost(Host(inbox), content); }
  std::string InboxContent() { return ReadHost(Host(inbox)); }
  // These are the four records that one received message adds to the console log, in this order.
  static std::vector<std::string> Received(const std::string& message,
                                           const std::string& source) {
    return {"Recieved [" + message + "]", " Source = " + source,
            " AppName = Report", " AppType = 0"};
  }

  const std::string inbox = "C:\\Report.POF";
};

// The key is the app name plus a blank and the kind word, with the blanks at both ends trimmed.
// The file is the trimmed name, a dot, the kind word and ".POF". For example, " Mail " with kind 1
// gives the key "Mail  outbox" and the file Mail.outbox.POF. A kind other than 0 or 1 has no word:
// "Mail" and Mail..POF.
TEST_F(ReceiveTest, FirstCallRecordsTheDefaultFileOfTheKindAndReadsNothing) {
  struct Case {
    std::string appName;
    int appType;
    std::string key, file;  // file: in the program folder
  };
  const Case cases[] = {{"Mail", 0, "Mail interface", "Mail.interface.POF"},
                        {" Mail ", 1, "Mail  outbox", "Mail.outbox.POF"},
                        {"Mail", 2, "Mail", "Mail..POF"},
                        {"Mail", -1, "Mail", "Mail..POF"}};
  for (const Case& c : cases) {
    // Each case starts without a recorded file, so its call is again a first call.
    IO::ResetForTesting();
    Data::RemoveEntry(Data::LocationDatabank, c.key);
    const std::string file = Program() + "\\" + c.file;
    // A file already lying there is not read on this call.
    WriteHost(Host(file), Entry("SET SOURCE = NODE-B\r\nhello"));
    EXPECT_EQ(IO::ReceiveMessage(c.appName, c.appType), "") << c.file;
    EXPECT_EQ(Data::Query(Data::LocationDatabank, c.key), file);
    EXPECT_EQ(IO::LastSource(), "");
    // Only the second call reads the file that the first call recorded.
    EXPECT_EQ(IO::ReceiveMessage(c.appName, c.appType), "hello") << c.file;
  }
}

// A missing file and an empty one both give no text and add no log record, even with logging on.
TEST_F(ReceiveTest, MissingOrEmptyFileGivesNothingAndLogsNothing) {
  IO::RotateConsoleLog(false);
  EXPECT_EQ(IO::ReceiveMessage("Report", 0), "");
  Inbox("");
  EXPECT_EQ(IO::ReceiveMessage("Report", 0), "");
  EXPECT_EQ(IO::LastSource(), "");
  EXPECT_EQ(ConsoleLog(), "");
}

TEST_F(ReceiveTest, SourceLineNamesTheSenderAndIsSplitOff) {
  IO::RotateConsoleLog(false);
  // The blank after NODE-B is trimmed. Only the top entry is taken; the second one stays in the
  // file.
  Inbox(Entry("SET SOURCE = NODE-B \r\nhello") + Entry("second"));
  EXPECT_EQ(IO::ReceiveMessage("Report", 0), "hello");
  EXPECT_EQ(IO::LastSource(), "NODE-B");
  EXPECT_EQ(InboxContent(), Entry("second"));
  EXPECT_EQ(ConsoleLog(), Records(Received("hello", "NODE-B")));
}

TEST_F(ReceiveTest, EntryWithoutSourceLineComesWithItsLineBreaks) {
  Inbox(Entry("one\r\ntwo"));
  // Without a source line the whole text comes back with its line end, and the sender is 0.0.0.0.
  EXPECT_EQ(IO::ReceiveMessage("Report", 0), "one\r\ntwo\r\n");
  EXPECT_EQ(IO::LastSource(), "0.0.0.0");
  EXPECT_EQ(InboxContent(), "");
}

TEST_F(ReceiveTest, SourceMarkInALaterLineSplitsAsTextFromThisComputer) {
  // The source mark counts only on the entry's first line. Later in the text it is plain text, and
  // the sender is this computer.
  Inbox(Entry("hello\r\nSET SOURCE = NODE-B"));
  EXPECT_EQ(IO::ReceiveMessage("Report", 0),
            "hello\r\nSET SOURCE = NODE-B\r\n");
  EXPECT_EQ(IO::LastSource(), "NODE-A");
}

TEST_F(ReceiveTest, EchoRequestIsAnsweredToItsSender) {
  IO::RotateConsoleLog(false);
  // The source line is matched in any letter case, and " ! " trimmed to "!" is an echo request. It
  // is answered with "User:!!" to its sender and yields no text. The answer's send records are
  // logged before the received records.
  Inbox(Entry("set source = NODE-B\r\n ! "));
  EXPECT_EQ(IO::ReceiveMessage("Report", 0), "");
  const std::string answer = "SET SOURCE = NODE-A\r\nSENDTO [NODE-B] User:!!";
  EXPECT_EQ(Input(), Entry(answer));
  std::vector<std::string> records = {
      "Sent [" + answer + "] to [" + input + "]", " SourceComputer = NODE-A",
      " ToComputer = NODE-B", " Text = User:!!"};
  for (const std::string& r : Received("", "NODE-B")) records.push_back(r);
  EXPECT_EQ(ConsoleLog(), Records(records));
}

TEST_F(ReceiveTest, ExclamationMarkWithoutSourceLineIsNoEchoRequest) {
  Inbox(Entry("!"));
  EXPECT_EQ(IO::ReceiveMessage("Report", 0), "!\r\n");
  // No answer is sent, so the input file is never made.
  EXPECT_FALSE(std::filesystem::exists(Host(input)));
}

TEST_F(ReceiveTest, TopEntryWithoutTextIsRemovedSoTheNextOneIsReached) {
  IO::RotateConsoleLog(false);
  Inbox(Header + "\r\n" + Entry("SET SOURCE = NODE-B\r\nhello"));
  EXPECT_EQ(IO::ReceiveMessage("Report", 0), "");
  EXPECT_EQ(IO::LastSource(), "0.0.0.0");
  EXPECT_EQ(ConsoleLog(), Records(Received("", "0.0.0.0")));
  EXPECT_EQ(IO::ReceiveMessage("Report", 0), "hello");
  EXPECT_EQ(InboxContent(), "");
}

TEST_F(ReceiveTest, ReplyGoesToTheSenderOfTheLastMessage) {
  Inbox(Entry("SET SOURCE = NODE-B\r\nhello"));
  IO::ReceiveMessage("Report", 0);
  // LastSource is NODE-B after the receive, so the reply becomes a SENDTO.
  IO::ReplyToLastSource("thanks");
  EXPECT_EQ(Input(), Entry("SET SOURCE = NODE-A\r\nSENDTO [NODE-B] thanks"));
}

}  // namespace
}  // namespace Testing
