/*
 * Tests the databank's existence flag and its file-level operations. EnsureDatabank creates a
 * databank or completes it with its flag and TDS entries, and DeleteDatabank removes the file or,
 * when an entry asks for it, marks it DELETED!. A deletion waits while the swap file shows a
 * rewrite under way, and FreeNumberedName picks the lowest unused number in a folder. Each test
 * works on the fixture's databank db through the StoreTest helpers and checks the file's bytes or
 * what Data::Query answers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "data/data.h"
#include "tests/data/store_fixture.h"

namespace {

using Testing::StoreTest;

class FlagsTest : public StoreTest {
 protected:
  // Sets the databank's modification time to a local date and time.
  void SetModified(int year, int month, int day, int hour, int minute,
                   int second) {
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A tm_isdst of -1 lets mktime decide whether daylight saving applies, so the given wall-clock
    // time is kept as local time.
    local.tm_isdst = -1;
    struct timespec times[2];
    // Index 0 is the access time and index 1 the modification time; both get the same whole
    // second.
    times[0].tv_sec = times[1].tv_sec = mktime(&local);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // An ASSERT failure here returns only from this helper, not from the calling test.
    ASSERT_EQ(utimensat(AT_FDCWD, HostOf(db).c_str(), times, 0), 0);
  }
};

TEST_F(FlagsTest, EnsureCreatesAMissingDatabankWithBothEntries) {
  // With no file present, both entries are written with blanks around the equals sign, and the
  // stamp comes from the fixed clock.
  Data::EnsureDatabank(db);
  EXPECT_EQ(Content(),
            "INTERNAL FLAG = EXISTS!\r\nTDS = 14:03:27 12-31-2003\r\n");
  EXPECT_EQ(Data::Query(db, "internal flag"), "EXISTS!");
}

TEST_F(FlagsTest, EnsureAddsTheStampOfTheFileAndThenTheFlag) {
  Write("x=1\r\n");
  // The stamp is taken from the file's own time, so that time is set before EnsureDatabank runs.
  SetModified(2001, 2, 3, 14, 5, 6);
  Data::EnsureDatabank(db);
  // The file's own time, in the short forms of the (here: C) locale.
  EXPECT_EQ(Content(),
            "x=1\r\nTDS=02/03/01 14:05:06\r\nINTERNAL FLAG=EXISTS!\r\n");
}

TEST_F(FlagsTest, EnsureLeavesAFlagThatReadsExistsInAnyCase) {
  const std::string content = "INTERNAL FLAG=exists!\r\nTDS=yesterday\r\n";
  Write(content);
  Data::EnsureDatabank(db);
  EXPECT_EQ(Content(), content);

  // A DELETED! flag is turned back into EXISTS!, and the other entry keeps its value.
  Write("INTERNAL FLAG=DELETED!\r\nTDS=yesterday\r\n");
  Data::EnsureDatabank(db);
  EXPECT_EQ(Data::Query(db, "INTERNAL FLAG"), "EXISTS!");
  EXPECT_EQ(Data::Query(db, "TDS"), "yesterday");
}

TEST_F(FlagsTest, DeleteRemovesTheFileUnlessItAsksForAMark) {
  struct Case {
    const char* unreal;
    bool marked;
  };
  // The Unreal delete value matches ignoring case and outer blanks but not extra letters; a null
  // value writes no such entry, so the file is removed.
  const Case cases[] = {{"yes", true}, {"  YES ", true}, {"Yes", true},
                        {"no", false}, {"yess", false},  {nullptr, false}};
  for (const Case& c : cases) {
    std::string content = "INTERNAL FLAG=EXISTS!\r\nk=v\r\n";
    if (c.unreal)
      content += "Unreal delete = " + std::string(c.unreal) + "\r\n";
    Write(content);
    Data::DeleteDatabank(db);
    // The loop stops at the first wrong case, since the queries that follow rely on the file's
    // state.
    ASSERT_EQ(Exists(), c.marked) << content;
    if (c.marked) {
      EXPECT_EQ(Data::Query(db, "INTERNAL FLAG"), "DELETED!");
      EXPECT_EQ(Data::Query(db, "k"), "v");
    }
  }
  // The last case removed the file, so this deletes a databank that is already missing.
  Data::DeleteDatabank(db);
  EXPECT_FALSE(Exists()) << "a missing databank stays missing";
  EXPECT_EQ(Data::Query(db, "k"), "") << "no cache answers for a deleted file";
}

// A rewrite under way in another process when the deletion comes: it holds
// the swap and puts its new file in place when it ends.
class RewriteUnderWayEnv : public Testing::FixedClockEnv {
 public:
  // Host paths of the swap file, whose presence stands for the other process's hold, and of the
  // databank that the rewrite replaces.
  std::string swap, databank;
  void FinishRewrite() {
    // This returns at once when the swap is gone, so the test's own later call does nothing once
    // the rewrite has ended.
    if (!std::filesystem::exists(swap)) return;
    std::ofstream(databank + ".new", std::ios::binary) << "k=rewritten\r\n";
    std::filesystem::rename(databank + ".new", databank);
    std::filesystem::remove(swap);
  }
  // Every wait of the deletion finishes the rewrite first, so a deletion that waits then deletes
  // the rewritten file.
  void Sleep(int milliseconds) override {
    FixedClockEnv::Sleep(milliseconds);
    FinishRewrite();
  }
};

TEST_F(FlagsTest, DeleteWaitsForARewriteUnderWay) {
  RewriteUnderWayEnv env;
  Platform::SetCurrent(&env);
  std::filesystem::create_directories(root + "/prog");
  Write("k=v\r\n");
  env.databank = HostOf(db);
  env.swap = Host(Data::TempFolder() + "\\DSP.Data.db.dat.TMP");
  WriteHost(env.swap, "");
  Data::DeleteDatabank(db);
  env.FinishRewrite();  // had the deletion not waited, it would end now
  EXPECT_FALSE(Exists()) << Content();
}

TEST_F(FlagsTest, FreeNumberedNameFindsTheFirstNumberNotTaken) {
  const std::string nodes = root + "/C/nodes";
  std::filesystem::create_directories(nodes);
  EXPECT_EQ(Data::FreeNumberedName("C:\\nodes"), "C:\\nodes\\1");
  WriteHost(nodes + "/1", "");
  WriteHost(nodes + "/2", "");
  EXPECT_EQ(Data::FreeNumberedName("C:\\nodes"), "C:\\nodes\\3");
  // A trailing backslash on the folder gives the same name.
  EXPECT_EQ(Data::FreeNumberedName("C:\\nodes\\"), "C:\\nodes\\3");
  // A folder takes a name as much as a file does.
  std::filesystem::create_directories(nodes + "/3");
  WriteHost(nodes + "/5", "");
  // Numbers are tried upward from 1, so 4 is found below the taken 5.
  EXPECT_EQ(Data::FreeNumberedName("C:\\nodes"), "C:\\nodes\\4");
  EXPECT_EQ(Data::FreeNumberedName("C:\\missing"), "C:\\missing\\1");
}

}  // namespace
