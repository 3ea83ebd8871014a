// Two computers, A and B, whose drive S: is one network drive, each over a
// mount of its own (tests/netfs/netfs.sh), with every computer's temporary
// folder on S: as in a real cluster. Each computer's drive C: and program
// folder lie on the local disk. Everything runs as real processes: ovk-db,
// ovk-send and ovk-console.
//
//   cross_computer_test KIND [gtest options]   KIND: as tests/netfs/netfs.sh
//
// Exit status 77 when this machine cannot mount such a drive. With
// OVK_NETFS_KEEP set, the drive's and the computers' folders (the programs'
// logs, the client's) are left in /tmp for a look afterwards.
//
// Every test passes on sshfs mounted as the README says (sftp-nocache), and
// on smbnetfs but for a read during a long append, which may still end
// inside the appended line there. On sshfs's defaults (a 20 s name cache)
// writes between computers are still lost (docs/network-drives.md), so
// ctest runs only the services' sight of each other there; the rest by
// hand: cross_computer_test sftp --gtest_filter='*'.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/data.h"
#include "data/text.h"
#include "file/file.h"
#include "platform/platform.h"
#include "tests/netfs/network_drive.h"
#include "tests/support/process.h"
#include "tools/ovk-console/service.h"

namespace Testing {
namespace {

NetworkDrive* drive;  // set up once for the whole program
std::string scratch;  // a local folder of this program's, removed at the end

// Polls until the condition holds, within a generous bound.
constexpr double SettleSeconds = 60;

bool EventuallySettled(const std::function<bool()>& condition) {
  return Testing::Eventually(condition, SettleSeconds);
}

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteHost(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// How often `text` occurs in `in`.
int Occurrences(const std::string& in, const std::string& text) {
  int n = 0;
  for (size_t at = in.find(text); at != std::string::npos;
       at = in.find(text, at + text.size()))
    ++n;
  return n;
}

class CrossComputerTest : public ::testing::Test {
 protected:
  struct Computer {
    std::string id;
    std::string home;    // local folder: its drive C: and program folder
    std::string shared;  // its view of this test's folder on the drive
  };

  void SetUp() override {
    const std::string name =
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(drive->exported + "/" + name);
    for (const char* folder : {"/Temp", "/Queues", "/Nodes"})
      std::filesystem::create_directories(drive->exported + "/" + name +
                                          folder);
    exported = drive->exported + "/" + name;
    a = {"A", scratch + "/" + name + "/A", drive->a + "/" + name};
    b = {"B", scratch + "/" + name + "/B", drive->b + "/" + name};
    for (const Computer& c : {a, b}) Lay(c, c.id);
  }

  // This process acts as computer `c`, its S: at `shared` (its own mount,
  // or another drive's), with the store and the queues as at a start,
  // until LeaveComputer.
  static void BecomeComputer(const Computer& c, const std::string& shared) {
    setenv("OVK_PROGRAM_FOLDER", (c.home + "/prog").c_str(), 1);
    Platform::ResetProgramFolder();
    Platform::SetDrive('C', c.home + "/C");
    Platform::SetDrive('S', shared);
    Data::ResetForTesting();
    File::ResetForTesting();
  }
  static void LeaveComputer() {
    Data::ResetForTesting();
    File::ResetForTesting();
    Platform::ResetDrives();
    unsetenv("OVK_PROGRAM_FOLDER");
    Platform::ResetProgramFolder();
  }

  // A computer's drive C: with its location and STATUS databanks; its
  // temporary folder is the cluster's one on S:, its input queue that of
  // computer `input`.
  static void Lay(const Computer& c, const std::string& input) {
    std::filesystem::create_directories(c.home + "/C");
    std::filesystem::create_directories(c.home + "/prog");
    WriteHost(c.home + "/C/FileLoc",
              "Temporary path=S:\\Temp\r\nSTATUS=C:\\STATUS\r\n"
              "OVKC PO Input=S:\\Queues\\" +
                  input +
                  ".POF\r\nOVKC Data variables=C:\\Data.dat\r\n"
                  "OVKC Cluster Nodes=S:\\Nodes\r\n");
    WriteHost(c.home + "/C/STATUS", "Local ID=" + c.id + "\r\n");
  }

  static std::map<std::string, std::string> EnvironmentOf(const Computer& c) {
    return {{"OVK_DRIVES", "C=" + c.home + "/C;S=" + c.shared},
            {"OVK_PROGRAM_FOLDER", c.home + "/prog"},
            {"TEMP", c.shared + "/Temp"},
            {"OVK_DB", OVK_DB_PROGRAM},
            {"OVK_SEND", OVK_SEND_PROGRAM}};
  }

  // Runs ovk-db as computer `c`: its output without the line end.
  static std::string Db(const Computer& c,
                        const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{OVK_DB_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Outcome run = RunProgram(argv, c.home + "/db", EnvironmentOf(c));
    while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    return run.out;
  }

  // Runs a bash script as computer `c`, in the background; $OVK_DB and
  // $OVK_SEND name the programs.
  static std::unique_ptr<Child> Script(const Computer& c,
                                       const std::string& script) {
    Child::Options options;
    options.variables = EnvironmentOf(c);
    options.err = c.home + "/script.err";
    options.ownGroup = true;
    auto child = std::make_unique<Child>(
        std::vector<std::string>{"bash", "-c", script}, options);
    EXPECT_TRUE(child->started());
    return child;
  }

  // Starts computer `c`'s console service and waits until it has announced
  // itself.
  std::unique_ptr<Child> Service(const Computer& c) {
    Child::Options options;
    options.variables = EnvironmentOf(c);
    auto service = std::make_unique<Child>(
        std::vector<std::string>{OVK_CONSOLE_PROGRAM}, options);
    EXPECT_TRUE(service->started());
    // "PO Input" is the last value the service writes to its node file.
    EXPECT_TRUE(EventuallySettled([&] {
      return !Db(c, {"get", "S:\\Nodes\\" + c.id, "PO Input"}).empty();
    })) << c.id
        << " never announced itself:\n"
        << ConsoleLog(c);
    return service;
  }

  static std::string ConsoleLog(const Computer& c) {
    return ReadHost(c.home + "/prog/ovk-console.log");
  }
  // What the writers of both computers recorded: entries not written, locks
  // broken, and what ovk-send said.
  std::string WritersLogs() const {
    std::string logs;
    for (const Computer* c : {&a, &b})
      logs += "--- " + c->id + ":\n" + ReadHost(c->home + "/prog/CFP_use.log") +
              ReadHost(c->home + "/script.err");
    return logs;
  }
  // What the store of both computers recorded: writes not made, locks
  // broken.
  std::string StoreLogs() const {
    std::string logs;
    for (const Computer* c : {&a, &b})
      logs += "--- " + c->id + ":\n" +
              ReadHost(c->home + "/prog/Database_IO.log") +
              ReadHost(c->home + "/script.err");
    return logs;
  }
  // A value of computer c's data-variables databank.
  static std::string Variable(const Computer& c, const std::string& key) {
    return Db(c, {"get", "C:\\Data.dat", key});
  }

  std::string exported;  // this test's folder, the server's side
  Computer a, b;
};

// A value written on one computer is read on the other at once, whole: a
// rewrite to a longer or shorter value, and a key appended.
TEST_F(CrossComputerTest, WriteOnOneComputerIsReadWholeOnTheOther) {
  struct Case {
    const char* what;
    std::function<std::string(int)> key, value;
  } cases[] = {
      {"rewrite", [](int) { return std::string("Shared"); },
       [](int n) {
         return "L" + std::to_string(n) + "-" +
                std::string(n % 2 ? 40 : 3, 'x');
       }},
      {"append", [](int n) { return "Key" + std::to_string(n); },
       [](int n) { return "V" + std::to_string(n); }},
  };
  for (const Case& c : cases) {
    const std::string db = std::string("S:\\") + c.what + ".dat";
    for (int n = 0; n < 30; ++n) {
      Db(a, {"set", db, c.key(n), c.value(n)});
      ASSERT_EQ(Db(b, {"get", db, c.key(n)}), c.value(n)) << c.what << " " << n;
    }
  }
}

// A rewrite on one computer while a program on the other holds the databank
// open (a reader, for a moment): an SMB server renames nothing over an open
// file, and smbnetfs answers that with "file exists" when the file is open
// on another computer only. The rewrite is made once the file is let go.
TEST_F(CrossComputerTest, RewriteWaitsWhileTheOtherComputerHoldsTheFileOpen) {
  WriteHost(exported + "/held.dat", "Sentinel=present\r\nValue=short\r\n");
  const int held = open((a.shared + "/held.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::thread reader([&] {
    usleep(400000);
    close(held);
  });
  const std::string value(200, 'v');
  Db(b, {"set", "S:\\held.dat", "Value", value});
  reader.join();
  EXPECT_EQ(ReadHost(exported + "/held.dat"),
            "Sentinel=present\r\nValue=" + value + "\r\n")
      << ReadHost(b.home + "/prog/CFP_use.log")
      << ReadHost(b.home + "/prog/Database_IO.log");
}

// An append on one computer is seen on the other at its next look, whatever
// length that computer's mount has cached (FUSE keeps one for a second):
// the length and the content are asked of the file server. The first
// append to an empty queue is the case a service's poll meets.
TEST_F(CrossComputerTest, AppendIsSeenAtTheOthersNextLook) {
  Platform::SetDrive('X', a.shared);
  Platform::SetDrive('Y', b.shared);
  Platform::Env& env = Platform::Current();
  const std::string onA = "X:\\Queues\\Q.POF", onB = "Y:\\Queues\\Q.POF";
  ASSERT_TRUE(env.AppendToFile(onA, ""));
  std::string expected, read;
  for (int n = 0; n < 5; ++n) {
    ASSERT_EQ(env.FileLength(onB), static_cast<long long>(expected.size()));
    const std::string entry = "--- " + std::to_string(n) + "\r\nDO x\r\n";
    ASSERT_TRUE(env.AppendToFile(onA, entry));
    expected += entry;
    ASSERT_TRUE(env.ReadFile(onB, &read));
    EXPECT_EQ(read, expected) << n;
    EXPECT_EQ(env.FileLength(onB), static_cast<long long>(expected.size()))
        << n;
  }
  Platform::SetDrive('X', "");
  Platform::SetDrive('Y', "");
}

// An entry written on one computer goes after the one the other computer
// has just written, whatever length this computer's mount has cached: a
// queue emptied (as its owner leaves it) and looked at here is cached as
// empty for a second, and smbnetfs reads nothing past a cached length, even
// directly, so an end found by reading alone was the start, and the entry
// went over the other's.
TEST_F(CrossComputerTest, EntryGoesAfterTheOtherComputersLatest) {
  Platform::SetDrive('X', a.shared);
  Platform::SetDrive('Y', b.shared);
  Platform::Env& env = Platform::Current();
  const std::string onA = "X:\\Queues\\Q.POF", onB = "Y:\\Queues\\Q.POF";
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(env.ReplaceFile(onA, ""));
    Platform::FileSignature seen;
    ASSERT_TRUE(env.Signature(onA, &seen));  // a poll's look
    const std::string byB = "DO data: set,B" + std::to_string(n) + ", x",
                      byA = "DO data: set,A" + std::to_string(n) + ", x";
    ASSERT_TRUE(File::WriteEntry(onB, byB));
    ASSERT_TRUE(File::WriteEntry(onA, byA));
    const std::vector<File::QueueEntry> entries =
        File::SplitEntries(ReadHost(exported + "/Queues/Q.POF"));
    ASSERT_EQ(entries.size(), 2u) << n;
    EXPECT_EQ(entries[0].text, byB + "\r\n") << n;
    EXPECT_EQ(entries[1].text, byA + "\r\n") << n;
  }
  Platform::SetDrive('X', "");
  Platform::SetDrive('Y', "");
}

// A read on one computer while the other appends is never cut inside the
// appended line. Each line is longer than one write request of the mount,
// so the server takes it in steps that a read between them sees half done.
TEST_F(CrossComputerTest, ReadDuringAnAppendEndsWithALineEnd) {
  Platform::SetDrive('X', a.shared);
  Platform::SetDrive('Y', b.shared);
  Platform::Env& env = Platform::Current();
  const std::string onA = "X:\\grows.dat", onB = "Y:\\grows.dat";
  const std::string line = std::string(150000, 'v') + "\r\n";
  ASSERT_TRUE(env.AppendToFile(onA, line));
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int n = 0; n < 40; ++n) env.AppendToFile(onA, line);
    done = true;
  });
  int cut = 0, reads = 0;
  std::string read;
  while (!done) {
    if (!env.ReadFile(onB, &read)) continue;
    ++reads;
    if (read.size() % line.size() != 0) ++cut;
  }
  writer.join();
  EXPECT_EQ(cut, 0) << "of " << reads << " reads";
  Platform::SetDrive('X', "");
  Platform::SetDrive('Y', "");
}

// Reads on both computers while this system's writers on both append lines
// longer than one write request of the mount, rewrite a value to other
// lengths and remove the long lines again: every read, through the store,
// finds the databank there and whole, never cut inside a line, never
// empty, never holding bytes of another version. Each writer holds the
// databank's swap file across a write, which the readers wait for.
// A mount that answers nothing for a while (smbnetfs restarting its link to
// the server) makes a read fail, as it should, and a write not made, which
// ovk-db says (exit status 3) and the writer makes again; neither counts as
// a fault, and the test says how many there were.
TEST_F(CrossComputerTest, ReadDuringThisSystemsWritesIsWhole) {
  for (const char* name : {"/whole.dat", "/status.dat"})
    WriteHost(exported + name, "Soak sentinel=present\r\n");
  // Values check themselves: "<n>/<one letter n chooses, repeated>/<n>".
  const std::string writer =
      "value() { local letter; "
      "printf -v letter \"\\\\$(printf '%03o' $((97 + $1 % 26)))\"; "
      "echo \"$1/$(head -c $2 /dev/zero | tr '\\0' \"$letter\")/$1\"; }; "
      "db() { local s; for ((t = 0; t < 20; t++)); do "
      "\"$OVK_DB\" \"$@\"; s=$?; ((s == 3)) || return $s; "
      "echo \"not made: $2 $3\" >&2; sleep 0.5; done; return 3; }; "
      "set_() { db set 'S:\\whole.dat' \"$W$1\" \"$2\"; }; "
      "for ((n = 0; n < 40; n++)); do "
      "set_ L$n \"$(value $n 120000)\" && "
      "set_ Shared \"$(value $n $((n % 2 ? 60 : 3)))\" && "
      "if ((n >= 2)); then db rm 'S:\\whole.dat' $W\"L$((n - 2))\"; "
      "fi "
      "|| exit 1; done";
  std::vector<std::unique_ptr<Child>> readers, writers;
  for (const Computer* c : {&a, &b}) {
    Child::Options options;
    options.variables = EnvironmentOf(*c);
    options.out = c->home + "/reader.out";
    options.err = c->home + "/reader.err";
    readers.push_back(std::make_unique<Child>(
        std::vector<std::string>{OVK_SOAK_WORKER_PROGRAM, "read",
                                 "S:\\whole.dat", "S:\\status.dat", "S:\\stop"},
        options));
    writers.push_back(Script(*c, "W=" + c->id + "; " + writer));
  }
  for (auto& w : writers) ASSERT_EQ(w->Wait(600), 0) << StoreLogs();
  WriteHost(exported + "/stop", "");
  for (size_t r = 0; r < readers.size(); ++r) {
    const Computer& c = r == 0 ? a : b;
    EXPECT_EQ(readers[r]->Wait(60), 0)
        << c.id << ": " << ReadHost(c.home + "/reader.err");
    long long passes = 0, unanswered = 0;
    std::istringstream(ReadHost(c.home + "/reader.out")) >> passes >>
        unanswered;
    // Each pass reads both databanks.
    EXPECT_GT(2 * passes - unanswered, 40)
        << c.id << " read too seldom to tell";
    if (unanswered > 0)
      std::cout << c.id << ": " << unanswered << " of " << 2 * passes
                << " reads found the mount answering nothing\n";
  }
  const std::string server = ReadHost(exported + "/whole.dat");
  for (const Computer* c : {&a, &b})
    for (const char* key : {"L38=", "L39=", "Shared=39/"})
      EXPECT_EQ(Occurrences(server, "\r\n" + c->id + key), 1) << c->id << key;
  EXPECT_EQ(Occurrences(server, "\r\n"), 7) << "the sentinel and those\n"
                                            << StoreLogs();
  for (const Computer* c : {&a, &b})
    if (const int again =
            Occurrences(ReadHost(c->home + "/script.err"), "not made: "))
      std::cout << c->id << ": " << again << " writes made again\n";
}

// Writers on both computers set keys of their own in one databank at once:
// every value is there afterwards, as each computer and the server see it.
TEST_F(CrossComputerTest, ConcurrentWritersOnBothComputersLoseNothing) {
  const int count = 60;
  const std::string db = "S:\\shared.dat";
  std::vector<std::unique_ptr<Child>> writers;
  for (const Computer* c : {&a, &b})
    writers.push_back(Script(*c, "for ((n = 0; n < " + std::to_string(count) +
                                     "; n++)); do \"$OVK_DB\" set '" + db +
                                     "' " + c->id + "$n v$n-" + c->id +
                                     " || exit 1; done"));
  for (auto& writer : writers) ASSERT_EQ(writer->Wait(300), 0);
  const std::string list = Db(b, {"list", db});
  const std::string server = ReadHost(exported + "/shared.dat");
  for (const Computer* c : {&a, &b})
    for (int n = 0; n < count; ++n) {
      const std::string line =
          c->id + std::to_string(n) + "=v" + std::to_string(n) + "-" + c->id;
      EXPECT_EQ(Occurrences(server, line + "\r\n"), 1) << line;
      EXPECT_NE(list.find(line), std::string::npos) << line;
    }
}

// Appenders on both computers add to one serial list at once: every value
// ends under a number of its own, and the list has no gap.
TEST_F(CrossComputerTest, SerialAppendsOfBothComputersTakeNumbersOfTheirOwn) {
  const int count = 30;
  const std::string db = "S:\\serial.dat";
  std::vector<std::unique_ptr<Child>> writers;
  for (const Computer* c : {&a, &b})
    writers.push_back(Script(*c, "for ((n = 0; n < " + std::to_string(count) +
                                     "; n++)); do \"$OVK_DB\" append-serial '" +
                                     db + "' Item v$n-" + c->id +
                                     " || exit 1; done"));
  for (auto& writer : writers) ASSERT_EQ(writer->Wait(300), 0);
  // Each line as the server holds it, after a line end of its own.
  const std::string server = "\r\n" + ReadHost(exported + "/serial.dat");
  for (const Computer* c : {&a, &b})
    for (int n = 0; n < count; ++n) {
      const std::string value = "=v" + std::to_string(n) + "-" + c->id;
      EXPECT_EQ(Occurrences(server, value + "\r\n"), 1) << value;
    }
  for (int n = 1; n <= 2 * count; ++n)
    EXPECT_EQ(Occurrences(server, "\r\nItem" + std::to_string(n) + "="), 1)
        << "Item" << n;
  EXPECT_EQ(Db(b, {"next-serial", db, "Item"}), std::to_string(2 * count + 1));
}

// While a writer on A replaces a databank, it holds the databank's swap and
// the file is missing for a moment (a FUSE client moves an open file aside
// first). A rewrite on B meanwhile waits for that swap, not one of its own
// under the name of a databank not yet made, and then clears the list from
// the replaced content instead of finding nothing to clear.
TEST_F(CrossComputerTest, RewriteWaitsForTheSwapOfADatabankMissingAMoment) {
  const std::string db = exported + "/list.dat", aside = db + ".aside";
  const std::string swap = exported + "/Temp/DSP.S.list.dat.TMP";
  WriteHost(aside, "Sentinel=present\r\nItem1=one\r\nItem2=two\r\n");
  WriteHost(swap, "");
  BecomeComputer(b, b.shared);
  Data::InitDatabankAccess();
  std::thread writer([] { Data::RemoveAllSerials("S:\\list.dat", "Item"); });
  usleep(1500000);
  ASSERT_EQ(rename(aside.c_str(), db.c_str()), 0);
  ASSERT_EQ(unlink(swap.c_str()), 0);
  writer.join();
  LeaveComputer();
  EXPECT_EQ(ReadHost(db), "Sentinel=present\r\n");
  for (const auto& entry :
       std::filesystem::directory_iterator(exported + "/Temp"))
    ADD_FAILURE() << "left in the temporary folder: " << entry.path();
}

const char* const Parts[] = {"title",   "TDS",  "information",
                             "problem", "goal", "to do"};

// A's download of a report of B through both console services: six requests
// out through A's queue and B's, six answers back, every part whole.
TEST_F(CrossComputerTest, DownloadOfSixPartsGoesRoundTheCluster) {
  WriteHost(b.home + "/C/Data.dat",
            "Report0001 title=Engine test\r\n"
            "Report0001 TDS=27MAY03\r\n"
            "Report0001 information=   a=b, c = d  \r\n"
            "Report0001 problem=It stalls\r\n"
            "Report0001 goal=Run, then stop\r\n"
            "Report0001 to do=[A] Fix it. []\r\n");
  auto serviceA = Service(a);
  auto serviceB = Service(b);
  std::vector<std::string> send{OVK_SEND_PROGRAM, "B"};
  for (const char* part : Parts)
    send.push_back(std::string("Shell: return, data: set,ReportTMP ") + part +
                   ", (data:Report0001 " + part + ")");
  // Its answer comes after the others.
  send.push_back("Shell: return, data: set,Marker, done");
  ASSERT_EQ(RunProgram(send, a.home + "/send", EnvironmentOf(a)).status, 0);
  ASSERT_TRUE(EventuallySettled([&] {
    return Variable(a, "Marker") == "done";
  })) << ConsoleLog(a)
      << ConsoleLog(b);
  const std::map<std::string, std::string> expected = {
      {"title", "Engine test"},      {"TDS", "27MAY03"},
      {"information", "a=b, c = d"}, {"problem", "It stalls"},
      {"goal", "Run, then stop"},    {"to do", "[A] Fix it. []"}};
  for (const auto& [part, value] : expected)
    EXPECT_EQ(Variable(a, "ReportTMP " + part), value) << part;
}

// While B's service drains a backlog of its queue, writers on both
// computers append to it: ovk-send on A and on B, and a plain appender that
// takes no lock, on A. Every entry is carried out exactly once.
// An entry that ovk-send reports not written (exit status 3: a mount that
// answered nothing for a while, as smbnetfs does when it restarts its link to
// the server) was not sent: its writer knows, so it is no lost entry. It
// must not be carried twice, and the test says how many there were.
TEST_F(CrossComputerTest, QueueOwnerCarriesEveryEntryOfBothComputersOnce) {
  const int count = 40;
  Lay(a, "B");  // A's writers append to B's queue
  const std::string sendLoop =
      "for ((n = 0; n < " + std::to_string(count) +
      "; n++)); do \"$OVK_SEND\" '' \"data: set,$W$n, x\"; s=$?; "
      "if ((s == 3)); then echo \"not sent: $W$n\" >&2; "
      "elif ((s != 0)); then exit 1; fi; done";
  ASSERT_EQ(RunProgram({"bash", "-c", "W=Backlog; " + sendLoop},
                       b.home + "/backlog", EnvironmentOf(b))
                .status,
            0);
  auto service = Service(b);
  std::vector<std::unique_ptr<Child>> writers;
  writers.push_back(Script(a, "W=A; " + sendLoop));
  writers.push_back(Script(b, "W=B; " + sendLoop));
  // smbnetfs writes a plain O_APPEND at the length its client has cached,
  // over another computer's entry, and makes a missing file by a create
  // that truncates: a program that appends without this system's lock is
  // not supported there (docs/network-drives.md).
  const bool plain = drive->kind != "smb";
  const std::string queue = a.shared + "/Queues/B.POF";
  for (int n = 0; plain && n < count; ++n) {
    const std::string entry =
        "--- Entry by a plain appender\r\n"
        "SET SOURCE = P\r\nDO data: set,P" +
        std::to_string(n) + ", x\r\n";
    // Read and write: some network clients cannot write through a file
    // opened for writing only.
    const int fd = open(queue.c_str(), O_RDWR | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, entry.data(), entry.size()), ssize_t(entry.size()));
    close(fd);
    usleep(5000);
  }
  for (auto& writer : writers) ASSERT_EQ(writer->Wait(300), 0) << WritersLogs();
  const std::string told = ReadHost(b.home + "/backlog.err") +
                           ReadHost(a.home + "/script.err") +
                           ReadHost(b.home + "/script.err");
  std::vector<std::string> sent, notSent;
  for (const std::string writer : {"Backlog", "A", "B", "P"})
    for (int n = 0; n < count && (plain || writer != "P"); ++n) {
      const std::string key = writer + std::to_string(n);
      (told.find("not sent: " + key + "\n") == std::string::npos ? sent
                                                                 : notSent)
          .push_back(key);
    }
  if (!notSent.empty())
    std::cout << notSent.size() << " entries not sent (ovk-send exit 3)\n";
  ASSERT_GE(sent.size(), 2 * notSent.size()) << "too few sent to tell\n"
                                             << WritersLogs();
  // An empty queue is no sign that all is done: the owner carries a batch
  // it has taken off the queue.
  ASSERT_TRUE(EventuallySettled([&] {
    const std::string log = ConsoleLog(b);
    for (const std::string& key : sent)
      if (log.find("| Set [" + key + "] from [") == std::string::npos)
        return false;
    return ReadHost(exported + "/Queues/B.POF").empty();
  })) << ConsoleLog(b)
      << WritersLogs();
  const std::string log = ConsoleLog(b);
  for (const std::string& key : sent)
    EXPECT_EQ(Occurrences(log, "| Set [" + key + "] from ["), 1) << key;
  for (const std::string& key : notSent)
    EXPECT_LE(Occurrences(log, "| Set [" + key + "] from ["), 1) << key;
}

// Writers on A take B's queue lock in turn and, on a busy machine, leave it
// free at none of B's looks for longer than a lock lives: here a new lock
// file is renamed over the old one every 100 ms for 9 seconds. B's
// ovk-send waits for its turn and breaks none of theirs.
TEST_F(CrossComputerTest, AQueueLockThatChangesHandsIsNeverBroken) {
  const std::string lock = a.shared + "/Queues/B.POF.lock";
  std::atomic<int> broken = 0;
  std::thread holders([&] {
    for (int n = 0; n < 90; ++n) {
      WriteHost(lock + ".next", std::string(size_t(n % 7 + 1), 'h'));
      if (n > 0 && access(lock.c_str(), F_OK) != 0) ++broken;
      rename((lock + ".next").c_str(), lock.c_str());
      usleep(100000);
    }
    unlink(lock.c_str());
  });
  usleep(300000);
  const Outcome send = RunProgram({OVK_SEND_PROGRAM, "", "data: set,Q, x"},
                                  b.home + "/send", EnvironmentOf(b));
  holders.join();
  EXPECT_EQ(send.status, 0) << send.err;
  EXPECT_EQ(broken, 0);
  const std::string log = ReadHost(b.home + "/prog/CFP_use.log");
  EXPECT_EQ(log.find("TIMEOUT"), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot be made"), std::string::npos) << log;
  EXPECT_EQ(Occurrences(ReadHost(exported + "/Queues/B.POF"), "set,Q, x"), 1);
}

// A peer that keeps a lock's guard folder made (smbnetfs, where an exclusive
// create is made under one) holds a writer only for a bound: the writer gives
// up as busy and says so, rather than waiting for as long as the peer goes
// on. The peer makes a new guard every half second and renames it over the
// last one on the server's side, so the guard is never missing for a moment
// and never looks left behind.
TEST_F(CrossComputerTest, ExclusiveCreateGivesUpOnAGuardThatAPeerKeepsMaking) {
  if (drive->kind != "smb") GTEST_SKIP() << "only smbnetfs needs the guard";
  const std::string guard = exported + "/Temp/held.lock.guard";
  ASSERT_EQ(mkdir(guard.c_str(), 0777), 0);
  std::vector<std::string> givenUp;
  Platform::SetLockGiveUpHook(
      [&](const std::string& path) { givenUp.push_back(path); });
  Platform::SetDrive('Y', b.shared);
  std::atomic<bool> done = false;
  bool created = true;
  int error = 0;
  std::thread writer([&] {
    created = Platform::Current().CreateExclusive("Y:\\Temp\\held.lock", "");
    error = errno;
    done = true;
  });
  // Far past the writer's bound: a writer still waiting then gets the guard
  // once the peer lets go, and the test fails instead of hanging.
  for (int n = 0; !done && n < 120; ++n) {
    const std::string next = guard + ".next";
    ASSERT_EQ(mkdir(next.c_str(), 0777), 0);
    ASSERT_EQ(rename(next.c_str(), guard.c_str()), 0);
    usleep(500000);
  }
  rmdir(guard.c_str());
  writer.join();
  Platform::SetLockGiveUpHook(nullptr);
  Platform::SetDrive('Y', "");
  EXPECT_FALSE(created);
  EXPECT_EQ(error, EWOULDBLOCK);
  ASSERT_EQ(givenUp.size(), 1u);
  EXPECT_NE(givenUp[0].find("held.lock"), std::string::npos) << givenUp[0];
  EXPECT_FALSE(std::filesystem::exists(exported + "/Temp/held.lock"));
}

// While its connection is down smbnetfs answers ENOENT to everything: the
// swap's create, and the look at the temporary folder too. On a network
// mount that is no sign that the folder cannot hold a lock: a rewrite waits
// the outage out and then takes the swap, rather than rewriting under this
// computer's lock only. Here the outage is A's, for 3 seconds, in the
// store's calls to the platform layer; the rest is the real mount.
TEST_F(CrossComputerTest, ARewriteWaitsOutAnOutageThatHidesTheTemporaryFolder) {
  class OutageEnv : public Platform::Env {
   public:
    long long until = 0;
    bool Out(const std::string& path) {
      if (MonotonicNanos() >= until || path.find("\\Temp") == std::string::npos)
        return false;
      errno = ENOENT;
      return true;
    }
    bool LinkNoReplace(const std::string& from,
                       const std::string& to) override {
      return !Out(to) && Env::LinkNoReplace(from, to);
    }
    bool CreateExclusive(const std::string& path,
                         std::string_view content) override {
      return !Out(path) && Env::CreateExclusive(path, content);
    }
    bool FolderExists(const std::string& path) override {
      return !Out(path) && Env::FolderExists(path);
    }
  } env;
  WriteHost(exported + "/db.dat", "k=v\r\n");
  BecomeComputer(a, a.shared);
  Data::InitDatabankAccess();
  env.until = env.MonotonicNanos() + 3'000'000'000LL;
  Platform::SetCurrent(&env);
  Data::Set("S:\\db.dat", "k", "a longer value");
  const bool waited = env.MonotonicNanos() >= env.until;
  Platform::SetCurrent(nullptr);
  LeaveComputer();
  const std::string log = ReadHost(a.home + "/prog/Database_IO.log");
  EXPECT_EQ(log.find("cannot be made"), std::string::npos) << log;
  EXPECT_TRUE(waited);
  EXPECT_EQ(Db(b, {"get", "S:\\db.dat", "k"}), "a longer value") << log;
}

// While its connection is down smbnetfs answers ENOENT to everything: the
// queue lock's create and the look at the queue's folder too. A writer, or
// the queue's owner taking a batch, waits such an outage out for as long as
// a lock lives and then takes the lock; when it goes on longer, the queue is
// left as it was (the append reports failure, the owner takes the batch at a
// later look) rather than written without the lock, which another computer
// would not have seen. Here the outage is A's, in the queue lock's calls to
// the platform layer; the rest is the real mount.
TEST_F(CrossComputerTest, AQueueIsNeitherWrittenNorTakenWithoutItsLock) {
  class OutageEnv : public Platform::Env {
   public:
    long long until = 0;
    int error = ENOENT;
    bool Out(const std::string& path) {
      if (MonotonicNanos() >= until ||
          !(path.ends_with(".lock") || path.ends_with("\\Queues")))
        return false;
      errno = error;
      return true;
    }
    bool CreateExclusive(const std::string& path,
                         std::string_view content) override {
      return !Out(path) && Env::CreateExclusive(path, content);
    }
    bool FolderExists(const std::string& path) override {
      return !Out(path) && Env::FolderExists(path);
    }
    bool Signature(const std::string& path,
                   Platform::FileSignature* signature) override {
      return !Out(path) && Env::Signature(path, signature);
    }
  };
  struct Case {
    const char* what;
    bool take;  // the owner takes a batch, else a writer appends
    int error;
    double outage;
    bool done;
  };
  const Case cases[] = {
      {"an append through a 3 s outage", false, ENOENT, 3, true},
      {"an append through a 10 s outage", false, ENOENT, 10, false},
      {"a take through a 10 s outage", true, ENOENT, 10, false},
      // The folder is seen: no sign that it is missing, only that the file
      // server did not answer, for less than the wait's bound.
      {"an append through 10 s of EIO", false, EIO, 10, true},
  };
  const std::string queue = "S:\\Queues\\B.POF";
  const std::string log = a.home + "/prog/CFP_use.log";
  BecomeComputer(a, a.shared);
  for (const Case& c : cases) {
    File::ResetForTesting();
    std::filesystem::remove(log);
    WriteHost(exported + "/Queues/B.POF", "");
    ASSERT_TRUE(File::WriteEntry(queue, "set,Q, before")) << c.what;
    const std::string before = ReadHost(exported + "/Queues/B.POF");
    File::QueueDrain drain(queue);
    std::vector<std::string> carried;
    const auto carry = [&](const std::string& text) {
      carried.push_back(text);
    };
    OutageEnv env;
    env.error = c.error;
    env.until = env.MonotonicNanos() + (long long)(c.outage * 1e9);
    Platform::SetCurrent(&env);
    const bool done =
        c.take ? drain.Run(carry) == File::QueueDrain::Result::Carried
               : File::WriteEntry(queue, "set,Q, during");
    const bool afterOutage = env.MonotonicNanos() >= env.until;
    Platform::SetCurrent(nullptr);
    EXPECT_EQ(done, c.done) << c.what;
    EXPECT_EQ(ReadHost(log).find("cannot be made") == std::string::npos, c.done)
        << c.what << ReadHost(log);
    // Written only once the lock could be taken, after the outage.
    EXPECT_EQ(afterOutage, c.done) << c.what;
    const std::string after = ReadHost(exported + "/Queues/B.POF");
    EXPECT_EQ(after.find("set,Q, during") != std::string::npos,
              c.done && !c.take)
        << c.what;
    if (!c.done) {
      EXPECT_EQ(after, before) << c.what;
      EXPECT_FALSE(std::filesystem::exists(exported + "/Queues/B.POF.taken"))
          << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(exported + "/Queues/B.POF.lock"))
        << c.what;
    if (c.take) {
      // Once the file server answers again, the batch is taken.
      while (Platform::Current().MonotonicNanos() < env.until) usleep(100000);
      EXPECT_EQ(drain.Run(carry), File::QueueDrain::Result::Carried);
      ASSERT_EQ(carried.size(), 1u);
      EXPECT_EQ(File::TrimEntryText(carried[0]), "set,Q, before");
    }
  }
  LeaveComputer();
}

// A lock file that the other computer has just deleted is free for this one
// at the first attempt, also where this computer's client had the name in its
// cache a moment before (FUSE keeps a name it has looked up for a second):
// otherwise each time a queue's or databank's lock changes hands between
// computers the next writer waits out the cache.
TEST_F(CrossComputerTest, ALockFreedOnTheOtherComputerIsFreeAtOnce) {
  const std::string onA = a.shared + "/Temp/freed.lock",
                    onB = b.shared + "/Temp/freed.lock";
  Platform::SetDrive('Y', b.shared);
  for (int n = 0; n < 3; ++n) {
    const int fd = open(onA.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << n;
    close(fd);
    struct stat st;
    ASSERT_TRUE(
        EventuallySettled([&] { return lstat(onB.c_str(), &st) == 0; }));
    ASSERT_EQ(unlink(onA.c_str()), 0);
    EXPECT_TRUE(Platform::Current().CreateExclusive("Y:\\Temp\\freed.lock", ""))
        << n << ": " << strerror(errno);
    unlink(onB.c_str());
  }
  Platform::SetDrive('Y', "");
}

// Locks taken in turn by writers of both computers leave both mounts
// answering. On SMB a folder removed while another client looks at it stays
// "delete pending" for a moment, and smbnetfs answers a look at such a name
// by killing its link to the file server: that mount then answered nothing
// but EIO or ENOENT for three seconds, again and again while the guards of
// exclusive creates were made and removed under the other computer's looks.
// Three writers on each computer take one lock file in turn for 10 seconds
// while each computer asks the file server about the test's folder every
// 20 ms.
TEST_F(CrossComputerTest,
       LocksTakenInTurnOnBothComputersLeaveTheMountsAnswering) {
  Platform::SetDrive('Y', a.shared);
  Platform::SetDrive('Z', b.shared);
  std::atomic<bool> done = false;
  std::atomic<int> taken = 0, failed = 0;
  std::atomic<int> unanswered[2] = {0, 0};  // A's looks, B's
  std::vector<std::thread> threads;
  for (const char* lock : {"Y:\\Temp\\turn.lock", "Z:\\Temp\\turn.lock"})
    for (int writer = 0; writer < 3; ++writer)
      threads.emplace_back([&, lock] {
        Platform::Env& env = Platform::Current();
        while (!done) {
          if (env.CreateExclusive(lock, "")) {
            ++taken;
            usleep(2000);
            if (!env.DeleteFile(lock)) ++failed;
          } else if (errno != EEXIST && errno != EPERM) {
            // Held by another writer is EEXIST, over SFTP also EPERM (the
            // protocol's bare failure of a create that another's beat).
            ++failed;
          }
          usleep(1000);
        }
      });
  for (int computer : {0, 1})
    threads.emplace_back([&, computer] {
      const std::string view = computer == 0 ? a.shared : b.shared;
      while (!done) {
        struct statx seen;
        if (statx(AT_FDCWD, view.c_str(), AT_STATX_FORCE_SYNC, STATX_TYPE,
                  &seen) != 0)
          ++unanswered[computer];
        usleep(20000);
      }
    });
  sleep(10);
  done = true;
  for (std::thread& thread : threads) thread.join();
  Platform::SetDrive('Y', "");
  Platform::SetDrive('Z', "");
  EXPECT_EQ(unanswered[0], 0) << "A";
  EXPECT_EQ(unanswered[1], 0) << "B";
  EXPECT_EQ(failed, 0);
  EXPECT_GT(taken, 20);
  EXPECT_FALSE(std::filesystem::exists(exported + "/Temp/turn.lock"));
}

// A file one computer made is the same file for the other in any letter
// case: found, not made a second time by an exclusive create, and appended
// to. On SMB the file server finds the name itself; elsewhere the folder is
// read for it.
TEST_F(CrossComputerTest, AFileIsTheSameInAnyLetterCase) {
  WriteHost(a.shared + "/Temp/Mixed.Case", "made\r\n");
  Platform::SetDrive('Y', b.shared);
  Platform::Env& env = Platform::Current();
  std::string stored;
  EXPECT_TRUE(env.FileExists("Y:\\TEMP\\MIXED.CASE", &stored));
  EXPECT_EQ(Occurrences(Text::UpperCase(stored), "MIXED.CASE"), 1) << stored;
  EXPECT_FALSE(env.CreateExclusive("Y:\\temp\\mixed.case", "second\r\n"));
  EXPECT_TRUE(env.AppendToFile("Y:\\Temp\\MIXED.case", "appended\r\n"));
  Platform::SetDrive('Y', "");
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(exported + "/Temp"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Mixed.Case"});
  EXPECT_EQ(ReadHost(exported + "/Temp/Mixed.Case"), "made\r\nappended\r\n");
}

// A service that forwarded a request for an answer to the other computer
// looks at its input briskly for a while, since the answer comes through a
// mount that raises no notification here; then it falls back to its usual
// poll. An answer it forwarded asks for nothing back.
TEST_F(CrossComputerTest, AServiceLooksBrisklyForTheAnswerToWhatItForwarded) {
  WriteHost(exported + "/Nodes/B",
            "INTERNAL FLAG=EXISTS!\r\nPO Input=S:\\Queues\\B.POF\r\n");
  BecomeComputer(a, a.shared);
  const Console::Setup setup = Console::ReadSetup();
  Platform::Env& env = Platform::Current();
  EXPECT_EQ(Console::PollWait(setup, env.MonotonicNanos()),
            Console::PollMilliseconds);
  Console::CarryEntry(setup, "SENDTO [B] data: set,Answered,1");
  EXPECT_EQ(Console::PollWait(setup, env.MonotonicNanos()),
            Console::PollMilliseconds);
  Console::CarryEntry(setup, "SENDTO [B] Shell: return, data: set,Asked,1");
  const long long forwarded = env.MonotonicNanos();
  EXPECT_EQ(Console::PollWait(setup, forwarded),
            Console::BriskPollMilliseconds);
  EXPECT_EQ(Console::PollWait(
                setup, forwarded + Console::BriskForMilliseconds * 1000000LL),
            Console::PollMilliseconds);
  Data::ResetForTesting();
  LeaveComputer();
  const std::string queued = ReadHost(exported + "/Queues/B.POF");
  EXPECT_EQ(
      Occurrences(queued, "SET SOURCE = A\r\nDO data: set,Answered,1\r\n"), 1);
  EXPECT_EQ(
      Occurrences(queued,
                  "SET SOURCE = A\r\nDO Shell: return, data: set,Asked,1\r\n"),
      1);
}

// A mount may answer that a file is missing while its file server holds
// it: any FUSE mount from its name cache, and maybe smbnetfs in the seconds
// after it lost its server (it answered EIO there when watched). Writing to
// the file then must keep what it holds: on smbnetfs a create truncates, and
// the kernel sends one whenever its look found no file. Stands for it here:
// a drive of the same kind whose mounts keep a name found missing for a
// minute (FUSE's negative_timeout). Computer A looks at the file while it is
// missing, B makes it, then A writes to it.
TEST_F(CrossComputerTest, AFileThatLookedMissingKeepsItsContent) {
  const std::string option = "negative_timeout=60";
  NetworkDrive::Fault fault;
  std::string why;
  const std::unique_ptr<NetworkDrive> forgetful = NetworkDrive::Start(
      drive->kind, std::filesystem::path(scratch).parent_path() / "forgetful",
      &fault, &why,
      {{"OVK_SSHFS_OPTIONS", option}, {"OVK_SMBNETFS_OPTIONS", option}});
  ASSERT_TRUE(forgetful) << why;
  struct Case {
    const char* what;
    const char* name;  // in the drive's folder Queues
    std::function<bool(const std::string& path)> write;  // as computer A
    const char* written;
  };
  const Case cases[] = {
      {"an append", "appended.dat",
       [](const std::string& path) {
         return Platform::Current().AppendToFile(path, "A\r\n");
       },
       "A\r\n"},
      {"an append through a locked open", "locked.dat",
       [](const std::string& path) {
         auto file = Platform::Current().OpenLocked(path, true);
         return file && file->Append("A\r\n");
       },
       "A\r\n"},
      {"an entry into a queue", "B.POF",
       [](const std::string& path) {
         return File::WriteEntry(path, "set,Q, from A");
       },
       "set,Q, from A"},
      {"a value set by ovk-db", "values.dat",
       [&](const std::string& path) {
         Computer onA = a;
         onA.shared = forgetful->a;
         return RunProgram({OVK_DB_PROGRAM, "set", path, "FromA", "A"},
                           a.home + "/db", EnvironmentOf(onA))
                    .status == 0;
       },
       "FromA=A"},
  };
  BecomeComputer(a, forgetful->a);
  std::filesystem::create_directories(forgetful->exported + "/Queues");
  std::filesystem::create_directories(forgetful->exported + "/Temp");
  for (const Case& c : cases) {
    File::ResetForTesting();
    const std::string name = std::string("/Queues/") + c.name;
    struct stat st;
    ASSERT_NE(stat((forgetful->a + name).c_str(), &st), 0) << c.what;
    WriteHost(forgetful->b + name, "Made=by B\r\n");
    ASSERT_EQ(ReadHost(forgetful->exported + name), "Made=by B\r\n");
    EXPECT_TRUE(c.write(std::string("S:\\Queues\\") + c.name))
        << c.what << ": " << strerror(errno);
    const std::string after = ReadHost(forgetful->exported + name);
    EXPECT_TRUE(after.starts_with("Made=by B\r\n")) << c.what << ":\n" << after;
    EXPECT_EQ(Occurrences(after, c.written), 1) << c.what << ":\n" << after;
  }
  LeaveComputer();
}

// The service of each computer announces itself on the drive, and the other
// computer reads where to send to it.
TEST_F(CrossComputerTest, EachComputerSeesTheOthersService) {
  auto serviceA = Service(a);
  auto serviceB = Service(b);
  EXPECT_EQ(Db(a, {"get", "S:\\Nodes\\B", "PO Input"}), "S:\\Queues\\B.POF");
  EXPECT_EQ(Db(b, {"get", "S:\\Nodes\\A", "PO Input"}), "S:\\Queues\\A.POF");
}

}  // namespace
}  // namespace Testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    fprintf(stderr, "usage: %s sftp|sftp-nocache|smb [gtest options]\n",
            argv[0]);
    return 2;
  }
  char folder[] = "/tmp/ovk-netfs.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  Testing::scratch = std::string(folder) + "/local";
  Testing::NetworkDrive::Fault fault;
  std::string why;
  auto drive = Testing::NetworkDrive::Start(
      argv[1], std::string(folder) + "/drive", &fault, &why);
  int status;
  if (!drive) {
    fprintf(stderr, "%s", why.c_str());
    status = fault == Testing::NetworkDrive::Fault::Unavailable ? 77 : 1;
  } else {
    Testing::drive = drive.get();
    status = RUN_ALL_TESTS();
    drive.reset();
  }
  if (getenv("OVK_NETFS_KEEP"))
    fprintf(stderr, "kept %s\n", folder);
  else
    std::filesystem::remove_all(folder);
  return status;
}
