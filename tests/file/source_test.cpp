// The source line of an entry: tagging and splitting.
#include "data/data.h"
#include "status/status.h"
#include "tests/file/file_fixture.h"

namespace {

using Testing::FileTest;

// This computer's ID is "PC7".
class SourceTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    STATUS::ResetForTesting();
    Data::Set(Data::LocationDatabank, "STATUS", "C:\\STATUS");
    Data::Set("C:\\STATUS", "Local ID", "PC7");
  }
  void TearDown() override {
    STATUS::ResetForTesting();
    FileTest::TearDown();
  }
};

TEST_F(SourceTest, TagSourcePutsTheSourceLineInFrontOfTheMessage) {
  struct Case {
    std::string source, message, tagged;
  };
  const Case cases[] = {
      {"", "DO x", "SET SOURCE = PC7\r\nDO x"},
      {" 0.0.0.0 ", "DO x", "SET SOURCE = PC7\r\nDO x"},
      {"   ", "DO x", "SET SOURCE = PC7\r\nDO x"},
      {" PC2 ", "DO x", "SET SOURCE =  PC2 \r\nDO x"},  // blanks kept
      {"PC2", " two\r\nlines ", "SET SOURCE = PC2\r\n two\r\nlines "},
      {"PC2", "   ", ""},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(File::TagSource(c.source, c.message), c.tagged)
        << "[" << c.source << "] [" << c.message << "]";
}

TEST_F(SourceTest, SplitSourceSeparatesTheSourceLineFromTheMessage) {
  struct Case {
    std::string text, source, message;
  };
  const Case cases[] = {
      {"SET SOURCE = PC2 \r\nDO x\r\n", "PC2", "DO x"},
      {"set Source=pc2\r\nDO x\r\n", "pc2", "DO x"},
      // The first "=" after the first line end gives no source.
      {"SET SOURCE\r\nDO a=b\r\n", "", "DO a=b"},
      // Blanks go before the line ends, so blanks inside them stay.
      {"SET SOURCE = PC2\r\n\r\n DO x \r\n\r\n", "PC2", " DO x \r\n"},
      {"SET SOURCE = PC2\r\nDO x\r\nDO y\r\n", "PC2", "DO x\r\nDO y"},
      // A source line alone: no message.
      {"SET SOURCE = PC2 ", "PC2", ""},
      {"SET SOURCE", "", ""},
      {"SET SOURCE = PC2\r\n", "PC2", ""},
      // No source line: this computer, and the text as it is.
      {"DO x\r\n", "PC7", "DO x\r\n"},
      {"SET SOURC = PC2\r\nDO x", "PC7", "SET SOURC = PC2\r\nDO x"},
      {"", "PC7", ""},
  };
  for (const Case& c : cases) {
    const File::SourcedMessage split = File::SplitSource(c.text);
    EXPECT_EQ(split.Source, c.source) << c.text;
    EXPECT_EQ(split.Message, c.message) << c.text;
  }
}

TEST_F(SourceTest, AnEntryTaggedWrittenAndReadSplitsIntoSourceAndMessage) {
  File::WriteEntry(queue, File::TagSource("0.0.0.0", "SENDTO [PC2] DO x"));
  const File::SourcedMessage split =
      File::SplitSource(File::ReadTopEntry(queue));
  EXPECT_EQ(split.Source, "PC7");
  EXPECT_EQ(split.Message, "SENDTO [PC2] DO x");
}

}  // namespace
