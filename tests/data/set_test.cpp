#include <gtest/gtest.h>

#include <filesystem>

#include "data/data.h"
#include "tests/support/test_root.h"

namespace {

class SetTest : public Testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    Platform::SetCurrent(&clock);
    std::filesystem::create_directories(root + "/C/TEMP");
    WriteHost(root + "/C/FileLoc", "Temporary path=C:\\TEMP\r\n");
    Data::InitDatabankAccess();
  }
  std::string Databank(const std::string& content) {
    WriteHost(root + "/C/db", content);
    return "C:\\db";
  }
  std::string Content() const { return ReadHost(root + "/C/db"); }
  std::string Log() const { return ReadHost(root + "/prog/Database_IO.log"); }
  // The four lines every write ends with.
  static std::string SetLines(const std::string& head,
                              const std::string& methods, int swapSerial,
                              int inscribed) {
    const std::string stamp = "12-31-2003 14:03:27.25| ";
    return stamp + head + "\r\n" + stamp + " Methods: " + methods + "\r\n" +
           stamp + " Swap serial " + std::to_string(swapSerial) + " Set\r\n" +
           stamp + " Bytes inscribed " + std::to_string(inscribed) + "\r\n";
  }

  Testing::FixedClockEnv clock;
};

TEST_F(SetTest, AFirstWriteCreatesTheDatabank) {
  Data::RotateDatabankLog(false);
  Data::Set("C:\\db", "k", "v");
  EXPECT_EQ(Content(), "k=v\r\n");
  EXPECT_EQ(Log(), SetLines("Database C:\\db serial 0 Set [k], [v]",
                            "Appending. ", 0, 0));
}

TEST_F(SetTest, TheSameValueAgainWritesNothing) {
  std::string db = Databank("k=hello\r\n");
  Settle(db);
  Data::RotateDatabankLog(false);
  Data::Set(db, "k", "HELLO");  // equal regardless of case: not written
  Data::Set(db, "k", "HELLO");  // now known from the write cache
  EXPECT_EQ(Content(), "k=hello\r\n");
  EXPECT_EQ(Log(),
            SetLines("Database C:\\db serial 0 Set [k], [HELLO]",
                     " Value already recorded. Aborting write.", 0, 0) +
                "12-31-2003 14:03:27.25| Database C:\\db Set [k] ==>> DeCached "
                "from write cache [HELLO] value already recorded\r\n");
  EXPECT_EQ(Data::Query(db, "k"), "HELLO")
      << "the write cache answers while the file is unchanged";
}

TEST_F(SetTest, AValueThatFitsIsInscribedInPlace) {
  std::string db = Databank("a=1\r\nk=hello   \r\nb=2\r\n");
  Data::RotateDatabankLog(false);
  Data::Set(db, "k", "bye");
  EXPECT_EQ(Content(), "a=1\r\nk=bye     \r\nb=2\r\n");
  EXPECT_EQ(Log(), SetLines("Database C:\\db serial 0 Set [k], [bye     ]",
                            "Overwriting existant. Inscribing. String enlarged "
                            "(to 8 bytes). ",
                            0, 5));
}

TEST_F(SetTest, AValueThatDoesNotFitMovesTheKeyToTheEnd) {
  std::string db = Databank("a=1\r\nk=xy\r\nb=2\r\n");
  Data::RotateDatabankLog(false);
  Data::Set(db, "k", "longer");
  EXPECT_EQ(Content(), "a=1\r\nb=2\r\nk=longer\r\n");
  std::string log = Log();
  std::string tail = SetLines("Database C:\\db serial 1 Set [k], [longer]",
                              "Overwriting existant. Doesn't fit in or is "
                              "empty (using standard method). ",
                              2, 0);
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_EQ(log.substr(0, log.size() - tail.size()),
            "12-31-2003 14:03:27.25| Database [C:\\db] ==>> allocated swap "
            "[C:\\TEMP\\DSP.C:.db.TMP]\r\n");
  EXPECT_FALSE(std::filesystem::exists(root + "/C/TEMP/DSP.C:.db.TMP"));
}

TEST_F(SetTest, RewritesFollowTheStoresLineRules) {
  struct Case {
    const char* what;
    std::string before, key, value, after;
  };
  const Case cases[] = {
      {"first of two lines overwritten in place", "k=1\r\nk=2\r\n", "k", "3",
       "k=3\r\nk=2\r\n"},
      {"every line of the key goes when it does not fit", "k=1\r\nk=2\r\n", "k",
       "33", "k=33\r\n"},
      {"removal drops blank lines and lines at =, keeps lines without =",
       "a=1\r\n\r\n   \r\n=x\r\ny=\r\nk=1\r\nnote\r\n", "k", "",
       "a=1\r\nnote\r\n"},
      {"a value of blanks removes the key and appends k=", "k=1\r\nj=2\r\n",
       "k", "   ", "j=2\r\nk=\r\n"},
      {"an append is written as passed", "j=2\r\n", " k ", " v ",
       "j=2\r\n k = v \r\n"},
      {"a rewrite writes key and value trimmed", "k=x\r\n", " k ", " vvv ",
       "k=vvv\r\n"},
      {"an append never joins a last line without line end", "a=1", "b", "2",
       "a=1\r\nb=2\r\n"},
      {"an earlier line with another line end: rewritten, not patched",
       "x\rk=hello\r\n", "k", "bye", "x\r\nk=bye\r\n"},
      {"a rewrite ends every kept line with CR LF", "a=1\nb", "k", "",
       "a=1\nb\r\n"},
      {"kept lines around a dropped one and a lone CR keep their order",
       "a=1\r\nk=1\r\nb=2\rc=3\r\n\r\nd=4\r\ne=5", "k", "",
       "a=1\r\nb=2\r\nc=3\r\nd=4\r\ne=5\r\n"},
  };
  for (const Case& c : cases) {
    std::string db = Databank(c.before);
    Data::ResetCaches();
    Data::Set(db, c.key, c.value);
    EXPECT_EQ(Content(), c.after) << c.what;
  }
}

TEST_F(SetTest, NoWriteForgesALine) {
  std::string db = Databank("ReportTMP=0001\r\n");
  Data::Set(db, "ReportTMP information",
            "pasted\r\nReportTMP author=x\rlone\nend");
  EXPECT_EQ(Content(),
            "ReportTMP=0001\r\nReportTMP information=pasted\nReportTMP "
            "author=x\nlone\nend\r\n");
  EXPECT_EQ(Data::Query(db, "ReportTMP author"), "");
  Data::RotateDatabankLog(false);
  Data::Set(db, "a=b", "v");
  EXPECT_EQ(Content().find("a=b"), std::string::npos);
  EXPECT_NE(Log().find("refused"), std::string::npos);
}

TEST_F(SetTest, WritesThatCannotBeDoneAreDropped) {
  std::filesystem::create_directories(root + "/C/folder");
  Data::Set("C:\\folder", "k", "v");
  Data::Set("C:\\dir\\", "k", "v");
  Data::Set("   ", "k", "v");
  Data::Set("C:\\db", "  ", "v");
  Data::Set("C:\\no such folder\\db", "k", "v");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/C/folder"));
  EXPECT_FALSE(std::filesystem::exists(root + "/C/db"));
  EXPECT_FALSE(std::filesystem::exists(root + "/C/dir"));
}

TEST_F(SetTest, ARewriteWorksWithoutATemporaryFolder) {
  std::filesystem::remove_all(root + "/C/TEMP");
  std::string db = Databank("a=1\r\nk=1\r\n");
  Data::Set(db, "k", "longer");
  EXPECT_EQ(Content(), "a=1\r\nk=longer\r\n");
  Data::RemoveEntry(db, "a");
  EXPECT_EQ(Content(), "k=longer\r\n");
}

TEST_F(SetTest, RemoveEntryLogsItsOwnLineFirst) {
  std::string db = Databank("k=1\r\n");
  Data::RotateDatabankLog(false);
  Data::RemoveEntry(db, "k");
  EXPECT_EQ(Content(), "");
  EXPECT_EQ(Log().substr(0, Log().find("\r\n") + 2),
            "12-31-2003 14:03:27.25| Database C:\\db serial 0 RemoveEntry "
            "[k]\r\n");
}

TEST_F(SetTest, KeyAndValueOfALine) {
  EXPECT_EQ(Data::KeyOfLine(" a b = c = d "), "a b");
  EXPECT_EQ(Data::KeyOfLine("no equals"), "");
  EXPECT_EQ(Data::ValueOfLine(" a = c = d "), "c = d");
  EXPECT_EQ(Data::ValueOfLine(" no equals "), "no equals");
}

}  // namespace
