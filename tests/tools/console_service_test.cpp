// The carrying rules of ovk-console, on one computer "NODE-A" whose cluster
// also holds the node file of "NODE-B".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/tools/service_fixture.h"

namespace Testing {
namespace {

TEST_F(ServiceTest, SetupNeedsEveryFileAndAUsableId) {
  EXPECT_EQ(setup.id, "NODE-A");
  EXPECT_EQ(setup.input, input);
  EXPECT_EQ(Console::SetupFault(setup), "");
  // Each pass copies the complete setup and blanks just one of its four parts, so every part is
  // shown to be required on its own; the space also shows that a part holding only blanks counts
  // as missing.
  for (std::string Console::Setup::*part :
       {&Console::Setup::input, &Console::Setup::variables,
        &Console::Setup::nodes, &Console::Setup::id}) {
    Console::Setup incomplete = setup;
    incomplete.*part = " ";
    EXPECT_NE(Console::SetupFault(incomplete), "");
  }
  for (const char* id : {"..\\STATUS", "0.0.0.0"}) {
    Console::Setup unusable = setup;
    unusable.id = id;
    EXPECT_NE(Console::SetupFault(unusable), "") << id;
  }
}

TEST_F(ServiceTest, IdsThatCouldLeaveTheNodesFolderOrBreakALineAreRefused) {
  // Each refused ID could break a rule: it may climb out of the nodes folder (".." or a
  // separator), name a drive ("C:"), close the bracket of SENDTO [...] early ("]"), break or split
  // a log line (CR, LF, NUL, tab, DEL), or run past the length limit (256 characters).
  const std::string refused[] = {"",
                                 "   ",
                                 "..\\STATUS",
                                 "..",
                                 "a..b",
                                 "Nodes/x",
                                 "x\\y",
                                 "C:",
                                 "C:x",
                                 "a]b",
                                 "a\r\nb",
                                 "a\nb",
                                 std::string("B\0x", 3),
                                 "a\tb",
                                 "a\x7f",
                                 std::string(256, 'N')};
  for (const std::string& id : refused)
    EXPECT_NE(Console::RefusalOf(id), "") << id;
  // 255 characters is the longest ID accepted, one fewer than the refused case above; surrounding
  // blanks and dotted names or addresses are allowed.
  const std::string usable[] = {"NODE-B", "10.0.0.7", "b.local",
                                " B ",    "0.0.0.0",  std::string(255, 'N')};
  for (const std::string& id : usable)
    EXPECT_EQ(Console::RefusalOf(id), "") << id;
}

TEST_F(ServiceTest, DataSetStoresEverythingAfterTheSecondComma) {
  // Only the outer blanks of the value are cut: " a=1, b ,c " is stored as "a=1, b ,c", and any
  // later commas stay part of the value.
  Send("SET SOURCE = NODE-B\r\nDO data: set,Title, a=1, b ,c ");
  // The keywords ignore letter case and blanks around the colon and the commas: "DATA:SET , Other
  // ,x,y" sets Other to "x,y".
  Send("SET SOURCE = NODE-B\r\nDO   DATA:SET , Other ,x,y");
  // A value that runs across a CRLF ends up with a plain LF in it, as "one\ntwo".
  Send("SET SOURCE = NODE-B\r\ndo Data: Set,Line,one\r\ntwo");
  CarryAll();
  EXPECT_EQ(Variable("Title"), "a=1, b ,c");
  EXPECT_EQ(Variable("Other"), "x,y");
  EXPECT_EQ(Variable("Line"), "one\ntwo");  // the store keeps a line as one
  EXPECT_TRUE(Logged("Set [Title] from [NODE-B]"));
}

TEST_F(ServiceTest, DataSetWithAnEmptyValueRemovesTheVariable) {
  Data::Set(variables, "ReportTMP to do", "stale");
  // A value of only blanks trims to empty, and an empty value removes the variable rather than
  // storing "".
  Send("SET SOURCE = NODE-B\r\nDO data: set,ReportTMP to do, ");
  CarryAll();
  EXPECT_EQ(Variable("ReportTMP to do"), "");
  // The name must be gone from the file itself, not merely read back as empty.
  EXPECT_EQ(ReadHost(Host(variables)).find("ReportTMP to do"),
            std::string::npos);
}

TEST_F(ServiceTest, MalformedOrUnknownCommandsAreLoggedAndDropped) {
  // In order, these lack a value, have a blank name, lack the colon, misspell "return", use an
  // unknown prefix, leave the bracket unclosed, run a keyword into its command, or carry no
  // keyword.
  const std::string commands[] = {
      "DO data: set,NoValue", "DO data: set, ,x",
      "DO dataset,A,1",       "DO Shell: returned, data: set,A,1",
      "DO User:!!",           "SENDTO [NODE-B data: set,A,1",
      "SENDTOdata: set,A,1",  "DOdata: set,A,1",
      "data: set,A,1"};
  for (const std::string& command : commands)
    Send("SET SOURCE = NODE-B\r\n" + command);
  CarryAll();
  EXPECT_EQ(Variable("A"), "");
  EXPECT_EQ(Variable("NoValue"), "");
  EXPECT_TRUE(Logged("Dropped unknown command from [NODE-B]: [User:!!]"));
  EXPECT_TRUE(
      Logged("Dropped entry without DO or SENDTO from [NODE-B]: "
             "[data: set,A,1]"));
  // A dropped command must not put anything back into this computer's own input.
  EXPECT_EQ(Input(), "");
}

TEST_F(ServiceTest, ReturnToThisComputerComesBackThroughItsOwnInput) {
  Data::Set(variables, "Report0001 title", "Engine test, part = 2");
  // "node-a" matches this computer's ID despite its letter case, and the substituted value keeps
  // its comma and "=" because the value is everything after the second comma.
  Send(
      "SET SOURCE = NODE-A\r\nSENDTO [node-a] Shell: return, data: "
      "set,ReportTMP title, (data:Report0001 title)");
  // The answer is queued on this computer's own input, so it is only carried out when CarryAll
  // takes the input a second time.
  CarryAll();
  EXPECT_EQ(Variable("ReportTMP title"), "Engine test, part = 2");
  EXPECT_TRUE(Logged(
      "Returned to [NODE-A]: [data: set,ReportTMP title, Engine test, part = "
      "2]"));
}

TEST_F(ServiceTest, ReturnToAnotherComputerIsSentThereFromThisOne) {
  NodeB("EXISTS!");
  Data::Set(variables, "Report0001 TDS", "27MAY03");
  Send(
      "SET SOURCE = NODE-B\r\nDO Shell: return, data: set,ReportTMP TDS, "
      "(data:Report0001 TDS)");
  CarryAll();
  // The answer goes out with SOURCE set to NODE-A, the computer that produced it, and with
  // (data:...) already replaced by the stored value.
  EXPECT_EQ(InputB(), Entry("SET SOURCE = NODE-A\r\n"
                            "DO data: set,ReportTMP TDS, 27MAY03"));
}

// The answer reaches the other computer's input while the request is
// carried: through this computer's own input it cost a second take of it.
TEST_F(ServiceTest, ReturnToAnotherComputerGoesStraightToItsInput) {
  NodeB("EXISTS!");
  // A single CarryEntry call with no drain is enough to place the answer in NODE-B's input.
  Console::CarryEntry(setup,
                      "SET SOURCE = NODE-B\r\nDO Shell: return, data: set,Y,1");
  EXPECT_EQ(InputB(), Entry("SET SOURCE = NODE-A\r\nDO data: set,Y,1"));
  EXPECT_EQ(Input(), "");
  EXPECT_TRUE(Logged("Returned to [NODE-B]: [data: set,Y,1]"));
}

TEST_F(ServiceTest, ReturnToASourceThatCannotNameAComputerIsRefused) {
  // The source is refused outright, so the answer is neither sent nor carried out here.
  Send("SET SOURCE = ..\\Nodes\\NODE-B\r\nDO Shell: return, data: set,X,1");
  CarryAll();
  EXPECT_EQ(Input(), "");
  EXPECT_EQ(Variable("X"), "");
  EXPECT_TRUE(
      Logged("Refused to return [data: set,X,1] to "
             "[..\\Nodes\\NODE-B]: it holds a path separator"));
}

TEST_F(ServiceTest, EntryFromNoParticularComputerIsFromThisOne) {
  Send("SET SOURCE = \r\nDO Shell: return, data: set,X,1");
  Send("SET SOURCE =  0.0.0.0\r\nDO Shell: return, data: set,Y,2");
  Send("DO Shell: return, data: set,Z,3");
  CarryAll();
  EXPECT_EQ(Variable("X"), "1");
  EXPECT_EQ(Variable("Y"), "2");
  EXPECT_EQ(Variable("Z"), "3");
  EXPECT_TRUE(Logged("Returned to [NODE-A]: [data: set,Z,3]"));
}

TEST_F(ServiceTest, SubstitutionReplacesEachKeyOnceFromLeftToRight) {
  Data::Set(variables, "A", "alpha");
  Data::Set(variables, "B", "(data:A)");
  // A key ignores case and blanks ("(DATA: a )"), a missing variable yields "", a value is not
  // searched again, and a key with no closing parenthesis is left as written.
  const std::pair<std::string, std::string> cases[] = {
      {"(data:A) and (DATA: a )", "alpha and alpha"},
      {"x(data:Missing)y", "xy"},
      {"(data:B)", "(data:A)"},  // a value is not searched again
      {"(data:A", "(data:A"},
      {"(data:A) (data:", "alpha (data:"},
      {"no keys", "no keys"}};
  for (const auto& [command, result] : cases)
    EXPECT_EQ(Console::SubstituteData(command, variables), result) << command;
}

TEST_F(ServiceTest, SendToALiveComputerGoesToItsInputWithTheSameSource) {
  // The flag still counts as live with lowercase letters and surrounding blanks.
  NodeB("  exists! ");
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] Shell: return, x");
  CarryAll();
  // SENDTO [NODE-B] becomes DO on arrival, and the original source NODE-C is kept, so NODE-B
  // answers NODE-C rather than NODE-A.
  EXPECT_EQ(InputB(), Entry("SET SOURCE = NODE-C\r\nDO Shell: return, x"));
  EXPECT_TRUE(
      Logged("Forwarded to [NODE-B] from [NODE-C]: [Shell: return, x]"));
  // On a local folder the answer's write wakes the service itself.
  EXPECT_EQ(Console::PollWait(setup, Platform::Current().MonotonicNanos()),
            Console::PollMilliseconds);
}

TEST_F(ServiceTest, SendToAnUnknownStoppedOrRefusedComputerIsDropped) {
  // A DELETED! flag marks NODE-B as stopped, so it is treated the same as a computer with no node
  // file.
  NodeB("DELETED!");
  Send("SET SOURCE = NODE-A\r\nSENDTO [NODE-B] x");
  Send("SET SOURCE = NODE-A\r\nSENDTO [NODE-Z] x");
  Send("SET SOURCE = NODE-A\r\nSENDTO [..\\Nodes\\NODE-B] x");
  Send("SET SOURCE = NODE-A\r\nSENDTO [] x");
  CarryAll();
  EXPECT_EQ(InputB(), "");
  EXPECT_TRUE(
      Logged("Dropped command for unknown or stopped computer "
             "[NODE-B] from [NODE-A]: [x]"));
  EXPECT_TRUE(
      Logged("Dropped command for unknown or stopped computer "
             "[NODE-Z] from [NODE-A]: [x]"));
  EXPECT_TRUE(
      Logged("Refused computer ID [..\\Nodes\\NODE-B] from [NODE-A]: "
             "it holds a path separator"));
  // Refused IDs get a log line with the reason, which differs from the "unknown or stopped" line.
  EXPECT_TRUE(Logged("Refused computer ID [] from [NODE-A]: it is empty"));
}

TEST_F(ServiceTest, NodeFileMayNameOnlyAnInputOnTheSharedDrive) {
  // Each target leaves the shared drive: a local drive, another drive letter, an S: path that
  // climbs out with "..", a relative name, and an empty one.
  for (const std::string& target :
       std::vector<std::string>{"C:\\Victim", "Z:" + root + "/Victim",
                                "S:\\..\\C\\Victim", "Victim", ""}) {
    WriteHost(root + "/S/Nodes/NODE-B",
              "INTERNAL FLAG=EXISTS!\r\nPO Input=" + target + "\r\n");
    Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] x");
    CarryAll();
    EXPECT_TRUE(ServiceLog().find("Dropped command for computer [NODE-B] "
                                  "from [NODE-C]: its input [" +
                                  target + "]") != std::string::npos)
        << target;
  }
  // The candidate places a write could land on the host must all still be missing.
  EXPECT_FALSE(std::filesystem::exists(root + "/C/Victim"));
  EXPECT_FALSE(std::filesystem::exists(root + "/Victim"));
  EXPECT_FALSE(std::filesystem::exists(root + "/prog/Victim"));
  // With a valid node file back in place, forwarding to NODE-B works again.
  NodeB("EXISTS!");
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] x");
  CarryAll();
  EXPECT_EQ(InputB(), Entry("SET SOURCE = NODE-C\r\nDO x"));
}

TEST_F(ServiceTest, TopEntryWithoutTextIsRemovedAndTheNextOneCarried) {
  // The input holds the header, then an entry with no text, then a real entry.
  WriteHost(Host(input), Header + "\r\n" + Entry("DO data: set,V,1"));
  CarryAll();
  EXPECT_EQ(Variable("V"), "1");
  EXPECT_EQ(Input(), "");
}

// Refuses every rename, as SMB does for a file another program holds open,
// and every hard link, which SMB does not have.
class NoRenameEnv : public FixedClockEnv {
 public:
  // Returning false makes every take of the input fail, the way it would on SMB.
  bool RenameNoReplace(const std::string&, const std::string&) override {
    return false;
  }
  bool LinkNoReplace(const std::string&, const std::string&) override {
    return false;
  }
};

TEST_F(ServiceTest, EntriesThatCannotBeTakenAreNotCarriedOut) {
  Send("DO data: set,V,1");
  File::QueueDrain drain(File::ResolvePath(setup.input));
  {
    NoRenameEnv env;
    // The current platform is set back before the block ends and env is destroyed, so the platform
    // never points to a dead object.
    Platform::SetCurrent(&env);
    // When the take fails the call reports Stuck and leaves the entry in the input rather than
    // carrying it out.
    EXPECT_EQ(Console::CarryEntries(setup, drain), Console::Step::Stuck);
    Platform::SetCurrent(&clock);
  }
  EXPECT_EQ(Variable("V"), "");
  EXPECT_EQ(Input(), Entry("DO data: set,V,1"));
  // With working renames, one call carries the entry and the next finds nothing, leaving no taken
  // file behind.
  EXPECT_EQ(Console::CarryEntries(setup, drain), Console::Step::Carried);
  EXPECT_EQ(Console::CarryEntries(setup, drain), Console::Step::Idle);
  EXPECT_EQ(Variable("V"), "1");
  EXPECT_FALSE(std::filesystem::exists(Host(Console::TakenFile(setup))));
}

// Kills its own process as the code under test opens `path` to write to it.
class KilledAtEnv : public FixedClockEnv {
 public:
  explicit KilledAtEnv(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<Platform::LockedFile> OpenLocked(const std::string& path,
                                                   bool create) override {
    // SIGKILL cannot be caught, so no cleanup runs; the path is matched by exact string.
    if (path == path_) raise(SIGKILL);
    return FixedClockEnv::OpenLocked(path, create);
  }

 private:
  std::string path_;
};

TEST_F(ServiceTest, EntriesOfAServiceKilledHalfWayAreCarriedOnceAtStart) {
  NodeB("EXISTS!");
  Send("DO data: set,V,1");
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] data: set,W,2");
  Send("DO data: set,X,3");
  // The kill ends only the forked child, so the test process lives on to inspect what was left.
  pid_t service = fork();
  ASSERT_GE(service, 0);
  if (service == 0) {  // killed as it forwards the second entry
    KilledAtEnv env(inputB);
    Platform::SetCurrent(&env);
    File::QueueDrain drain(File::ResolvePath(setup.input));
    Console::CarryEntries(setup, drain);
    // _exit is reached only if the kill did not happen, and then the WIFSIGNALED assertion fails.
    _exit(0);
  }
  int status = 0;
  waitpid(service, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // At the kill, the whole batch was already taken off the input, the first entry was carried out,
  // and the forward had not been written.
  EXPECT_EQ(Input(), "");
  EXPECT_EQ(InputB(), "");
  EXPECT_EQ(Variable("V"), "1");
  // A new value shows whether the first entry gets carried out again, since a repeat would set V
  // back to "1".
  Data::Set(variables, "V", "changed since");

  File::QueueDrain drain(File::ResolvePath(setup.input));  // the next start
  // Only the entries left in the taken file are carried out, and the taken file is then removed.
  Console::CarryTakenEntries(setup, drain);
  EXPECT_EQ(Variable("V"), "changed since") << "carried before the kill";
  EXPECT_EQ(InputB(), Entry("SET SOURCE = NODE-C\r\nDO data: set,W,2"));
  EXPECT_EQ(Variable("X"), "3");
  EXPECT_FALSE(std::filesystem::exists(Host(Console::TakenFile(setup))));
  EXPECT_TRUE(Logged("Carrying out the entries taken off " + input +
                     " before the last stop"));
  // A second call finds no taken file, so NODE-B's input does not grow.
  Console::CarryTakenEntries(setup, drain);  // nothing left to carry
  EXPECT_EQ(InputB(), Entry("SET SOURCE = NODE-C\r\nDO data: set,W,2"));
}

// Records the programs the code under test would start.
class NoProgramsEnv : public FixedClockEnv {
 public:
  // It records the program and reports success, so no real program starts.
  bool StartProgram(const std::string& program, const std::vector<std::string>&,
                    int) override {
    started.push_back(program);
    return true;
  }
  std::vector<std::string> started;
};

TEST_F(ServiceTest, OversizedStatusDatabankStartsNoRepairProgram) {
  // What would bring up the STATUS client's size guard and start the repair.
  Data::Set(status, "Vesker path", "C:\\repair.EXE");
  // A Filler of GuardThreshold bytes makes the STATUS databank oversized, and the reset lets the
  // STATUS client notice it afresh.
  Data::Set(status, "Filler", std::string(STATUS::GuardThreshold, 'x'));
  STATUS::ResetForTesting();
  NoProgramsEnv env;
  Platform::SetCurrent(&env);
  // The setup is read again under NoProgramsEnv, so any program started while reading it is
  // recorded.
  setup = Console::ReadSetup();
  EXPECT_EQ(setup.id, "NODE-A");
  Send("DO Shell: return, data: set,V,1");  // from this computer
  Send("SET SOURCE = NODE-C\r\nDO data: set,W,2");
  CarryAll();
  EXPECT_EQ(Variable("V"), "1");
  EXPECT_EQ(Variable("W"), "2");
  EXPECT_EQ(env.started, std::vector<std::string>{});
}

TEST_F(ServiceTest, NodeFileIsLiveWhileTheServiceRunsAndMarkedAfterwards) {
  const std::string node = "S:\\Nodes\\NODE-A";
  Console::Announce(setup);
  EXPECT_EQ(Data::Query(node, "INTERNAL FLAG"), "EXISTS!");
  EXPECT_EQ(Data::Query(node, "Unreal delete"), "YES");
  EXPECT_EQ(Data::Query(node, "PO Input"), input);
  // This test's input lies on C:, out of the other computers' reach.
  EXPECT_TRUE(
      Logged("The other computers will not send to the input "
             "[C:\\Input.POF]: it lies outside the drive of S:\\Nodes"));
  // Withdraw marks the node file DELETED!, and a later Announce makes it live again.
  Console::Withdraw(setup);
  EXPECT_EQ(Data::Query(node, "INTERNAL FLAG"), "DELETED!");
  Console::Announce(setup);
  EXPECT_EQ(Data::Query(node, "INTERNAL FLAG"), "EXISTS!");
}

// A start after a crash, and every refresh, set the node file's time to now,
// also when its content was right already.
TEST_F(ServiceTest, AStartAfterACrashRefreshesTheNodeFile) {
  const std::string node = root + "/S/Nodes/NODE-A";
  Console::Announce(setup);
  // One hour back; the check allows a minute of slack instead of expecting an exact time.
  const auto old =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (void (*step)(const Console::Setup&) :
       {&Console::Announce, &Console::Refresh}) {
    std::filesystem::last_write_time(node, old);
    step(setup);
    EXPECT_GT(std::filesystem::last_write_time(node),
              old + std::chrono::minutes(59));
  }
}

// A peer that rewrote, marked or removed the node file has it written anew
// by the next refresh.
TEST_F(ServiceTest, RefreshCorrectsARewrittenNodeFile) {
  const std::string node = root + "/S/Nodes/NODE-A";
  Console::Announce(setup);
  for (const std::string& planted :
       {std::string("INTERNAL FLAG=EXISTS!\r\nPO Input=S:\\Other.POF\r\n"),
        "INTERNAL FLAG=DELETED!\r\nPO Input=" + input + "\r\n",
        std::string()}) {
    if (planted.empty())
      std::filesystem::remove(node);
    else
      WriteHost(node, planted);
    // The cache is cleared before Refresh so it reads the planted file, and again afterwards so
    // the Query sees what Refresh wrote.
    Data::ResetCaches();
    Console::Refresh(setup);
    Data::ResetCaches();
    EXPECT_EQ(Data::Query("S:\\Nodes\\NODE-A", "INTERNAL FLAG"), "EXISTS!")
        << planted;
    EXPECT_EQ(Data::Query("S:\\Nodes\\NODE-A", "PO Input"), input) << planted;
  }
  EXPECT_TRUE(
      Logged("The node file S:\\Nodes\\NODE-A no longer announced "
             "computer [NODE-A]; announcing it again"));
}

}  // namespace
}  // namespace Testing
