// Two computers, A and B, each with its own drive C: and program folder,
// sharing drive S: (input files and node files), one ovk-console each. This
// test process plays the report program of computer A.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "io/io.h"
#include "status/status.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace Testing {
namespace {

// Polls until the condition holds, within a generous bound.
constexpr double SettleSeconds = 60;

bool EventuallySettled(const std::function<bool()>& condition) {
  return Testing::Eventually(condition, SettleSeconds);
}

class ConsoleLinkTest : public TestRoot {
 protected:
  struct Computer {
    std::string id, home;  // home: host folder of its drive C: and log
  };

  void SetUp() override {
    TestRoot::SetUp();
    File::ResetForTesting();
    STATUS::ResetForTesting();
    IO::ResetForTesting();
    a = {"A", root};
    b = {"B", root + "/B"};
    std::filesystem::create_directories(root + "/S/Queues");
    std::filesystem::create_directories(root + "/S/Nodes");
    for (const Computer& c : {a, b}) Lay(c);
    WriteHost(b.home + "/C/Data.dat",
              "Report0001 title=Engine test\r\n"
              "Report0001 TDS=27MAY03\r\n"
              "Report0001 information=   a=b, c = d  \r\n"
              "Report0001 problem=It stalls (data:Report0001 TDS)\r\n"
              "Report0001 goal=Run, then stop\r\n");
  }
  void TearDown() override {
    IO::ResetForTesting();
    STATUS::ResetForTesting();
    File::ResetForTesting();
    TestRoot::TearDown();
  }

  // A computer's drive C: with its location databank and STATUS databank.
  void Lay(const Computer& c) {
    std::filesystem::create_directories(c.home + "/C/Temp");
    std::filesystem::create_directories(c.home + "/prog");
    WriteHost(c.home + "/C/FileLoc",
              "Temporary path=C:\\Temp\r\nSTATUS=C:\\STATUS\r\n"
              "OVKC PO Input=S:\\Queues\\" +
                  c.id +
                  ".POF\r\n"
                  "OVKC Data variables=C:\\Data.dat\r\n"
                  "OVKC Cluster Nodes=S:\\Nodes\r\n");
    WriteHost(c.home + "/C/STATUS", "Local ID=" + c.id + "\r\n");
  }

  std::map<std::string, std::string> EnvironmentOf(const Computer& c) {
    return {{"OVK_DRIVES", "C=" + c.home + "/C;S=" + root + "/S"},
            {"OVK_PROGRAM_FOLDER", c.home + "/prog"},
            {"TEMP", c.home + "/C/Temp"}};
  }
  std::unique_ptr<Child> Start(const Computer& c) {
    Child::Options options;
    options.variables = EnvironmentOf(c);
    auto service = std::make_unique<Child>(
        std::vector<std::string>{OVK_CONSOLE_PROGRAM}, options);
    EXPECT_TRUE(service->started());
    EXPECT_TRUE(EventuallySettled([&] { return NodeFlag(c) == "EXISTS!"; }))
        << c.id << " never announced itself";
    return service;
  }

  // Sends the service `signal` and waits for its end: its exit status.
  static int Stop(Child& service, int signal) {
    kill(service.pid(), signal);
    return service.Wait(60);
  }

  std::string NodeFlag(const Computer& c) {
    Data::ResetCaches();
    return Data::Query("S:\\Nodes\\" + c.id, "INTERNAL FLAG");
  }
  // A value of computer A's data-variables databank.
  std::string AVariable(const std::string& key) {
    Data::ResetCaches();
    return Data::Query("C:\\Data.dat", key);
  }
  static void AppendHost(const std::string& host, const std::string& bytes) {
    std::ofstream(host, std::ios::binary | std::ios::app) << bytes;
  }
  std::string LogOf(const Computer& c) {
    return ReadHost(c.home + "/prog/ovk-console.log");
  }
  // Sends a request to B whose answer can only arrive after the answers to
  // everything sent before it, and waits for that answer.
  void AwaitAnswersSoFar() {
    IO::SendCommand(STATUS::GetLocalID(), "B",
                    "Shell: return, data: set,Marker, done");
    ASSERT_TRUE(EventuallySettled([&] {
      return AVariable("Marker") == "done";
    })) << LogOf(a)
        << LogOf(b);
  }

  // This test process works on computer A's drives. Set once the root is.
  Computer a, b;
};

const char* const Parts[] = {"title",   "TDS",  "information",
                             "problem", "goal", "to do"};

TEST_F(ConsoleLinkTest, DownloadBringsEveryPartThatBHolds) {
  auto serviceA = Start(a);
  auto serviceB = Start(b);
  Data::Set("C:\\Data.dat", "ReportTMP", "0001");
  Data::Set("C:\\Data.dat", "ReportTMP author", "B");
  for (const char* part : Parts) {
    IO::SendCommand(STATUS::GetLocalID(), "B",
                    std::string("Shell: return, data: set,ReportTMP ") + part +
                        ", (data:Report0001 " + part + ")");
  }
  AwaitAnswersSoFar();
  EXPECT_EQ(AVariable("ReportTMP title"), "Engine test");
  EXPECT_EQ(AVariable("ReportTMP TDS"), "27MAY03");
  EXPECT_EQ(AVariable("ReportTMP information"), "a=b, c = d");
  // A value is not searched for keys again on its way.
  EXPECT_EQ(AVariable("ReportTMP problem"), "It stalls (data:Report0001 TDS)");
  EXPECT_EQ(AVariable("ReportTMP goal"), "Run, then stop");
  EXPECT_EQ(AVariable("ReportTMP to do"), "");
  EXPECT_EQ(ReadHost(root + "/C/Data.dat").find("ReportTMP to do"),
            std::string::npos);
  EXPECT_EQ(AVariable("ReportTMP author"), "B");
  EXPECT_NE(LogOf(b).find("| Returned to [A]: [data: set,ReportTMP title, "
                          "Engine test]\r\n"),
            std::string::npos);
}

TEST_F(ConsoleLinkTest, SendToAnUnknownOrEscapingComputerIsDropped) {
  auto serviceA = Start(a);
  auto serviceB = Start(b);
  IO::SendCommand("A", "Nobody", "Shell: return, data: set,Leak1, x");
  // Would reach B's node file through the folder above the nodes folder.
  IO::SendCommand("A", "..\\Nodes\\B", "Shell: return, data: set,Leak2, x");
  AwaitAnswersSoFar();
  EXPECT_EQ(AVariable("Leak1"), "");
  EXPECT_EQ(AVariable("Leak2"), "");
  const std::string log = LogOf(a);
  EXPECT_NE(log.find("| Dropped command for unknown or stopped computer "
                     "[Nobody] from [A]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("| Refused computer ID [..\\Nodes\\B] from [A]: it holds "
                     "a path separator\r\n"),
            std::string::npos)
      << log;
}

TEST_F(ConsoleLinkTest, StoppedServiceLeavesItsNodeFileMarkedDeleted) {
  auto serviceA = Start(a);
  auto serviceB = Start(b);
  EXPECT_EQ(Stop(*serviceB, SIGTERM), 0);
  EXPECT_EQ(NodeFlag(b), "DELETED!");
  Data::ResetCaches();
  EXPECT_EQ(Data::Query("S:\\Nodes\\B", "PO Input"), "S:\\Queues\\B.POF");
  // A no longer carries anything to B.
  IO::SendCommand("A", "B", "Shell: return, data: set,Late, x");
  ASSERT_TRUE(EventuallySettled([&] {
    return LogOf(a).find("stopped computer [B] from [A]") != std::string::npos;
  })) << LogOf(a);
  EXPECT_EQ(Stop(*serviceA, SIGINT), 0);
  EXPECT_EQ(NodeFlag(a), "DELETED!");
  EXPECT_NE(LogOf(a).find("| Stopped\r\n"), std::string::npos);
}

// A peer holds the locks of A's queue and of A's node file while A has an
// entry to take: A gives up the waits and ends at once on SIGTERM.
TEST_F(ConsoleLinkTest, ServiceEndsPromptlyOnSigtermWhileAPeerHoldsItsLocks) {
  auto serviceA = Start(a);
  int held[2];
  const std::string paths[] = {root + "/S/Queues/A.POF", root + "/S/Nodes/A"};
  WriteHost(paths[0], "");
  for (int n = 0; n < 2; ++n) {
    held[n] = open(paths[n].c_str(), O_RDWR);
    ASSERT_GE(held[n], 0);
    ASSERT_EQ(flock(held[n], LOCK_EX), 0);
  }
  // Written past the lock, as a writer that gave up waiting would.
  AppendHost(paths[0], "--- Entry\r\nDO data: set,V,1\r\n");
  ASSERT_TRUE(EventuallySettled([&] {
    return LogOf(a).find("Gave up waiting for the lock on") !=
           std::string::npos;
  })) << LogOf(a);
  kill(serviceA->pid(), SIGTERM);
  EXPECT_EQ(serviceA->Wait(5), 0);
  close(held[1]);
  close(held[0]);
  // The node file could not be marked; no refresh keeps it alive.
  EXPECT_NE(LogOf(a).find("| Could not mark S:\\Nodes\\A DELETED!"),
            std::string::npos)
      << LogOf(a);
  EXPECT_NE(LogOf(a).find("| Stopped\r\n"), std::string::npos);
}

// A writer holds the swap of A's data-variables databank (a peer, or one
// that hangs) while A's service carries a set into it: SIGTERM ends the
// service at once, not after the swap's 7 s, and the set is not lost.
TEST_F(ConsoleLinkTest, ServiceEndsPromptlyOnSigtermWhileASwapIsHeld) {
  WriteHost(root + "/C/Data.dat", "V=1\r\n");
  const std::string swap = root + "/C/Temp/DSP.C.Data.dat.TMP";
  WriteHost(swap, "");
  auto serviceA = Start(a);
  IO::SendCommand("A", "", "data: set,V,22");
  ASSERT_TRUE(EventuallySettled([&] {
    return std::filesystem::exists(root + "/S/Queues/A.POF.taken");
  })) << LogOf(a);
  usleep(300000);  // well into the swap's wait
  kill(serviceA->pid(), SIGTERM);
  EXPECT_EQ(serviceA->Wait(3), 0) << LogOf(a);
  EXPECT_EQ(NodeFlag(a), "DELETED!");
  EXPECT_EQ(AVariable("V"), "1");
  // The set was cut short, not dropped: the next start carries it out.
  std::filesystem::remove(swap);
  serviceA = Start(a);
  EXPECT_TRUE(EventuallySettled([&] { return AVariable("V") == "22"; }))
      << LogOf(a);
}

// A service killed outright leaves its node file saying EXISTS!; its next
// start sets the node file's time to now at once.
TEST_F(ConsoleLinkTest, AStartAfterAKillRefreshesTheNodeFileAtOnce) {
  auto serviceA = Start(a);
  serviceA->Kill();
  std::filesystem::remove(a.home + "/prog/ovk-console.log");
  const std::string node = root + "/S/Nodes/A";
  const auto old =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(node, old);
  serviceA = Start(a);
  ASSERT_TRUE(EventuallySettled([&] {
    return LogOf(a).find("Announced computer [A]") != std::string::npos;
  })) << LogOf(a);
  EXPECT_GT(std::filesystem::last_write_time(node),
            old + std::chrono::minutes(59));
}

// Under systemd the standard error is the journal: each record of the log
// goes there too, and only then.
TEST_F(ConsoleLinkTest, UnderSystemdEachRecordAlsoGoesToTheJournal) {
  for (const bool journal : {true, false}) {
    Child::Options options;
    options.variables = EnvironmentOf(a);
    if (journal) options.variables["JOURNAL_STREAM"] = "8:1234";
    options.err = root + "/journal";
    Child service({OVK_CONSOLE_PROGRAM}, options);
    ASSERT_TRUE(EventuallySettled([&] { return NodeFlag(a) == "EXISTS!"; }));
    EXPECT_EQ(Stop(service, SIGTERM), 0);
    const std::string err = ReadHost(root + "/journal");
    EXPECT_EQ(err.find("Started for computer [A]; input S:\\Queues\\A.POF") !=
                  std::string::npos,
              journal)
        << err;
    EXPECT_EQ(err.find("Withdrew computer [A] from S:\\Nodes\\A\n") !=
                  std::string::npos,
              journal)
        << err;
  }
}

TEST_F(ConsoleLinkTest, HelpWrongCallsAndIncompleteSetup) {
  const Outcome help = RunProgram({OVK_CONSOLE_PROGRAM, "--help"},
                                  root + "/help", EnvironmentOf(a));
  EXPECT_EQ(help.status, 0);
  const std::string& text = help.out;
  for (const char* word : {"OVK_DRIVES", "OVK_PROGRAM_FOLDER", "OVKC PO Input",
                           "OVKC Data variables", "OVKC Cluster Nodes"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
  EXPECT_EQ(RunProgram({OVK_CONSOLE_PROGRAM, "--bogus"}, root + "/wrong",
                       EnvironmentOf(a))
                .status,
            2);
  // A computer whose location databank names no input file.
  const Computer c{"C", root + "/Cc"};
  std::filesystem::create_directories(c.home + "/C");
  std::filesystem::create_directories(c.home + "/prog");
  EXPECT_EQ(
      RunProgram({OVK_CONSOLE_PROGRAM}, root + "/incomplete", EnvironmentOf(c))
          .status,
      1);
  EXPECT_NE(LogOf(c).find("| Not started: the location databank C:\\FileLoc "
                          "has no entry \"OVKC PO Input\"\r\n"),
            std::string::npos)
      << LogOf(c);
}

}  // namespace
}  // namespace Testing
