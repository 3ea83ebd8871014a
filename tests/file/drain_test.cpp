// The queue's owner taking its entries in batches.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/file.h"
#include "tests/file/file_fixture.h"

namespace {

using Testing::FileTest;
using Testing::FixedHeader;

class DrainTest : public FileTest {
 protected:
  // Runs the drain once, returning the entry texts it carried out.
  std::vector<std::string> Run(File::QueueDrain& drain) {
    std::vector<std::string> carried;
    drain.Run([&](const std::string& text) { carried.push_back(text); });
    return carried;
  }
  // Appends to the batch being carried, as a program does that opened the
  // queue before it was taken.
  void AppendToTaken(const std::string& bytes) {
    std::ofstream(QueueHost() + ".taken", std::ios::app) << bytes;
  }
  using Texts = std::vector<std::string>;
};

TEST_F(DrainTest, EntriesAreSplitAsTheTopEntryIsTakenOneByOne) {
  const std::string contents[] = {
      "--- 1\r\nA\r\n--- 2\r\nB\r\n",
      "X\r\n--- 1\r\nA\r\n--- 2\r\nB\r\n",
      "A\r\nB\r\n",
      "--- 1\r\n--- 2\r\nB\r\n",
      "--- 1\r\nA\r\n--- 2\r\nB",
      "--- 1\rA\r--- 2\rB\r",
      "--- 1\r\nA\nB\r\n--- 2\nC\r\n",
  };
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    WriteHost(QueueHost(), content);
    const std::vector<File::QueueEntry> entries = File::SplitEntries(content);
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].text, File::ReadTopEntry(queue));
      File::DeleteTopEntry(queue);
      // What follows an entry's end is the rest of the queue.
      EXPECT_EQ(File::SplitEntries(content.substr(entries[i].end)).size(),
                entries.size() - i - 1);
    }
    EXPECT_EQ(ReadHost(QueueHost()), "");
  }
}

TEST_F(DrainTest, EveryEntryIsCarriedOnceWhateverIsAppendedMeanwhile) {
  File::WriteEntry(queue, "A");
  File::WriteEntry(queue, "B");
  File::QueueDrain drain(queue);
  Texts carried;
  const File::QueueDrain::Result result =
      drain.Run([&](const std::string& text) {
        carried.push_back(text);
        if (text != "A\r\n") return;
        // A writer of this system, and a program that opened the queue
        // before it was taken and appends to that file only now.
        File::WriteEntry(queue, "C");
        AppendToTaken("--- late\r\nD\r\n");
      });
  EXPECT_EQ(result, File::QueueDrain::Result::Carried);
  EXPECT_EQ(carried, (Texts{"A\r\n", "B\r\n"}));
  EXPECT_EQ(ReadHost(QueueHost()), FixedHeader + "\r\nC\r\n");

  EXPECT_EQ(Run(drain), (Texts{"C\r\n"}));
  EXPECT_EQ(Run(drain), Texts{}) << "the late entry waits for its grace";
  clock.Sleep(2100);
  EXPECT_EQ(Run(drain), (Texts{"D\r\n"}));
  clock.Sleep(2100);
  EXPECT_EQ(Run(drain), Texts{});
  EXPECT_EQ(FilesIn(root + "/C"),
            (std::vector<std::string>{"FileLoc", "Queue.POF"}))
      << "nothing left beside the queue";
  EXPECT_EQ(ReadHost(QueueHost()), "");
}

// The look at a spent batch costs round trips on a network mount, so its
// late entries wait while entries are queued; past twice their grace they
// are carried before the queue's, however busy it stays.
TEST_F(DrainTest, LateEntriesWaitWhileEntriesAreQueuedButNotPastTwiceTheGrace) {
  struct Case {
    long long pauseMilliseconds;
    Texts carried;  // by the run that finds "Queued" in the queue
  } cases[] = {{2100, {"Queued\r\n"}}, {4100, {"Late\r\n", "Queued\r\n"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pauseMilliseconds);
    File::WriteEntry(queue, "Taken");
    File::QueueDrain drain(queue);
    drain.Run(
        [&](const std::string&) { AppendToTaken("--- late\r\nLate\r\n"); });
    clock.Sleep(c.pauseMilliseconds);
    File::WriteEntry(queue, "Queued");
    EXPECT_EQ(Run(drain), c.carried);
    EXPECT_EQ(Run(drain), c.carried.size() == 1 ? Texts{"Late\r\n"} : Texts{});
    EXPECT_EQ(Run(drain), Texts{});
  }
}

TEST_F(DrainTest, ABatchLeftByAStopIsFinishedFromWhereItStood) {
  WriteHost(QueueHost() + ".taken",
            "--- 1\r\nA\r\n--- 2\r\nB\r\n--- 3\r\nC\r\n");
  // Entries A and B carried, the kill came before the record of B.
  WriteHost(QueueHost() + ".carried", std::string(18, ' ') + "10");
  File::WriteEntry(queue, "D");
  File::QueueDrain drain(queue);
  EXPECT_TRUE(drain.HasBatch());
  EXPECT_EQ(Run(drain), (Texts{"B\r\n", "C\r\n"}));
  EXPECT_EQ(Run(drain), (Texts{"D\r\n"}));
  EXPECT_EQ(Run(drain), Texts{});
  EXPECT_FALSE(drain.HasBatch());
}

// A file server that answers the read of the progress record with an error
// (smbnetfs does under load), reads the batch as empty (an old length), and
// refuses to rename the batch away (SMB, while a late appender holds it
// open), each as many times as told.
class UnreadableProgressEnv : public Testing::FixedClockEnv {
 public:
  int failures = 0;
  int error = EIO;
  int emptyBatchReads = 0;
  int refusedRetires = 0;
  bool ReadFile(const std::string& path, std::string* content) override {
    if (emptyBatchReads > 0 && path.ends_with(".taken")) {
      --emptyBatchReads;
      content->clear();
      return true;
    }
    if (failures == 0 || !path.ends_with(".carried"))
      return FixedClockEnv::ReadFile(path, content);
    --failures;
    errno = error;
    return false;
  }
  bool RenameNoReplace(const std::string& from,
                       const std::string& to) override {
    if (refusedRetires == 0 || to.find(".spent.") == std::string::npos)
      return FixedClockEnv::RenameNoReplace(from, to);
    --refusedRetires;
    errno = EBUSY;
    return false;
  }
};

TEST_F(DrainTest, ABatchWhoseProgressCannotBeReadWaitsInsteadOfStartingOver) {
  WriteHost(QueueHost() + ".taken", "--- 1\r\nA\r\n--- 2\r\nB\r\n");
  WriteHost(QueueHost() + ".carried", std::string(18, ' ') + "10");
  UnreadableProgressEnv env;
  env.failures = 1;
  Platform::SetCurrent(&env);
  File::QueueDrain drain(queue);
  Texts carried;
  EXPECT_EQ(
      drain.Run([&](const std::string& text) { carried.push_back(text); }),
      File::QueueDrain::Result::Stuck);
  EXPECT_EQ(Run(drain), (Texts{"B\r\n"}));
  EXPECT_EQ(carried, Texts{}) << "A was carried before";
  Platform::SetCurrent(&clock);
}

// The batch could not be retired, and at the next look its progress record
// reads as missing, or the batch reads short: what this run has carried is
// not carried again, neither at once nor as late entries after the grace.
TEST_F(DrainTest, ABatchThatCouldNotBeRetiredIsNotCarriedAgain) {
  for (const bool shortRead : {false, true}) {
    SCOPED_TRACE(shortRead ? "batch read short" : "progress unreadable");
    File::WriteEntry(queue, "A");
    File::WriteEntry(queue, "B");
    UnreadableProgressEnv env;
    env.refusedRetires = 1;
    env.error = ENOENT;
    Platform::SetCurrent(&env);
    File::QueueDrain drain(queue);
    EXPECT_EQ(Run(drain), (Texts{"A\r\n", "B\r\n"}));
    EXPECT_TRUE(drain.HasBatch());
    env.failures = 1;
    env.emptyBatchReads = shortRead ? 1 : 0;
    EXPECT_EQ(Run(drain), Texts{});
    EXPECT_FALSE(drain.HasBatch());
    env.Sleep(2100);
    EXPECT_EQ(Run(drain), Texts{}) << "past the grace";
    Platform::SetCurrent(&clock);
  }
}

}  // namespace
