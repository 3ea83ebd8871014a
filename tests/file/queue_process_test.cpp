// Queues shared between real processes: writers that append while the owner
// removes, and an owner killed in the middle of its removals.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "tests/file/file_fixture.h"

namespace {

using Testing::FileTest;

class QueueProcessTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    Platform::SetCurrent(nullptr);  // real clock: the owner's pauses sleep
    File::InitInterfaceFileAccess();
  }

  // The text of entry `index` of writer `writer`; its length varies, so a
  // damaged or mixed entry does not pass for another.
  static std::string EntryText(int writer, int index) {
    return "writer " + std::to_string(writer) + " entry " +
           std::to_string(index) + " " +
           std::string(size_t(5 + (index * 7 + writer) % 60),
                       char('a' + writer));
  }

  // Writer and index of an entry text; false for a text no writer wrote.
  static bool ParseEntry(const std::string& text, int* writer, int* index) {
    if (std::sscanf(text.c_str(), "writer %d entry %d", writer, index) != 2)
      return false;
    return text == EntryText(*writer, *index);
  }

  // Runs `body` in a child process, which ends when it returns.
  template <class Body>
  static pid_t Spawn(Body&& body) {
    pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    return pid;
  }
};

TEST_F(QueueProcessTest, WritersAndOwnerPassEveryEntryExactlyOnceInOrder) {
  constexpr int Writers = 4, EntriesEach = 400;
  std::set<pid_t> running;
  for (int w = 0; w < Writers; ++w)
    running.insert(Spawn([&] {
      for (int i = 0; i < EntriesEach; ++i)
        File::WriteEntry(queue, EntryText(w, i));
    }));
  ASSERT_EQ(running.count(-1), 0u);

  std::vector<std::vector<int>> received(Writers);
  std::vector<std::string> damaged;
  for (;;) {
    // Whether the writers are done is asked before the read, so an empty
    // queue after it means every entry has been taken.
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (waitpid(*it, &status, WNOHANG) == *it) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    const bool writersDone = running.empty();
    const std::string top = File::ReadTopEntry(queue);
    if (top.empty()) {
      if (writersDone) break;
      Platform::Current().Sleep(1);
      continue;
    }
    File::DeleteTopEntry(queue);
    int writer, index;
    if (top.ends_with("\r\n") &&
        ParseEntry(top.substr(0, top.size() - 2), &writer, &index) &&
        writer >= 0 && writer < Writers)
      received[size_t(writer)].push_back(index);
    else
      damaged.push_back(top);
  }

  EXPECT_EQ(damaged, std::vector<std::string>{});
  std::vector<int> all(EntriesEach);
  for (int i = 0; i < EntriesEach; ++i) all[size_t(i)] = i;
  for (int w = 0; w < Writers; ++w)
    EXPECT_EQ(received[size_t(w)], all)
        << "writer " << w << ": " << received[size_t(w)].size()
        << " entries received";
}

TEST_F(QueueProcessTest, OwnerKilledDuringRemovalsLosesNoEntry) {
  constexpr int Entries = 1000, Kills = 200;
  for (int i = 0; i < Entries; ++i) File::WriteEntry(queue, EntryText(0, i));
  const std::string taken = "C:\\taken";

  // The owner notes each entry before it removes it, so an entry killed
  // between the two steps is both noted and still queued: read twice, as
  // the owner of a queue must expect after a crash.
  auto owner = [&] {
    for (;;) {
      const std::string top = File::ReadTopEntry(queue);
      if (top.empty()) return;
      Platform::Current().AppendToFile(taken, top);
      File::DeleteTopEntry(queue);
    }
  };
  std::mt19937 random(20031231);
  for (int round = 0; round < Kills; ++round) {
    pid_t pid = Spawn(owner);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }

  // The queue still holds a complete, unbroken tail of the entries, and
  // every entry before it was taken.
  std::vector<int> queued;
  bool headerBefore = false;
  const std::string remaining = ReadHost(QueueHost());
  for (const Platform::Line& line : Platform::SplitLines(remaining)) {
    const std::string text(line.text);
    int writer, index;
    if (text.starts_with("--- Entry by CFP Default on ") && !headerBefore) {
      headerBefore = true;
    } else if (headerBefore && ParseEntry(text, &writer, &index)) {
      queued.push_back(index);
      headerBefore = false;
    } else {
      ADD_FAILURE() << "damaged queue line: " << text;
    }
  }
  EXPECT_FALSE(headerBefore) << "the last entry lost its text";
  const int firstQueued = queued.empty() ? Entries : queued.front();
  for (size_t i = 0; i < queued.size(); ++i)
    ASSERT_EQ(queued[i], firstQueued + int(i)) << "the queue lost an entry";

  std::set<int> takenIndexes;
  const std::string takenLines = ReadHost(Host(taken));
  for (const Platform::Line& line : Platform::SplitLines(takenLines)) {
    // An owner killed in the middle of noting an entry (an append cut at a
    // page boundary) leaves a torn note; it removed nothing, so the next
    // owner notes the same entry again, right after it on the same line.
    const std::string text(line.text);
    const size_t last = text.rfind("writer ");
    ASSERT_NE(last, std::string::npos) << text;
    int writer, index;
    ASSERT_TRUE(ParseEntry(text.substr(last), &writer, &index)) << text;
    takenIndexes.insert(index);
  }
  for (int i = 0; i < firstQueued; ++i)
    EXPECT_TRUE(takenIndexes.count(i)) << "entry " << i << " was lost";
}

}  // namespace
