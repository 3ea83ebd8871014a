/*
 * These tests run Data::Set and Data::RemoveEntry against a databank kept as a host file under a
 * fresh drive root, then compare the file's bytes and the I/O log's records with exact expected
 * text. SetUp makes the fixed clock the current platform and names C:\TEMP as the temporary path
 * in C:\FileLoc, both before databank access is initialised; rewrites take their swap files in
 * that folder. Tests that call RotateDatabankLog(false) expect the full log. Without that call,
 * only "!!!" records are expected.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "data/data.h"
#include "tests/support/test_root.h"

namespace {

class SetTest : public Testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    // The standing clock gives every log record the same stamp, which is why SetLines and the
    // literal expectations can spell it out.
    Platform::SetCurrent(&clock);
    std::filesystem::create_directories(root + "/C/TEMP");
    // The swap of a rewrite of C:\db is made in this folder as C:\TEMP\DSP.C.db.TMP.
    WriteHost(root + "/C/FileLoc", "Temporary path=C:\\TEMP\r\n");
    Data::InitDatabankAccess();
  }
  // The host file root/C/db is what the store sees as C:\db; the returned name is the one the
  // store is called with.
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
    // Each of the four records carries the stamp, so the Methods, Swap serial and Bytes inscribed
    // records begin with two blanks after the bar.
    const std::string stamp = "12-31-2003 14:03:27.25| ";
    return stamp + head + "\r\n" + stamp + " Methods: " + methods + "\r\n" +
           stamp + " Swap serial " + std::to_string(swapSerial) + " Set\r\n" +
           stamp + " Bytes inscribed " + std::to_string(inscribed) + "\r\n";
  }

  Testing::FixedClockEnv clock;
};

TEST_F(SetTest, AFirstWriteCreatesTheDatabank) {
  Data::RotateDatabankLog(false);
  // No databank exists yet: the write appends to a new file, so the log shows serial 0, swap
  // serial 0 and 0 bytes inscribed.
  Data::Set("C:\\db", "k", "v");
  EXPECT_EQ(Content(), "k=v\r\n");
  EXPECT_EQ(Log(), SetLines("Database C:\\db serial 0 Set [k], [v]",
                            "Appending. ", 0, 0));
}

TEST_F(SetTest, TheSameValueAgainWritesNothing) {
  std::string db = Databank("k=hello\r\n");
  // Settle lets the file's time stamp fall behind the clock, so the caches may answer for it.
  Settle(db);
  Data::RotateDatabankLog(false);
  Data::Set(db, "k", "HELLO");  // equal regardless of case: not written
  Data::Set(db, "k", "HELLO");  // now known from the write cache
  EXPECT_EQ(Content(), "k=hello\r\n");
  // The first Set logs the four records with "Aborting write"; the second logs only the single
  // DeCached record.
  EXPECT_EQ(Log(),
            SetLines("Database C:\\db serial 0 Set [k], [HELLO]",
                     " Value already recorded. Aborting write.", 0, 0) +
                "12-31-2003 14:03:27.25| Database C:\\db Set [k] ==>> DeCached "
                "from write cache [HELLO] value already recorded\r\n");
  EXPECT_EQ(Data::Query(db, "k"), "HELLO")
      << "the write cache answers while the file is unchanged";
}

// Where the file system stamps a change made after its time stamps were
// read apart from the one before (this machine's ext4 and tmpfs do), the
// write cache answers for what this process has just written, and a change
// of another process within the same clock tick is still never missed.
TEST_F(SetTest, TheWriteCacheAnswersAtOnceWhereChangesAreStampedApart) {
  std::string db = Databank("a=1\r\n");
  Platform::FileSignature signature;
  ASSERT_TRUE(Platform::Current().Signature(db, &signature));
  // Where changes are stamped only by the clock tick, the cache cannot tell an unchanged file from
  // one changed in the same tick, so the test does not apply.
  if (!Platform::FineChangeTimes(db, signature))
    GTEST_SKIP() << "this file system stamps changes by the clock tick only";
  Data::RotateDatabankLog(false);
  for (int i = 0; i < 20; ++i) {
    const std::string value = "v" + std::to_string(i);
    Data::Set(db, "k", value);
    // Removing the log here leaves it holding only the cached Set and the Query of this round.
    std::remove((root + "/prog/Database_IO.log").c_str());
    Data::Set(db, "k", value);
    EXPECT_EQ(Data::Query(db, "k"), value);
    EXPECT_EQ(Log(),
              "12-31-2003 14:03:27.25| Database C:\\db Set [k] ==>> DeCached "
              "from write cache [" +
                  value +
                  "] value already recorded\r\n"
                  "12-31-2003 14:03:27.25| Database C:\\db Query [k] ==>> "
                  "DeCached from write cache [" +
                  value + "]\r\n");
    // Another process writes the same length in place, at once.
    const std::string other = "w" + std::to_string(i);
    std::string content = Content();
    // "w"+i has the same length as "v"+i, so the file size stays the same and only its change
    // stamp shows the other write.
    content.replace(content.find("k=") + 2, value.size(), other);
    std::FILE* file = std::fopen((root + "/C/db").c_str(), "r+b");
    ASSERT_TRUE(file);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    // other has value's length, so this expects exactly the other process's value, not the cached
    // one.
    EXPECT_EQ(Data::Query(db, "k"), other.substr(0, value.size()));
  }
}

TEST_F(SetTest, AValueThatFitsIsInscribedInPlace) {
  // The old value "hello   " gives 8 bytes of room after "k=".
  std::string db = Databank("a=1\r\nk=hello   \r\nb=2\r\n");
  Data::RotateDatabankLog(false);
  Data::Set(db, "k", "bye");
  // "bye" is padded with blanks to the 8 bytes of room, so the lines after it stay where they
  // were.
  EXPECT_EQ(Content(), "a=1\r\nk=bye     \r\nb=2\r\n");
  EXPECT_EQ(Log(), SetLines("Database C:\\db serial 0 Set [k], [bye     ]",
                            "Overwriting existant. Inscribing. String enlarged "
                            "(to 8 bytes). ",
                            0, 5));
}

TEST_F(SetTest, AValueThatDoesNotFitMovesTheKeyToTheEnd) {
  std::string db = Databank("a=1\r\nk=xy\r\nb=2\r\n");
  Data::RotateDatabankLog(false);
  // "longer" needs 6 bytes where "xy" left 2, so the key is dropped from its place and appended at
  // the end through a swap rewrite.
  Data::Set(db, "k", "longer");
  EXPECT_EQ(Content(), "a=1\r\nb=2\r\nk=longer\r\n");
  std::string log = Log();
  std::string tail = SetLines("Database C:\\db serial 1 Set [k], [longer]",
                              "Overwriting existant. Doesn't fit in or is "
                              "empty (using standard method). ",
                              2, 0);
  // The log must end with the four Set records; everything before them must be the single swap
  // allocation record.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_EQ(log.substr(0, log.size() - tail.size()),
            "12-31-2003 14:03:27.25| Database [C:\\db] ==>> allocated swap "
            "[C:\\TEMP\\DSP.C.db.TMP]\r\n");
  // The swap file is gone once the rewrite is done.
  EXPECT_FALSE(std::filesystem::exists(root + "/C/TEMP/DSP.C.db.TMP"));
}

TEST_F(SetTest, RewritesFollowTheStoresLineRules) {
  struct Case {
    const char* what;
    std::string before, key, value, after;
  };
  // For example, "33" does not fit the one byte left by "1", so every line of k is dropped and a
  // single "k=33" is appended.
  const Case cases[] = {
      {"first of two lines overwritten in place", "k=1\r\nk=2\r\n", "k", "3",
       "k=3\r\nk=2\r\n"},
      {"every line of the key goes when it does not fit", "k=1\r\nk=2\r\n", "k",
       "33", "k=33\r\n"},
      {"removal drops blank lines, keyless lines and blank values, keeps "
       "lines without =",
       "a=1\r\n\r\n   \r\n=x\r\ny=\r\nz =  \r\nk=1\r\nnote\r\n", "k", "",
       "a=1\r\nnote\r\n"},
      {"a value that ends with = is kept", "b==\r\nc = x= \r\nk=1\r\n", "k", "",
       "b==\r\nc = x= \r\n"},
      {"a value of blanks removes the key and appends k=", "k=1\r\nj=2\r\n",
       "k", "   ", "j=2\r\nk=\r\n"},
      {"an append is written as passed", "j=2\r\n", " k ", " v ",
       "j=2\r\n k = v \r\n"},
      {"a rewrite writes key and value trimmed", "k=x\r\n", " k ", " vvv ",
       "k=vvv\r\n"},
      {"an append never joins a last line without line end", "a=1", "b", "2",
       "a=1\r\nb=2\r\n"},
      {"after a lone CR an append makes it CR LF, so a key beginning with LF "
       "keeps its LF",
       "a=1\r", "\nb", "2", "a=1\r\n\nb=2\r\n"},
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
    // Every case reuses the same file, so caches from the previous case are cleared before each
    // write.
    Data::ResetCaches();
    Data::Set(db, c.key, c.value);
    EXPECT_EQ(Content(), c.after) << c.what;
  }
}

TEST_F(SetTest, NoWriteForgesALine) {
  std::string db = Databank("ReportTMP=0001\r\n");
  // The line ends inside the value become single LFs, so no new record starting with "ReportTMP
  // author=" can appear.
  Data::Set(db, "ReportTMP information",
            "pasted\r\nReportTMP author=x\rlone\nend");
  EXPECT_EQ(Content(),
            "ReportTMP=0001\r\nReportTMP information=pasted\nReportTMP "
            "author=x\nlone\nend\r\n");
  // The pasted text forms no line of its own, so this key is not found.
  EXPECT_EQ(Data::Query(db, "ReportTMP author"), "");
  Data::RotateDatabankLog(false);
  // A key that holds "=" is refused: nothing is written, and the refusal is logged.
  Data::Set(db, "a=b", "v");
  EXPECT_EQ(Content().find("a=b"), std::string::npos);
  EXPECT_NE(Log().find("refused"), std::string::npos);
}

TEST_F(SetTest, WritesThatCannotBeDoneAreDropped) {
  std::filesystem::create_directories(root + "/C/folder");
  // An existing folder, a name ending in a backslash, a blank name, a blank key and a missing
  // folder are each to leave the disk unchanged.
  Data::Set("C:\\folder", "k", "v");
  Data::Set("C:\\dir\\", "k", "v");
  Data::Set("   ", "k", "v");
  Data::Set("C:\\db", "  ", "v");
  Data::Set("C:\\no such folder\\db", "k", "v");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/C/folder"));
  EXPECT_FALSE(std::filesystem::exists(root + "/C/db"));
  EXPECT_FALSE(std::filesystem::exists(root + "/C/dir"));
  // Blank names and folder paths are no writes; the others are recorded,
  // though logging is off.
  EXPECT_EQ(Log(),
            "12-31-2003 14:03:27.25| !!! Database C:\\folder Set [k] NOT "
            "WRITTEN. Databank left as it was.\r\n"
            "12-31-2003 14:03:27.25| !!! Database C:\\no such folder\\db Set "
            "[k] NOT WRITTEN. Databank left as it was.\r\n");
}

// A file that takes no write, as on a full disk.
class FullFile : public Platform::LockedFile {
 public:
  // FullFile wraps a real locked file: reads and signatures pass through to it, while every
  // WriteAt, Append and Replace fails.
  explicit FullFile(std::unique_ptr<Platform::LockedFile> file)
      : file_(std::move(file)) {}
  bool ReadAll(std::string* content) override {
    return file_->ReadAll(content);
  }
  bool WriteAt(long long, std::string_view) override { return false; }
  bool Append(std::string_view) override { return false; }
  bool Signature(Platform::FileSignature* signature) override {
    return file_->Signature(signature);
  }
  bool Replace(std::string_view) override { return false; }

 private:
  std::unique_ptr<Platform::LockedFile> file_;
};

class FullDiskEnv : public Testing::FixedClockEnv {
 public:
  std::unique_ptr<Platform::LockedFile> OpenLocked(const std::string& path,
                                                   bool create) override {
    auto file = FixedClockEnv::OpenLocked(path, create);
    // A failed open stays null, so the store sees the same failure it would see without the
    // wrapper.
    return file ? std::make_unique<FullFile>(std::move(file)) : nullptr;
  }
};

TEST_F(SetTest, AWriteThatFailsIsNeitherCachedNorForgotten) {
  const std::string before = "k=hello   \r\na=1\r\n";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    const char* key;
  };
  const Case cases[] = {
      {"in place", [](auto& db) { Data::Set(db, "k", "bye"); }, "k"},
      {"appended", [](auto& db) { Data::Set(db, "new", "v"); }, "new"},
      {"rewritten", [](auto& db) { Data::Set(db, "k", "much longer"); }, "k"},
      {"removed", [](auto& db) { Data::RemoveEntry(db, "a"); }, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string db = Databank(before);
    Settle(db);
    // The value as read before the failed write, which the store must still answer afterwards.
    const std::string stored = Data::Query(db, c.key);
    std::filesystem::remove(root + "/prog/Database_IO.log");
    FullDiskEnv full;
    // The full disk is current only for this one write; the checks below run under the normal
    // clock.
    Platform::SetCurrent(&full);
    c.write(db);
    Platform::SetCurrent(&clock);
    EXPECT_EQ(Content(), before);
    EXPECT_EQ(Data::Query(db, c.key), stored) << "no cache may answer it";
    EXPECT_EQ(Log(), "12-31-2003 14:03:27.25| !!! Database C:\\db Set [" +
                         std::string(c.key) +
                         "] NOT WRITTEN. Databank left as it was.\r\n");
    // Under the normal clock the same write now goes through, so it was not recorded as already
    // made.
    c.write(db);  // once the disk has room again, the write is made
    EXPECT_NE(Content(), before);
    // The next case rewrites the same file, so the caches from this case are cleared.
    Data::ResetCaches();
  }
}

TEST_F(SetTest, ARewriteWorksWithoutATemporaryFolder) {
  // Without the temporary folder no swap can be made, yet both the rewrite and the removal still
  // go through.
  std::filesystem::remove_all(root + "/C/TEMP");
  std::string db = Databank("a=1\r\nk=1\r\n");
  Data::Set(db, "k", "longer");
  EXPECT_EQ(Content(), "a=1\r\nk=longer\r\n");
  Data::RemoveEntry(db, "a");
  EXPECT_EQ(Content(), "k=longer\r\n");
  const std::string line =
      "12-31-2003 14:03:27.25| !!! Swap [C:\\TEMP\\DSP.C.db.TMP] cannot "
      "be made. Rewriting under this system's own lock only.\r\n";
  EXPECT_EQ(Log(), line + line) << "recorded though logging is off";
}

TEST_F(SetTest, RemoveEntryLogsItsOwnLineFirst) {
  std::string db = Databank("k=1\r\n");
  Data::RotateDatabankLog(false);
  Data::RemoveEntry(db, "k");
  EXPECT_EQ(Content(), "");
  // Only the first record is compared; RemoveEntry's own record comes before those of the write it
  // makes.
  EXPECT_EQ(Log().substr(0, Log().find("\r\n") + 2),
            "12-31-2003 14:03:27.25| Database C:\\db serial 0 RemoveEntry "
            "[k]\r\n");
}

TEST_F(SetTest, KeyAndValueOfALine) {
  // The key is the trimmed text before the first "=" and is empty without one; the value is the
  // trimmed text after that "=", or the whole trimmed line when there is no "=".
  EXPECT_EQ(Data::KeyOfLine(" a b = c = d "), "a b");
  EXPECT_EQ(Data::KeyOfLine("no equals"), "");
  EXPECT_EQ(Data::ValueOfLine(" a = c = d "), "c = d");
  EXPECT_EQ(Data::ValueOfLine(" no equals "), "no equals");
}

}  // namespace
