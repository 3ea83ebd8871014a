/*
 * Tests reading a databank by line number and counting its lines, together with the caches that
 * keep those answers. At turns the entry from QueryByLineNumber into a key/value pair. The tests
 * compare these pairs and the NumberOfLines results, and read the I/O log through TakeLog to see
 * whether each answer came from a file read (with a serial) or from a cache (DeCached).
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "data/data.h"
#include "tests/data/store_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Testing::StoreTest;

class LinesTest : public StoreTest {
 protected:
  // Lines count from 1; any line that is not an entry gives an empty key and value.
  std::pair<std::string, std::string> At(long long line) {
    Data::DatabankEntry entry = Data::QueryByLineNumber(db, line);
    return {entry.Key, entry.Value};
  }
  using Entry = std::pair<std::string, std::string>;
};

TEST_F(LinesTest, LinesCountFromTheTopAndOnlyEntriesAreFound) {
  Write("a=1\r\n\r\n  b = 2  \r\njusttext\r\n=x\r\n");
  EXPECT_EQ(At(1), Entry("a", "1"));
  EXPECT_EQ(At(2), Entry("", ""));
  EXPECT_EQ(At(3), Entry("b", "2"));
  EXPECT_EQ(At(4), Entry("", "")) << "a line without \"=\" is never found";
  EXPECT_EQ(At(5), Entry("", "x"));
  EXPECT_EQ(At(6), Entry("", ""));
  EXPECT_EQ(At(0), Entry("", ""));
}

TEST_F(LinesTest, NumberOfLinesLeavesOutALastEmptyLine) {
  struct Case {
    const char* content;
    long long lines;
  };
  // A lone CR ends a line but a lone LF does not, so "a=1\rb=2\nc" counts 2. An empty last line is
  // left out ("a=1\r\n\r\n" counts 1), while a last line of blanks counts.
  const Case cases[] = {
      {"a=1\r\nb=2\r\n", 2},
      {"a=1\r\n\r\n", 1},
      {"", 0},
      {"a=1", 1},
      {"a=1\rb=2\nc", 2},
      {"\r\n", 0},
      {"a=1\r\n   ", 2},
      {"\r\n\r\nx", 3},
  };
  for (const Case& c : cases) {
    Write(c.content);
    EXPECT_EQ(Data::NumberOfLines(db), c.lines) << c.content;
  }
  std::filesystem::remove(HostOf(db));
  // A missing databank counts 0 lines.
  EXPECT_EQ(Data::NumberOfLines(db), 0);
}

TEST_F(LinesTest, LogLinesOfTheReadsAndOfTheCache) {
  Write("a=1\r\nb=2\r\n");
  TakeLog();
  EXPECT_EQ(Data::NumberOfLines(db), 2);
  EXPECT_EQ(At(1), Entry("a", "1"));
  EXPECT_EQ(At(1), Entry("a", "1"));
  EXPECT_EQ(Data::NumberOfLines(db), 2);
  // Only the two file reads and the one line-cache hit are logged; the repeated count logs
  // nothing.
  EXPECT_THAT(
      TakeLog(),
      ElementsAre(
          "Database " + db + " serial 1(number of lines) ==>> [2]",
          "Database " + db + " serial 1 QueryByLineNumber [1] ==>> [a=1]",
          "Database " + db + " Query by linenumber [1] ==>> DeCached [a = 1]"));
}

TEST_F(LinesTest, TheLineCacheKeepsTheLastThreeAnswers) {
  Write("a=1\r\nb=2\r\nc=3\r\nd=4\r\n");
  for (long long line : {1, 2, 3, 4}) At(line);
  TakeLog();
  At(3);
  EXPECT_THAT(TakeLog(), ElementsAre(::testing::HasSubstr("DeCached")));
  At(1);
  EXPECT_THAT(TakeLog(), ElementsAre("Database " + db +
                                     " serial 1 QueryByLineNumber [1] ==>> "
                                     "[a=1]"));
}

TEST_F(LinesTest, AMissBeyondTheEndTeachesTheLineCount) {
  Write("a=1\r\n\r\nb = 2\r\n");
  // A miss past the end reads the whole file, so it also stores the count 3 (two entries and the
  // empty line between them).
  EXPECT_EQ(At(4), Entry("", ""));
  TakeLog();
  EXPECT_EQ(Data::NumberOfLines(db), 3);
  EXPECT_THAT(TakeLog(), IsEmpty()) << "answered from the line-count cache";

  // However the cache was filled, the count is the same.
  Write("a=1\r\n\r\n");
  // "a=1\r\n\r\n" counts 1, the same as NumberOfLines would count on its own.
  EXPECT_EQ(At(9), Entry("", ""));
  EXPECT_EQ(Data::NumberOfLines(db), 1);
}

TEST_F(LinesTest, CachedAnswersFollowTheFile) {
  Write("a=1\r\n");
  EXPECT_EQ(Data::NumberOfLines(db), 1);
  EXPECT_EQ(At(2), Entry("", ""));
  Write("a=1\r\nb=2\r\n");
  EXPECT_EQ(Data::NumberOfLines(db), 2);
  EXPECT_EQ(At(2), Entry("b", "2"));
  // A change made through Data::Set is seen at once by the line lookup.
  Data::Set(db, "b", "22");
  EXPECT_EQ(At(2), Entry("b", "22"));
  Data::InvalidateCaches(db);
  TakeLog();
  EXPECT_EQ(At(2), Entry("b", "22"));
  EXPECT_THAT(TakeLog(),
              ElementsAre(::testing::HasSubstr("QueryByLineNumber")));
}

TEST_F(LinesTest, WithTheCachesOffEveryCallReadsTheFile) {
  Write("a=1\r\n");
  Data::SetCacheOff(true);
  TakeLog();
  At(1);
  At(1);
  Data::NumberOfLines(db);
  Data::NumberOfLines(db);
  // Two line reads and two counts make four logged file reads.
  EXPECT_EQ(TakeLog().size(), 4u);
}

}  // namespace
