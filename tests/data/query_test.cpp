/*
 * Tests how Data::Query reads the key=value format and how an entry with an empty value is
 * removed. It also covers the read cache and its invalidation, the set-up of databank access with
 * its temporary folder and the location databank C:\FileLoc, and the I/O log's records and
 * rotation. QueryTest puts databanks named on drive C: under root + "/C" and installs a fixed
 * clock, so every log record has a known stamp. EmptyEntryTest runs on StoreTest instead, with an
 * environment whose write callback stands for another writer acting between the read and the
 * write.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "data/data.h"
#include "tests/data/store_fixture.h"
#include "tests/support/test_root.h"

namespace {

class QueryTest : public Testing::TestRoot {
 protected:
  // The fixed clock is installed after TestRoot's set-up, so every Data call in the test sees it.
  void SetUp() override {
    TestRoot::SetUp();
    Platform::SetCurrent(&clock);
  }
  // A databank C:\db holding `content`.
  std::string Databank(const std::string& content) {
    WriteHost(root + "/C/db", content);
    return "C:\\db";
  }
  // Starts the I/O log after initialisation, so it holds only what follows.
  void StartLog() {
    // TempFolder stays empty until InitDatabankAccess has run; initialising first keeps its
    // records out of the log that RotateDatabankLog(false) starts afresh.
    if (Data::TempFolder().empty()) Data::InitDatabankAccess();
    Data::RotateDatabankLog(false);
  }
  std::string Log() const { return ReadHost(root + "/prog/Database_IO.log"); }
  static std::string Record(const std::string& text) {
    // The fraction .25 matches the quarter second that FixedClockEnv gives unless a test changes
    // it.
    return "12-31-2003 14:03:27.25| " + text + "\r\n";
  }

  Testing::FixedClockEnv clock;
};

TEST_F(QueryTest, ReadsTheFormatAsEveryReaderOfTheClusterDoes) {
  struct Case {
    const char* what;
    std::string content, key, value;
  };
  // Keys match ignoring case and outer blanks, but inner blanks and tabs must be equal. The first
  // matching line wins, and the value runs from the first equals sign to the line end with its
  // outer blanks cut. A CR, alone or before an LF, ends a line, while a lone LF is an ordinary
  // character.
  const Case cases[] = {
      {"first match, any case, value after the first =",
       "Name = x = y\r\nname=z\r\n", "NAME", "x = y"},
      {"blanks around key and value", "  Window state   =   2   \r\n",
       "Window state", "2"},
      {"a tab is part of the key", "a\t=1\r\n", "a", ""},
      {"a tab is part of the key, found with it", "a\t=1\r\n", "a\t", "1"},
      {"inner blanks are part of the key", "Report0001  title=x\r\n",
       "Report0001 title", ""},
      {"a lone LF is an ordinary character", "x\ny=1\r\n", "y", ""},
      {"a lone CR ends a line; last line without end", "k=1\rj=2", "j", "2"},
      {"lines without = are passed over", "no equals\r\n\r\nk=v\r\n", "k", "v"},
      {"a 0-byte file holds nothing", "", "k", ""},
      {"NUL bytes stay in the value", std::string("k=a\0b\r\n", 7), "k",
       std::string("a\0b", 3)},
      {"code-page letters match regardless of case", "\xE8k=\xE9\r\n", "\xC8K",
       "\xE9"},
      {"a very long line", "k=" + std::string(1 << 20, 'x') + "\r\nj=1\r\n",
       "j", "1"},
      {"the key inside a value or a longer key is no key",
       "a=k=1\r\nxk=2\r\n x k=3\r\nk x=4\r\n  k  =5\r\n", "k", "5"},
      {"a long key's earlier line in other case wins",
       "Report0002 title=a\r\nREPORT0001 TITLE  =b\r\nReport0001 title=c\r\n",
       "Report0001 title", "b"},
      {"an LF after a CR is the line end, not a key's first character",
       "a=1\r\nk=2\r\n", "\nk", ""},
      {"an LF that begins a line is part of its key", "a=1\r\n\nk=2\r\n", "\nk",
       "2"},
      {"a key holding a line end is on no line", "a\r\nk=1\r\n", "a\r\nk", ""},
      {"a key of LFs found first across the line end before it",
       "o\r\n\n\n=v\r\n", "\n\n", "v"},
  };
  for (const Case& c : cases) {
    // Each case rewrites the same C:\db, so the caches are reset to keep earlier answers from
    // being reused.
    Data::ResetCaches();
    EXPECT_EQ(Data::Query(Databank(c.content), c.key), c.value) << c.what;
  }
}

TEST_F(QueryTest, AnEmptyValueCountsAsAbsentAndItsLineIsRemoved) {
  // A bare equals sign and one followed only by blanks both count as empty.
  for (const char* line : {"key=", "key=   "}) {
    std::string db = Databank(std::string("a=1\r\n") + line + "\r\nb=2\r\n");
    EXPECT_EQ(Data::Query(db, "key"), "");
    // The query itself rewrites the file without the empty line.
    EXPECT_EQ(ReadHost(root + "/C/db"), "a=1\r\nb=2\r\n") << line;
  }
}

// An entry found empty is removed only if it still is once the databank is
// held for the write: another writer may have given it a value meanwhile,
// and a later line of the key that holds one stays. No cache answers for
// the empty entry afterwards. A query, and a count of a list that ends at
// the entry, one pass or one query per number (logging off or on), alike.
class EmptyEntryTest : public Testing::StoreTest {};

TEST_F(EmptyEntryTest, IsRemovedOnlyWhileItIsEmpty) {
  struct Case {
    const char* what;
    const char* content;
    const char* key;
    bool logging;
    const char* filled;  // by another writer in between, unless null
    const char* after;   // the key's value afterwards
  };
  const Case cases[] = {
      {"query", "a=1\r\nk=\r\nb=2\r\n", "k", true, "filled", "filled"},
      {"count by queries", "Node1=a\r\nNode2=\r\n", "Node2", true, "b", "b"},
      {"count in one pass", "Node1=a\r\nNode2=\r\n", "Node2", false, "b", "b"},
      {"query, later line", "k=\r\nk=v\r\n", "k", true, nullptr, "v"},
      {"query, no other", "a=1\r\nk=\r\n", "k", true, nullptr, ""},
  };
  for (const Case& c : cases) {
    Testing::WriterBetweenEnv env;
    Platform::SetCurrent(&env);
    Data::ResetForTesting();
    Data::InitDatabankAccess();
    if (c.logging) Data::RotateDatabankLog(false);
    Write(c.content);
    // The callback stands for another writer giving the key a value before this process holds the
    // databank for its write; it is expected to be used up (null) afterwards.
    if (c.filled) env.write = [&] { Data::Set(db, c.key, c.filled); };
    // Only the "k" cases query. The Node cases reach the empty Node2 by counting, which answers 2
    // whether or not Node2 is filled meanwhile.
    if (std::string(c.key) == "k")
      EXPECT_EQ(Data::Query(db, c.key), "") << c.what;
    else
      EXPECT_EQ(Data::NextSerial(db, "Node"), 2) << c.what;
    EXPECT_EQ(env.write, nullptr) << c.what << ": nobody took the swap";
    EXPECT_EQ(Data::Query(db, c.key), c.after) << c.what << ": " << Content();
    // Whichever case ran, no line with an empty value may remain.
    EXPECT_EQ(Content().find("=\r\n"), std::string::npos)
        << c.what << ": " << Content();
  }
}

TEST_F(QueryTest, NothingToReadGivesTheEmptyText) {
  std::filesystem::create_directories(root + "/C/folder");
  // A folder, an empty databank name, an empty key and a drive that maps to nothing all give the
  // empty text.
  EXPECT_EQ(Data::Query("C:\\folder", "k"), "") << "a folder";
  EXPECT_EQ(Data::Query("", "k"), "");
  EXPECT_EQ(Data::Query(Databank("k=v\r\n"), ""), "");
  EXPECT_EQ(Data::Query("Q:\\unmapped drive", "k"), "");
}

TEST_F(QueryTest, MissingDatabankLogsNotFoundWithTwoBlanksAfterSerial) {
  StartLog();
  // Name and key are logged without their outer blanks, and with no file there is no serial, which
  // leaves two blanks before Query.
  EXPECT_EQ(Data::Query(" C:\\nothere ", " k "), "");
  EXPECT_EQ(Log(), Record("Database C:\\nothere serial  Query [k] ==>> "
                          "DATABANK NOT FOUND!!"));
}

// A query that no cache can answer opens the file without a look at it
// first; one that a cache might answer looks first. Both tell a databank
// that is not there, and an empty one, alike.
TEST_F(QueryTest, NoFileAndAnEmptyFileAreToldAlikeWhetherACacheHeldThemOrNot) {
  const std::string notFound =
      Record("Database C:\\db serial  Query [k] ==>> DATABANK NOT FOUND!!");
  // A missing file and a folder are logged as not found, while an empty file gives an empty answer
  // and no record at all.
  struct Case {
    const char* name;
    void (*make)(const std::string& host);
    std::string log;
  } cases[] = {
      {"missing", [](const std::string&) {}, notFound},
      {"a folder",
       [](const std::string& host) { std::filesystem::create_directory(host); },
       notFound},
      {"empty",
       [](const std::string& host) {
         WriteHost(host, "");
         Settle("C:\\db");
       },
       ""},
  };
  const std::string host = root + "/C/db";
  for (const Case& c : cases)
    for (bool heldBefore : {false, true}) {
      StartLog();
      Data::ResetCaches();
      // With heldBefore, the caches first hold an answer for k; then the file is removed and the
      // log restarted, so only the second query's record is compared.
      if (heldBefore) {
        Settle(Databank("k=v\r\n"));
        ASSERT_EQ(Data::Query("C:\\db", "k"), "v");
        std::filesystem::remove(host);
        Data::RotateDatabankLog(false);
      }
      c.make(host);
      EXPECT_EQ(Data::Query("C:\\db", "k"), "") << c.name << heldBefore;
      EXPECT_EQ(Log(), c.log) << c.name << heldBefore;
      std::filesystem::remove(host);
    }
}

TEST_F(QueryTest,
       RepeatedQueriesAreAnsweredFromTheReadCacheUntilTheFileChanges) {
  std::string db = Databank("k=v\r\n");
  Settle(db);
  StartLog();
  EXPECT_EQ(Data::Query(db, "k"), "v");
  EXPECT_EQ(Data::Query(db, "k"), "v");
  // Another program appends: the length changes.
  std::ofstream(root + "/C/db", std::ios::app | std::ios::binary) << "j=w\r\n";
  // The appended file still gives v for k, but the third record shows it came from a file read,
  // not from the cache.
  EXPECT_EQ(Data::Query(db, "k"), "v");
  Settle(db);
  // Another program overwrites in place: the same length, within a second.
  {
    std::fstream f(root + "/C/db",
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2);
    f << "X";
  }
  // The same-length change after Settle is noticed: the answer is X, read from the file.
  EXPECT_EQ(Data::Query(db, "k"), "X");
  EXPECT_EQ(Log(),
            Record("Database C:\\db serial 1 Query [k] ==>> [v]") +
                Record("Database C:\\db Query [k] ==>> DeCached from read "
                       "cache [v]") +
                Record("Database C:\\db serial 1 Query [k] ==>> [v]") +
                Record("Database C:\\db serial 1 Query [k] ==>> [X]"));
}

TEST_F(QueryTest, EachCacheKeepsTheThreeMostRecentEntries) {
  std::string db = Databank("a=1\r\nb=2\r\nc=3\r\nd=4\r\n");
  Settle(db);
  StartLog();
  // After a, b, c and d the cache holds b, c and d, so b is a hit and a must be read again.
  for (const char* key : {"a", "b", "c", "d", "b", "a"}) Data::Query(db, key);
  std::string log = Log();
  EXPECT_NE(log.find("DeCached from read cache [2]"), std::string::npos);
  EXPECT_EQ(log.find("DeCached from read cache [1]"), std::string::npos)
      << "the fourth store pushed the first key out";
}

TEST_F(QueryTest, KeysBeyondTheReadCacheAreScannedInTheKeptContent) {
  Testing::ReadCountingEnv env;
  Platform::SetCurrent(&env);
  std::string db = Databank("a=1\r\nb=2\r\nc=3\r\nd=4\r\ne=5\r\n");
  Settle(db);
  for (int round = 0; round < 2; ++round)
    for (const char* key : {"a", "b", "c", "d", "e"}) Data::Query(db, key);
  // Keys outside the three-entry read cache are scanned in the content kept from the single read.
  EXPECT_EQ(env.reads, 1) << "ten queries of five keys, one read";

  // Another program overwrites in place: the same length.
  {
    std::fstream f(root + "/C/db",
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2);
    f << "X";
  }
  Settle(db);
  // After the in-place change and Settle, one new read serves both a and e.
  EXPECT_EQ(Data::Query(db, "a"), "X");
  EXPECT_EQ(Data::Query(db, "e"), "5");
  EXPECT_EQ(env.reads, 2);

  Data::ResetCaches();
  Data::Query(db, "b");
  EXPECT_EQ(env.reads, 3) << "nothing kept after ResetCaches";
  // InvalidateCaches takes a key, not a databank name, so the next query of b reads its file.
  Data::InvalidateCaches("b");
  Data::Query(db, "b");
  EXPECT_EQ(env.reads, 4) << "an invalidated key is read from its file";
  Data::SetCacheOff(true);
  Data::Query(db, "b");
  Data::Query(db, "b");
  EXPECT_EQ(env.reads, 6) << "with CacheOff every query reads the file";
}

TEST_F(QueryTest, InvalidateCachesDropsAKeyInEveryDatabank) {
  std::string one = Databank("Report running=Yes\r\n");
  WriteHost(root + "/C/two", "Report running=No\r\nother=1\r\n");
  Settle(one);
  Settle("C:\\two");
  Data::Query(one, "Report running");
  Data::Query("C:\\two", "Report running");
  Data::Query("C:\\two", "other");
  StartLog();
  // The key matches ignoring case and outer blanks and is dropped in every databank; "other" in
  // C:\two is still answered from the read cache.
  Data::InvalidateCaches(" report RUNNING ");
  Data::Query(one, "Report running");
  Data::Query("C:\\two", "Report running");
  Data::Query("C:\\two", "other");
  EXPECT_EQ(
      Log(),
      Record("Database C:\\db serial 1 Query [Report running] ==>> [Yes]") +
          Record("Database C:\\two serial 1 Query [Report running] "
                 "==>> [No]") +
          Record("Database C:\\two Query [other] ==>> DeCached from "
                 "read cache [1]"));
}

TEST_F(QueryTest, WithCacheOffEveryQueryReadsTheFile) {
  std::string db = Databank("k=v\r\n");
  Settle(db);
  StartLog();
  Data::SetCacheOff(true);
  Data::Query(db, "k");
  Data::Query(db, "k");
  EXPECT_EQ(Log(), Record("Database C:\\db serial 1 Query [k] ==>> [v]") +
                       Record("Database C:\\db serial 1 Query [k] ==>> [v]"));
}

TEST_F(QueryTest, InitialisationFallsBackToTheProgramFolderAndRecordsIt) {
  // With no TEMP variable, the temporary folder and the run path both fall back to the program
  // folder, and that folder is stored in C:\FileLoc as "Temporary path".
  unsetenv("TEMP");
  Data::RotateDatabankLog(false);
  Data::InitDatabankAccess();
  std::string log = Log();
  EXPECT_EQ(Data::TempFolder(), Program());
  EXPECT_EQ(Data::RunPath(), Program());
  EXPECT_EQ(Data::Query("C:\\FileLoc", "Temporary path"), Program());
  // Initialisation ends its log with this record and then one of three blanks.
  std::string tail = Record("Innitialized databank access with tempdir [" +
                            Program() + "], runpath [" + Program() + "]") +
                     Record("   ");
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

TEST_F(QueryTest, AnEmptyNameResolvesToNothingWithoutInitialising) {
  // An empty name returns at once, so nothing is initialised and no location databank is made.
  EXPECT_EQ(Data::ResolveDatabankPath(""), "");
  EXPECT_EQ(Data::TempFolder(), "");
  EXPECT_FALSE(std::filesystem::exists(root + "/C/FileLoc"));
  StartLog();
  Data::ResolveDatabankPath("x");
  // Even after initialisation, an empty name resolves to the empty text.
  EXPECT_EQ(Data::ResolveDatabankPath(""), "") << "not the memo's path";
}

TEST_F(QueryTest, InitialisationTakesAHostTempFolderAsASystemPath) {
  Data::InitDatabankAccess();
  // The host folder root/tmp is kept in its SystemPath form.
  EXPECT_EQ(Data::TempFolder(), Platform::SystemPath(root + "/tmp"));
}

TEST_F(QueryTest, InitialisationLeavesAnExistingTemporaryPathAlone) {
  // An existing Temporary path entry is taken as it is, and the file is not rewritten.
  WriteHost(root + "/C/FileLoc", "Temporary path=C:\\TEMP\r\n");
  Data::InitDatabankAccess();
  EXPECT_EQ(Data::TempFolder(), "C:\\TEMP");
  EXPECT_EQ(ReadHost(root + "/C/FileLoc"), "Temporary path=C:\\TEMP\r\n");
}

TEST_F(QueryTest, LogRecordsWriteTheFractionWithoutTrailingZeros) {
  struct Case {
    long nanosecond;
    const char* stamp;
  };
  // Fractions are cut to seven digits, not rounded, with trailing zeros dropped and no point for
  // zero: 539062500 ns gives .5390625 and 999999999 ns gives .9999999.
  const Case cases[] = {{0, "12-31-2003 14:03:27| x\r\n"},
                        {250000000, "12-31-2003 14:03:27.25| x\r\n"},
                        {539062500, "12-31-2003 14:03:27.5390625| x\r\n"},
                        {999999999, "12-31-2003 14:03:27.9999999| x\r\n"}};
  for (const Case& c : cases) {
    clock.now.nanosecond = c.nanosecond;
    EXPECT_EQ(Data::LogRecord("x"), c.stamp);
  }
}

TEST_F(QueryTest, RotatingTheLogKeepsOneGeneration) {
  // Rotating with false turns logging on and leaves no current log; rotating with true makes the
  // current log the single older generation .x.
  Data::RotateDatabankLog(false);
  EXPECT_TRUE(Data::DatabankLogging());
  EXPECT_FALSE(std::filesystem::exists(root + "/prog/Database_IO.log"));
  WriteHost(root + "/prog/Database_IO.log", "current");
  WriteHost(root + "/prog/Database_IO.log.x", "older");
  Data::RotateDatabankLog(true);
  EXPECT_FALSE(std::filesystem::exists(root + "/prog/Database_IO.log"));
  EXPECT_EQ(ReadHost(root + "/prog/Database_IO.log.x"), "current");
}

}  // namespace
