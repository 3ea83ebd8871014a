// The crash harness: a process is killed with SIGKILL inside the store's
// rewrites and writes and inside the queue's removal, once at every step it
// takes (every call into the platform, before and after it) and at random
// moments of a long run. After each kill the file holds one of the contents
// the operations pass through, whole, and a swap file left behind holds a
// whole former content.
//
// OVK_CRASH_KILLS sets the number of random kills per run (40 by default; the
// long form in docs/reliability.md uses 500).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "platform/platform.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;

int RandomKills() {
  const char* text = std::getenv("OVK_CRASH_KILLS");
  int kills = text ? std::atoi(text) : 0;
  return kills > 0 ? kills : 40;
}

// Counts the steps of a process: the start and the end of every call into
// the platform, and into a file it holds. At step `killAt` it kills itself.
// Its clock stands still, so that every run writes the same bytes.
class KillingEnv : public Testing::FixedClockEnv {
 public:
  explicit KillingEnv(long long killAt) : killAt_(killAt) {}
  long long steps() const { return steps_; }

  void Step() {
    if (++steps_ == killAt_) raise(SIGKILL);
  }
  template <class Call>
  auto Around(Call&& call) {
    Step();
    auto result = call();
    Step();
    return result;
  }

  bool FileExists(const std::string& p, std::string* s) override {
    return Around([&] { return Env::FileExists(p, s); });
  }
  bool FolderExists(const std::string& p) override {
    return Around([&] { return Env::FolderExists(p); });
  }
  bool Signature(const std::string& p, Platform::FileSignature* s) override {
    return Around([&] { return Env::Signature(p, s); });
  }
  bool ReadFile(const std::string& p, std::string* c) override {
    return Around([&] { return Env::ReadFile(p, c); });
  }
  bool ReadFileShared(const std::string& p, std::string* c,
                      Platform::FileSignature* o = nullptr) override {
    return Around([&] { return Env::ReadFileShared(p, c, o); });
  }
  bool AppendToFile(const std::string& p, std::string_view b) override {
    return Around([&] { return Env::AppendToFile(p, b); });
  }
  bool CreateExclusive(const std::string& p, std::string_view c) override {
    return Around([&] { return Env::CreateExclusive(p, c); });
  }
  bool LinkNoReplace(const std::string& f, const std::string& t) override {
    return Around([&] { return Env::LinkNoReplace(f, t); });
  }
  bool ReplaceFile(const std::string& p, std::string_view c) override {
    return Around([&] { return Env::ReplaceFile(p, c); });
  }
  bool DeleteFile(const std::string& p) override {
    return Around([&] { return Env::DeleteFile(p); });
  }
  bool RenameNoReplace(const std::string& f, const std::string& t) override {
    return Around([&] { return Env::RenameNoReplace(f, t); });
  }
  std::unique_ptr<Platform::LockedFile> OpenLocked(const std::string& p,
                                                   bool create) override;
  Time Now() override {
    return Around([&] { return FixedClockEnv::Now(); });
  }

 private:
  long long killAt_, steps_ = 0;
};

class KillingFile : public Platform::LockedFile {
 public:
  KillingFile(KillingEnv& env, std::unique_ptr<Platform::LockedFile> file)
      : env_(env), file_(std::move(file)) {}
  ~KillingFile() override {
    env_.Step();
    file_.reset();  // closes and unlocks
    env_.Step();
  }
  bool ReadAll(std::string* c) override {
    return env_.Around([&] { return file_->ReadAll(c); });
  }
  bool ReadAt(long long o, size_t n, std::string* b) override {
    return env_.Around([&] { return file_->ReadAt(o, n, b); });
  }
  bool WriteAt(long long o, std::string_view b) override {
    return env_.Around([&] { return file_->WriteAt(o, b); });
  }
  bool Append(std::string_view b) override {
    return env_.Around([&] { return file_->Append(b); });
  }
  bool Signature(Platform::FileSignature* s) override {
    return env_.Around([&] { return file_->Signature(s); });
  }
  bool Replace(std::string_view c) override {
    return env_.Around([&] { return file_->Replace(c); });
  }

 private:
  KillingEnv& env_;
  std::unique_ptr<Platform::LockedFile> file_;
};

std::unique_ptr<Platform::LockedFile> KillingEnv::OpenLocked(
    const std::string& p, bool create) {
  auto file = Around([&] { return Env::OpenLocked(p, create); });
  if (!file) return file;
  return std::make_unique<KillingFile>(*this, std::move(file));
}

using Operation = std::function<void()>;

class CrashTest : public Testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    fs::create_directories(root + "/C/TEMP");
    fs::create_directories(root + "/C/Data");
    WriteHost(root + "/C/FileLoc", "Temporary path=C:\\TEMP\r\n");
    // Initialised here, so that no child spends its steps on it.
    Data::InitDatabankAccess();
    File::InitInterfaceFileAccess();
  }

  // Runs `operations` in a child under a KillingEnv; returns its wait status.
  // The child writes its number of steps to `stepsFile` when it survives.
  int RunChild(const std::vector<Operation>& operations, long long killAt) {
    pid_t child = fork();
    if (child == 0) {
      KillingEnv env(killAt);
      Platform::SetCurrent(&env);
      for (const Operation& operation : operations) operation();
      Platform::SetCurrent(nullptr);
      WriteHost(stepsFile(), std::to_string(env.steps()));
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  std::string stepsFile() const { return root + "/steps"; }

  // The file's content, or a word that no content equals when it is missing.
  static std::string Snapshot(const std::string& host) {
    return fs::exists(host) ? ReadHost(host) : "<missing>";
  }

  // Checks the swap and temporary files a killed process left behind: each
  // swap file must hold one of `whole`. Removes them all, as the next writer
  // would (after its 7-second wait, for a swap file of the store).
  void CheckAndClearLeftovers(const std::set<std::string>& whole,
                              const std::string& when) {
    for (const std::string& folder : {root + "/C/TEMP", root + "/C/Data"}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name.starts_with("DSP.") || name.starts_with("CFP.")) {
          ++swapsLeft;
          EXPECT_TRUE(whole.count(ReadHost(entry.path())))
              << when << ": swap file " << name << " holds no whole content";
        } else if (name.starts_with(".ovk-new.")) {
          ++newFilesLeft;
        } else {
          continue;
        }
        fs::remove(entry.path());
      }
    }
  }

  // Kills one operation at each of its steps, started each time from
  // `initial`; the file must then hold the content before or after it.
  void KillAtEveryStep(const std::string& name, const std::string& host,
                       const std::string& initial, const Operation& operation) {
    WriteHost(host, initial);
    ASSERT_EQ(RunChild({operation}, 0), 0) << name;
    const std::string after = Snapshot(host);
    ASSERT_NE(after, initial) << name << " changes nothing";
    const long long steps = std::stoll(ReadHost(stepsFile()));
    CheckAndClearLeftovers({}, name + " without a kill");
    for (long long step = 1; step <= steps; ++step) {
      WriteHost(host, initial);
      const int status = RunChild({operation}, step);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << name << " survived step " << step;
      ++kills;
      const std::string when = name + ", killed at step " +
                               std::to_string(step) + " of " +
                               std::to_string(steps);
      const std::string content = Snapshot(host);
      EXPECT_TRUE(content == initial || content == after)
          << when << ": the file holds\n"
          << content;
      CheckAndClearLeftovers({initial, after}, when);
    }
  }

  // Runs `cycle` over and over in a child and kills it at a random moment,
  // `rounds` times; the file must hold one of the contents the cycle passes
  // through (learnt from a run of a few cycles without kills: each cycle
  // comes back to where the one before it began).
  void KillAtRandomMoments(const std::string& name, const std::string& host,
                           const std::string& initial,
                           const std::vector<Operation>& cycle) {
    constexpr int Repetitions = 300, LearntRepetitions = 3;
    std::set<std::string> whole{initial};
    WriteHost(host, initial);
    for (int i = 0; i < LearntRepetitions; ++i)
      for (const Operation& operation : cycle) {
        ASSERT_EQ(RunChild({operation}, 0), 0) << name;
        whole.insert(Snapshot(host));
      }
    std::vector<Operation> run;
    for (int i = 0; i < Repetitions; ++i)
      run.insert(run.end(), cycle.begin(), cycle.end());
    std::mt19937 random(20031231);
    const int rounds = RandomKills();
    for (int round = 0; round < rounds; ++round) {
      WriteHost(host, initial);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (const Operation& operation : run) operation();
        _exit(0);
      }
      usleep(useconds_t(random() % 20000));
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      if (WIFSIGNALED(status)) ++kills;
      const std::string when = name + ", round " + std::to_string(round);
      EXPECT_TRUE(whole.count(Snapshot(host))) << when << ": the file holds\n"
                                               << Snapshot(host);
      CheckAndClearLeftovers(whole, when);
    }
  }

  void TearDown() override {
    std::printf("[ figures  ] %d kills, %d swap files and %d new files left\n",
                kills, swapsLeft, newFilesLeft);
    TestRoot::TearDown();
  }

  const std::string db = "C:\\Data\\db.dat";
  const std::string queue = "C:\\Data\\Queue.POF";
  std::string DbHost() const { return root + "/C/Data/db.dat"; }
  std::string QueueHost() const { return root + "/C/Data/Queue.POF"; }
  int kills = 0, swapsLeft = 0, newFilesLeft = 0;
};

const std::string Databank =
    "INTERNAL FLAG = EXISTS!\r\nNode1=a\r\ngrow=x\r\nkeep=1\r\nNode2=b\r\n"
    "line without equals\r\nMyNode3=c\r\nlast=9\r\n";
const std::string Queue =
    "--- Entry by CFP Default on 12-31-2003 14:03:27.25\r\nSET SOURCE = A\r\n"
    "DO one\r\n--- Entry by CFP Default on 12-31-2003 14:03:28\r\n"
    "SET SOURCE = B\r\nDO two\r\n";

TEST_F(CrashTest, StoreWritesKilledAtEveryStep) {
  struct Case {
    const char* name;
    Operation operation;
  };
  const std::string longValue(300, 'L');
  const Case cases[] = {
      {"Set that rewrites", [&] { Data::Set(db, "grow", longValue); }},
      {"Set that appends", [&] { Data::Set(db, "new key", "v"); }},
      {"Set in place", [&] { Data::Set(db, "last", "8"); }},
      {"RemoveEntry", [&] { Data::RemoveEntry(db, "keep"); }},
      {"RemoveAllSerials", [&] { Data::RemoveAllSerials(db, "node"); }},
  };
  for (const Case& c : cases)
    KillAtEveryStep(c.name, DbHost(), Databank, c.operation);
}

TEST_F(CrashTest, QueueOperationsKilledAtEveryStep) {
  KillAtEveryStep("DeleteTopEntry", QueueHost(), Queue,
                  [&] { File::DeleteTopEntry(queue); });
  KillAtEveryStep("WriteEntry", QueueHost(), Queue,
                  [&] { File::WriteEntry(queue, "SET SOURCE = C\r\nDO x"); });
}

TEST_F(CrashTest, StoreWritesKilledAtRandomMoments) {
  const std::string longValue(120, 'L');
  KillAtRandomMoments("rewrite, in place, removal, append", DbHost(), Databank,
                      {
                          [&] { Data::Set(db, "grow", longValue); },
                          [&] { Data::Set(db, "grow", "x"); },
                          [&] { Data::RemoveEntry(db, "grow"); },
                          [&] { Data::Set(db, "grow", "x"); },
                      });
  KillAtRandomMoments("serial list appended and removed", DbHost(), Databank,
                      {
                          [&] { Data::AppendSerial(db, "Item", "first"); },
                          [&] { Data::AppendSerial(db, "Item", "second"); },
                          [&] { Data::RemoveAllSerials(db, "item"); },
                      });
}

// The owner of a queue killed again and again while a writer appends: every
// entry written is still queued or was taken (an entry taken just before a
// kill may be taken once more), and none is damaged.
TEST_F(CrashTest, QueueOwnerKilledAtRandomMomentsWhileAWriterAppends) {
  const std::string taken = root + "/taken";
  const std::string stop = root + "/stop", writerDone = root + "/writer-done";
  auto text = [](int i) { return "entry " + std::to_string(i); };
  // Writes until the kills are over, a little slower than the owner takes.
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int i = 0;
    for (; !fs::exists(stop); ++i) {
      File::WriteEntry(queue, text(i));
      usleep(300);
    }
    WriteHost(writerDone, std::to_string(i));
    _exit(0);
  }
  // Notes each entry before removing it, as an owner must to lose nothing.
  auto owner = [&](bool untilWriterDone) {
    for (;;) {
      const bool done = fs::exists(writerDone);
      const std::string top = File::ReadTopEntry(queue);
      if (top.empty()) {
        if (!untilWriterDone || done) return;
        usleep(500);
        continue;
      }
      Platform::Current().AppendToFile(Platform::SystemPath(taken), top);
      File::DeleteTopEntry(queue);
    }
  };
  std::mt19937 random(42);
  const int rounds = RandomKills() * 3;
  for (int round = 0; round < rounds; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      owner(true);
      _exit(0);
    }
    usleep(useconds_t(random() % 5000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++kills;
    // The former queue stays in the swap file; the next owner makes its own.
    for (const auto& entry : fs::directory_iterator(root + "/C/TEMP"))
      if (entry.path().filename().string().starts_with("CFP.")) {
        ++swapsLeft;
        fs::remove(entry.path());
      }
  }
  WriteHost(stop, "");
  waitpid(writer, nullptr, 0);
  owner(false);
  const int Entries = std::stoi(ReadHost(writerDone));

  std::map<std::string, int> times;
  const std::string takenLines = ReadHost(taken);
  for (const Platform::Line& line : Platform::SplitLines(takenLines)) {
    // An owner killed while it noted an entry (an append cut where it
    // crosses a page) leaves a torn note; it removed nothing, so the next
    // owner notes the same entry again, on the same line.
    const size_t last = line.text.rfind("entry ");
    ++times[std::string(
        line.text.substr(last == std::string_view::npos ? 0 : last))];
  }
  EXPECT_EQ(times.size(), size_t(Entries)) << "damaged entries were taken";
  int duplicates = 0;
  for (int i = 0; i < Entries; ++i) {
    EXPECT_GE(times[text(i)], 1) << text(i) << " was lost";
    duplicates += std::max(0, times[text(i)] - 1);
  }
  EXPECT_LE(duplicates, kills) << "only a kill may bring an entry twice";
  std::printf("[ figures  ] %d entries written, %d taken twice after a kill\n",
              Entries, duplicates);
}

}  // namespace
