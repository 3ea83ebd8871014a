// Reading and removing the top entry, swap names and entry texts.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "data/data.h"
#include "tests/file/file_fixture.h"

namespace {

using Testing::FileTest;

// Adds the temporary-folder lookup to the shared file fixture; Host maps a system path such as
// "C:\..." to its place under the test root.
class QueueTest : public FileTest {
 protected:
  // The host folder of the File module's temporary folder.
  std::string TempHost() {
    // File access is initialised on each call before TempFolder is asked, so tests that never need
    // the temporary folder never call it.
    File::InitInterfaceFileAccess();
    return Host(File::TempFolder());
  }
};

// Each case overwrites the queue file, then reads and removes the top entry once. Text before the
// first header joins the top entry. Two headers in a row give an empty top, and the removal still
// drops only the first header. A missing final line end, and lone CR line ends, come back as CRLF
// in the rewritten queue. A lone LF stays inside the entry text.
TEST_F(QueueTest, TopEntryIsReadAndRemovedWhateverTheFileHolds) {
  // 1536 * 1024 = 1,572,864 bytes, so one line is longer than 1 MB.
  const std::string longLine(1536 * 1024, 'x');
  // The explicit length 3 keeps the NUL byte and the "B" after it; built from the literal alone,
  // the string would end at the NUL.
  const std::string nul("A\0B", 3);
  struct Case {
    std::string name, content, top, after;
  };
  const Case cases[] = {
      {"two entries", "--- 1\r\nA\r\n--- 2\r\nB\r\n", "A\r\n",
       "--- 2\r\nB\r\n"},
      {"last entry", "--- 1\r\nA\r\n", "A\r\n", ""},
      {"lines before the first header", "X\r\n--- 1\r\nA\r\n--- 2\r\nB\r\n",
       "X\r\nA\r\n", "--- 2\r\nB\r\n"},
      {"no header at all", "A\r\nB\r\n", "A\r\nB\r\n", ""},
      {"two headers in a row", "--- 1\r\n--- 2\r\nB\r\n", "", "--- 2\r\nB\r\n"},
      {"headers only", "---\r\n---\r\n---\r\n", "", "---\r\n---\r\n"},
      {"last line without line end", "--- 1\r\nA\r\n--- 2\r\nB", "A\r\n",
       "--- 2\r\nB\r\n"},
      {"lone CR line ends", "--- 1\rA\r--- 2\rB\r", "A\r\n", "--- 2\r\nB\r\n"},
      {"lone LF is no line end", "--- 1\r\nA\nB\r\n--- 2\nC\r\n", "A\nB\r\n",
       "--- 2\nC\r\n"},
      {"NUL bytes", "--- 1\r\n" + nul + "\r\n--- 2\r\n" + nul + "\r\n",
       nul + "\r\n", "--- 2\r\n" + nul + "\r\n"},
      {"line over 1 MB", "--- 1\r\n" + longLine + "\r\n--- 2\r\n" + longLine,
       longLine + "\r\n", "--- 2\r\n" + longLine + "\r\n"},
  };
  const std::string temp = TempHost();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHost(QueueHost(), c.content);
    EXPECT_EQ(File::ReadTopEntry(queue), c.top);
    File::DeleteTopEntry(queue);
    // The queue file must still exist even when the removal empties it, as in the "last entry"
    // case.
    ASSERT_TRUE(std::filesystem::exists(QueueHost()));
    EXPECT_EQ(ReadHost(QueueHost()), c.after);
    // Checked on every case: the removal deletes its swap file once the new queue is in place.
    EXPECT_EQ(FilesIn(temp), std::vector<std::string>{}) << "swap deleted";
    // Only the location file and the queue may remain in C after each case.
    EXPECT_EQ(FilesIn(root + "/C"),
              (std::vector<std::string>{"FileLoc", "Queue.POF"}))
        << "nothing left beside the queue";
  }
}

// A missing queue and an empty queue both read as "" and remove nothing. The removal neither
// creates the missing file nor deletes the empty one, and neither case writes a log line. A name
// made only of blanks also reads as "".
TEST_F(QueueTest, MissingOrEmptyQueueIsAnEmptyQueueAndStaysAsItIs) {
  StartInterfaceLog();
  EXPECT_EQ(File::ReadTopEntry(queue), "");
  File::DeleteTopEntry(queue);
  EXPECT_FALSE(std::filesystem::exists(QueueHost())) << "no file created";

  WriteHost(QueueHost(), "");
  EXPECT_EQ(File::ReadTopEntry(queue), "");
  File::DeleteTopEntry(queue);
  EXPECT_TRUE(std::filesystem::exists(QueueHost()));
  EXPECT_EQ(CfpLog(), "") << "an empty queue logs nothing";
  EXPECT_EQ(File::ReadTopEntry("   "), "");
}

// The read line shows the entry text between brackets. The removal line shows the swap path, whose
// random hex part is not fixed, so only its prefix is compared exactly and the rest is matched by
// a pattern.
TEST_F(QueueTest, ReadAndRemovalAreLoggedWithFileNumbersAndSwapName) {
  WriteHost(QueueHost(), "--- 1\r\nA\r\n--- 2\r\nB\r\n");
  StartInterfaceLog();
  File::ReadTopEntry(queue);
  File::DeleteTopEntry(queue);
  const std::string read =
      "12-31-2003 14:03:27.25| Read (C:\\Queue.POF, 1): [A\r\n]\r\n";
  const std::string log = CfpLog();
  ASSERT_EQ(log.substr(0, read.size()), read);
  const std::string deleted = log.substr(read.size());
  const std::string start =
      "12-31-2003 14:03:27.25| Deleted top entry from C:\\Queue.POF, 1, "
      "swap " +
      File::TempFolder() + "\\CFP.Queue.POF.1.";
  ASSERT_EQ(deleted.substr(0, start.size()), start);
  EXPECT_TRUE(std::regex_match(deleted.substr(start.size()),
                               std::regex("[0-9A-F]+\\.TMP, 2\r\n")))
      << deleted;
}

// The swap name is built from the name as stored on disk ("Report.interface.POF"), not from the
// spelling asked for. The pattern captures the counter after the queue name and then the random
// hex part.
TEST_F(QueueTest, SwapNameUsesTheStoredNameAndCountsUpPastTakenNames) {
  const std::regex form(
      R"(.*\\CFP\.Report\.interface\.POF\.([0-9A-F]+)\.(0|[1-9A-F][0-9A-F]{0,2})\.TMP)");
  WriteHost(root + "/C/Report.interface.POF", "");
  const std::string temp = TempHost();
  Platform::Randomize(7);
  const std::string first = File::MakeSwapPath("C:\\REPORT.interface.pof");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(first, parts, form)) << first;
  EXPECT_EQ(first.substr(0, File::TempFolder().size()), File::TempFolder());
  EXPECT_EQ(parts[1], "1");
  // Creating the first candidate makes it taken. With the same seed the same random part comes up
  // again, so the counter must step from 1 to 2.
  WriteHost(Host(first), "taken");

  Platform::Randomize(7);  // the same first candidate comes up again
  const std::string second = File::MakeSwapPath("C:\\REPORT.interface.pof");
  ASSERT_TRUE(std::regex_match(second, parts, form)) << second;
  EXPECT_EQ(parts[1], "2");
  // MakeSwapPath only chooses a name; it does not create the file.
  EXPECT_FALSE(std::filesystem::exists(Host(second))) << "not created";
}

// No swap file is created, so the counter stays at 1 over all 2000 draws. A value under 0x40 and
// one over 0xFC0 show that both ends of the 0 to FFF range are reached.
TEST_F(QueueTest, SwapRandomPartSpansZeroToFFFInUpperCaseWithoutLeadingZeros) {
  const std::regex form(R"(.*\.1\.(0|[1-9A-F][0-9A-F]{0,2})\.TMP)");
  Platform::Randomize(1);
  long lowest = 4096, highest = -1;
  for (int i = 0; i < 2000; ++i) {
    const std::string swap = File::MakeSwapPath(queue);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(swap, parts, form)) << swap;
    // Base 16, because the random part is written in upper-case hex.
    long value = std::stol(parts[1], nullptr, 16);
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  EXPECT_LT(lowest, 0x40);
  EXPECT_GT(highest, 0xFC0);
}

// Every swap name seems taken, as when the temporary folder's drive answers
// every existence test wrongly.
class EverySwapTakenEnv : public Testing::FixedClockEnv {
 public:
  // Any path containing "\CFP." is reported as existing, so every swap candidate looks taken.
  // Every other path goes to the real check.
  bool FileExists(const std::string& path, std::string* stored) override {
    if (path.find("\\CFP.") != std::string::npos) return true;
    return FixedClockEnv::FileExists(path, stored);
  }
};

// With no free swap name, MakeSwapPath returns "". The removal logs 0 and an empty swap name, then
// a NOT removed line, and leaves the queue byte for byte as it was.
TEST_F(QueueTest, RemovalWithoutAFreeSwapNameEndsAndLeavesTheQueue) {
  EverySwapTakenEnv env;
  Platform::SetCurrent(&env);
  const std::string content = "--- 1\r\nA\r\n--- 2\r\nB\r\n";
  WriteHost(QueueHost(), content);
  StartInterfaceLog();
  EXPECT_EQ(File::MakeSwapPath("C:\\Queue.POF"), "");
  File::DeleteTopEntry(queue);
  EXPECT_EQ(ReadHost(QueueHost()), content);
  EXPECT_EQ(CfpLog(),
            "12-31-2003 14:03:27.25| Deleted top entry from C:\\Queue.POF, 0, "
            "swap , 0\r\n"
            "12-31-2003 14:03:27.25| !!! Top entry NOT removed from "
            "C:\\Queue.POF. Queue left as it was.\r\n");
  // Points Platform back at the fixture clock before the local env goes out of scope; the checks
  // above are EXPECTs, so this line is always reached.
  Platform::SetCurrent(&clock);
}

TEST_F(QueueTest, RemovalWithoutTemporaryFolderLeavesTheQueue) {
  // The temporary path names a folder that does not exist. The removal must leave the queue alone,
  // and the top entry must still be readable.
  Data::Set(Data::LocationDatabank, "Temporary path", "C:\\No such folder");
  const std::string content = "--- 1\r\nA\r\n--- 2\r\nB\r\n";
  WriteHost(QueueHost(), content);
  File::DeleteTopEntry(queue);
  EXPECT_EQ(File::TempFolder(), "C:\\No such folder");
  EXPECT_EQ(ReadHost(QueueHost()), content);
  EXPECT_EQ(File::ReadTopEntry(queue), "A\r\n");
}

TEST_F(QueueTest, RemovalInAFolderWithoutWritePermissionLeavesTheQueue) {
  // Root ignores folder permissions, so the locked folder would not stop the removal.
  if (geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind root";
  std::filesystem::create_directories(root + "/C/Locked");
  const std::string content = "--- 1\r\nA\r\n--- 2\r\nB\r\n";
  WriteHost(root + "/C/Locked/Queue.POF", content);
  chmod((root + "/C/Locked").c_str(), 0555);
  File::DeleteTopEntry("C:\\Locked\\Queue.POF");
  // Write permission is given back before the checks, so the folder can be read and cleaned up
  // afterwards.
  chmod((root + "/C/Locked").c_str(), 0755);
  EXPECT_EQ(ReadHost(root + "/C/Locked/Queue.POF"), content);
  EXPECT_EQ(FilesIn(TempHost()), std::vector<std::string>{});
}

// Swap files cannot be deleted, as when another program holds them.
class SwapStaysEnv : public Testing::FixedClockEnv {
 public:
  // Refuses to delete swap files, so they stay for inspection. Every other deletion goes through.
  bool DeleteFile(const std::string& path) override {
    if (path.find("\\CFP.") != std::string::npos) return false;
    return FixedClockEnv::DeleteFile(path);
  }
};

// A program that appends without this system's lock adds an entry while the
// removal writes its swap file.
class PlainAppendEnv : public Testing::FixedClockEnv {
 public:
  explicit PlainAppendEnv(std::string queue) : queue_(std::move(queue)) {}
  // Appends entry 3 straight to the host queue file just before the swap file is created. This
  // acts like a program writing without the lock while a removal is under way.
  bool CreateExclusive(const std::string& path,
                       std::string_view content) override {
    std::ofstream(queue_, std::ios::binary | std::ios::app) << "--- 3\r\nC\r\n";
    return FixedClockEnv::CreateExclusive(path, content);
  }

 private:
  std::string queue_;
};

TEST_F(QueueTest, AnEntryAppendedWithoutTheLockDuringARemovalIsKept) {
  WriteHost(QueueHost(), "--- 1\r\nA\r\n--- 2\r\nB\r\n");
  PlainAppendEnv appending(QueueHost());
  Platform::SetCurrent(&appending);
  File::DeleteTopEntry(queue);
  Platform::SetCurrent(&clock);
  // The unlocked append must come after B, not be lost when the queue is rewritten.
  EXPECT_EQ(ReadHost(QueueHost()), "--- 2\r\nB\r\n--- 3\r\nC\r\n");
}

// A killed removal leaves its swap file, or the unfinished new queue; the
// next removal of the queue clears what is provably abandoned.
TEST_F(QueueTest, ARemovalClearsWhatKilledRemovalsOfTheQueueLeft) {
  WriteHost(QueueHost(), "--- 1\r\nA\r\n--- 2\r\nB\r\n");
  const std::string temp = TempHost();
  // Each case gives a leftover path, its age, whether WriteLeftover keeps it locked, and whether
  // the removal must delete it.
  struct Case {
    std::string host;
    int age;
    bool locked, removed;
  };
  // Only an old, unlocked swap of this same queue, and an old, unlocked ".ovk-new" file, count as
  // abandoned. A fresh swap, another queue's swap and a locked file are kept.
  const Case cases[] = {
      {temp + "/CFP.Queue.POF.1.A3F.TMP", 60, false, true},
      {temp + "/CFP.Queue.POF.2.7.TMP", 0, false, false},
      {temp + "/CFP.Other.POF.1.A3F.TMP", 60, false, false},
      {root + "/C/.ovk-new.Dead01", 60, false, true},
      {root + "/C/.ovk-new.Live01", 60, true, false},
  };
  // WriteLeftover returns a descriptor that holds the lock; a negative value is never closed.
  std::vector<int> held;
  for (const Case& c : cases)
    held.push_back(WriteLeftover(c.host, c.age, c.locked));
  File::DeleteTopEntry(queue);
  EXPECT_EQ(ReadHost(QueueHost()), "--- 2\r\nB\r\n");
  for (const Case& c : cases)
    EXPECT_EQ(std::filesystem::exists(c.host), !c.removed) << c.host;
  const std::string log = CfpLog();
  EXPECT_NE(log.find("!!! Leftover " + File::TempFolder() +
                     "\\CFP.Queue.POF.1.A3F.TMP of a killed removal deleted."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("!!! Leftover C:\\.ovk-new.Dead01 of a killed removal "
                     "deleted."),
            std::string::npos)
      << log;
  for (int fd : held)
    if (fd >= 0) close(fd);
}

// Swap deletion fails here, so both swaps survive. Each swap holds the whole queue as it was
// before its own removal.
TEST_F(QueueTest, SwapFileHoldsTheWholeFormerQueueAndIsNeverReused) {
  SwapStaysEnv env;
  Platform::SetCurrent(&env);
  const std::string content = "--- 1\r\nA\r\n--- 2\r\nB\r\n--- 3\r\nC\r\n";
  WriteHost(QueueHost(), content);
  File::DeleteTopEntry(queue);
  File::DeleteTopEntry(queue);  // same clock, same seed, same first name
  EXPECT_EQ(ReadHost(QueueHost()), "--- 3\r\nC\r\n");
  const std::string temp = TempHost();
  const std::vector<std::string> swaps = FilesIn(temp);
  // Two swap files mean the second removal picked a new name instead of reusing the first one's.
  ASSERT_EQ(swaps.size(), 2u);
  std::vector<std::string> contents{ReadHost(temp + "/" + swaps[0]),
                                    ReadHost(temp + "/" + swaps[1])};
  // Sorted because FilesIn order does not say which swap came first.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{
                          "--- 1\r\nA\r\n--- 2\r\nB\r\n--- 3\r\nC\r\n",
                          "--- 2\r\nB\r\n--- 3\r\nC\r\n"}));
  Platform::SetCurrent(&clock);
}

// At most one CRLF is removed from each end, and then blanks. A leading or trailing space
// therefore protects the line end behind it. Tabs are not blanks and stay.
TEST_F(QueueTest, TrimEntryTextRemovesOneLineEndEachSideThenBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"\r\n word \r\n", "word"},
      {"\r\n\r\nword\r\n", "\r\nword"},
      {"word\r\n\r\n", "word\r\n"},
      {" \r\nword\r\n ", "\r\nword\r\n"},  // blanks first protect line ends
      {"\tword\t", "\tword\t"},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases)
    EXPECT_EQ(File::TrimEntryText(text), trimmed) << text;
}

}  // namespace
