// ovk-send from the outside: the real program on the test's drive root (it
// inherits OVK_DRIVES, OVK_PROGRAM_FOLDER and TEMP); the entries it leaves
// are read back as a console service reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class OvkSendTest : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::filesystem::create_directories(root + "/S/Queues");
    Lay();
  }
  // Computer Win_Tavel with its input file and its local ID.
  void Lay() {
    Data::Set(Data::LocationDatabank, "OVKC PO Input", input);
    Data::Set(Data::LocationDatabank, "STATUS", "C:\\STATUS");
    Data::Set("C:\\STATUS", "Local ID", "Win_Tavel");
  }

  Outcome Send(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), OVK_SEND_PROGRAM);
    return RunProgram(arguments, root + "/ovk-send");
  }

  // Takes the entries of the input file, top first.
  std::vector<std::string> TakeEntries() {
    std::vector<std::string> entries;
    for (std::string entry; !(entry = File::ReadTopEntry(input)).empty();) {
      entries.push_back(entry);
      File::DeleteTopEntry(input);
    }
    return entries;
  }

  const std::string input = "S:\\Queues\\Win_Tavel.POF";
};

TEST_F(OvkSendTest, EachTextIsOneEntryInOrderFromTheLocalId) {
  const Outcome sent = Send({"Win_Brisko",
                             "Shell: return, data: set,ReportTMP title, "
                             "(data:Report0002 title)",
                             "  two = words, kept  "});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out + sent.err, "");
  EXPECT_THAT(TakeEntries(),
              ::testing::ElementsAre(
                  "SET SOURCE = Win_Tavel\r\nSENDTO [Win_Brisko] Shell: "
                  "return, data: set,ReportTMP title, (data:Report0002 "
                  "title)\r\n",
                  "SET SOURCE = Win_Tavel\r\nSENDTO [Win_Brisko]   two = "
                  "words, kept  \r\n"));
}

TEST_F(OvkSendTest, NoComputerMeansThisComputersOwnService) {
  for (const char* computer : {"", "0.0.0.0"}) {
    EXPECT_EQ(Send({computer, "data: set,Marker, done"}).status, 0);
    EXPECT_THAT(TakeEntries(),
                ::testing::ElementsAre(
                    "SET SOURCE = Win_Tavel\r\nDO data: set,Marker, done\r\n"))
        << "computer [" << computer << "]";
  }
}

TEST_F(OvkSendTest, AnIncompleteSetupSendsNothingAndSaysWhy) {
  struct Case {
    const char* databank;
    const char* key;
    const char* value;
    const char* reason;
  };
  for (const Case& c :
       {Case{"C:\\STATUS", "Local ID", "", "Local ID"},
        Case{"C:\\STATUS", "Local ID", "0.0.0.0", "Local ID"},
        Case{"C:\\FileLoc", "OVKC PO Input", " ", "OVKC PO Input"}}) {
    Lay();
    Data::Set(c.databank, c.key, c.value);
    const Outcome sent = Send({"Win_Brisko", "anything"});
    EXPECT_EQ(sent.status, 1) << c.key << " [" << c.value << "]";
    EXPECT_THAT(sent.err, StartsWith("ovk-send: "));
    EXPECT_THAT(sent.err, HasSubstr(c.reason));
    EXPECT_EQ(ReadHost(Host(input)), "");
  }
}

// An entry that cannot be written (its input file's folder is gone) is not
// reported as sent: the exit status says so, and the text is named.
TEST_F(OvkSendTest, ATextThatCannotBeWrittenIsNotReportedAsSent) {
  std::filesystem::remove_all(root + "/S/Queues");
  const Outcome sent = Send({"Win_Brisko", "data: set,Lost, 1"});
  EXPECT_EQ(sent.status, 3);
  EXPECT_THAT(sent.err, HasSubstr("not written: data: set,Lost, 1"));
  EXPECT_FALSE(std::filesystem::exists(root + "/S/Queues"));
}

TEST_F(OvkSendTest, AWrongCallShowsTheUsageAndHelpExplainsIt) {
  for (const std::vector<std::string>& call :
       {std::vector<std::string>{}, {"Win_Brisko"}}) {
    const Outcome wrong = Send(call);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_THAT(wrong.err, StartsWith("usage: ovk-send"));
  }
  const Outcome help = Send({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"SENDTO [COMPUTER]", "OVKC PO Input", "Local ID",
                           "Example", "Exit status"})
    EXPECT_THAT(help.out, HasSubstr(word));
  EXPECT_EQ(ReadHost(Host(input)), "");
}

}  // namespace
}  // namespace Testing
