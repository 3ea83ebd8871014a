// ovk-doctor from the outside: computers A and B of a cluster on the test's
// drive root (A's drive C: at the root, B's under B/, drive S: shared), each
// with its real console service. A runs the doctor; each case breaks one
// piece of the set-up and expects the check that names it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/netfs/network_drive.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace Testing {
namespace {

namespace fs = std::filesystem;

// Runs ovk-doctor as computer A against a two-computer cluster laid out under the test root and
// reads what it finds. SetUp writes each computer's C:\FileLoc and C:\STATUS, and StartServices
// starts one console service per computer and waits until each has announced itself in S:\Nodes.
// Doctor runs the program with --json, putting A's drive mapping under the caller's variables, and
// Parse turns its output into a Diagnosis keyed by check name. Each Breakage entry is applied
// after the services run and before the doctor: it edits files or signals a service, and it may
// wrap the doctor in other commands, with "$ROOT" filled in.
struct Finding {
  std::string status, detail, fix;
};

struct Diagnosis {
  int status = -1;
  std::map<std::string, Finding> checks;
  std::string out, err;
};

// Reads the doctor's --json output; a check that is not there has status "".
Diagnosis Parse(const Outcome& outcome) {
  // The raw output and error text are kept so that every failed expectation can print them.
  Diagnosis diagnosis{outcome.status, {}, outcome.out, outcome.err};
  QJsonParseError error;
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(outcome.out), &error);
  // A parse failure is only an expectation: the document is then empty, no checks are filled in,
  // and each later lookup finds status "".
  EXPECT_EQ(error.error, QJsonParseError::NoError) << outcome.out;
  for (const QJsonValue& value : document.object()["checks"].toArray()) {
    const QJsonObject check = value.toObject();
    // A check name given twice keeps the later entry.
    diagnosis.checks[check["check"].toString().toStdString()] = {
        check["status"].toString().toStdString(),
        check["detail"].toString().toStdString(),
        check["fix"].toString().toStdString()};
  }
  return diagnosis;
}

constexpr double SettleSeconds = 30;

bool EventuallySettled(const std::function<bool()>& condition) {
  return Testing::Eventually(condition, SettleSeconds);
}

// Sets a file's modification time `seconds` into the past.
void Age(const std::string& path, int seconds) {
  // For example, 60 makes a node file look a minute old, which several breakages use to make a
  // node file look stale.
  fs::last_write_time(
      path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// The using-declarations make these TestRoot members public, so that the free helpers SetKey and
// Kill and the Breakage lambdas, which get only a DoctorTest*, can reach them.
class DoctorTest : public TestRoot {
 public:
  using TestRoot::ReadHost;
  using TestRoot::root;
  using TestRoot::WriteHost;

  struct Computer {
    std::string id, home;  // home: host folder of its drive C: and program
  };

  void SetUp() override {
    TestRoot::SetUp();
    // A's home is the root itself, so its C: lies at root/C, next to the shared root/S; B's C:
    // lies at root/B/C.
    a = {"A", root};
    b = {"B", root + "/B"};
    fs::create_directories(root + "/S/Queues");
    fs::create_directories(root + "/S/Nodes");
    for (const Computer& c : {a, b}) Lay(c);
  }

  void Lay(const Computer& c) {
    fs::create_directories(c.home + "/C/Temp");
    fs::create_directories(c.home + "/prog");
    // The exact CRLF lines matter: SetKey in the breakages looks for these strings, and each
    // computer's PO Input names its own queue file S:\Queues\<id>.POF.
    WriteHost(c.home + "/C/FileLoc",
              "Temporary path=C:\\Temp\r\nSTATUS=C:\\STATUS\r\n"
              "Report settings=C:\\Report.cfg\r\n"
              "OVKC PO Input=S:\\Queues\\" +
                  c.id +
                  ".POF\r\n"
                  "OVKC Data variables=C:\\Data.dat\r\n"
                  "OVKC Cluster Nodes=S:\\Nodes\r\n");
    WriteHost(c.home + "/C/STATUS", "Local ID=" + c.id + "\r\nPulse=1000\r\n");
  }

  std::map<std::string, std::string> EnvironmentOf(const Computer& c) {
    // Drive letters map to host folders, separated by ";"; both computers share the same S:.
    return {{"OVK_DRIVES", "C=" + c.home + "/C;S=" + root + "/S"},
            {"OVK_PROGRAM_FOLDER", c.home + "/prog"},
            {"TEMP", c.home + "/C/Temp"}};
  }

  // The computers start one after the other; an ASSERT here returns from this function only, so B
  // is not started when A never announces itself.
  void StartServices() {
    for (const Computer& c : {a, b}) {
      Child::Options options;
      options.variables = EnvironmentOf(c);
      services[c.id] = std::make_unique<Child>(
          std::vector<std::string>{OVK_CONSOLE_PROGRAM}, options);
      // The service's announcement is "EXISTS!" in its node file S:\Nodes\<id>.
      ASSERT_TRUE(EventuallySettled([&] {
        return ReadHost(root + "/S/Nodes/" + c.id).find("EXISTS!") !=
               std::string::npos;
      })) << c.id
          << " never announced itself";
    }
  }

  // Runs the doctor as computer A, behind the command words of `prefix`,
  // waiting `wait` seconds for the round trips: long where all must answer
  // even on a loaded machine, short where some never will.
  Diagnosis Doctor(std::vector<std::string> prefix = {},
                   std::map<std::string, std::string> variables = {},
                   const std::string& wait = "3") {
    // emplace never overwrites, so the caller's variables win: SharedFolderNotMounted's OVK_DRIVES
    // replaces A's own.
    for (const auto& [name, value] : EnvironmentOf(a))
      variables.emplace(name, value);
    // The prefix words run first and the doctor's words follow them, e.g. after InNamespace's
    // shell, which gets them as "$@".
    prefix.insert(prefix.end(), {OVK_DOCTOR_PROGRAM, "--json", "--wait", wait});
    return Parse(RunProgram(prefix, root + "/doctor", variables, 60));
  }

  Computer a, b;
  // Kept for the whole test; Kill looks a service up here by its ID.
  std::map<std::string, std::unique_ptr<Child>> services;
};

TEST_F(DoctorTest, AHealthyClusterIsOkThroughout) {
  StartServices();
  // A wait of 30 s, since here every round trip must be answered.
  Diagnosis diagnosis = Doctor({}, {}, "30");
  EXPECT_EQ(diagnosis.status, 0) << diagnosis.out << diagnosis.err;
  for (const auto& [check, finding] : diagnosis.checks)
    EXPECT_EQ(finding.status, "OK") << check << ": " << finding.detail;
  // Each named check must be reported; the map holds any name at most once, so a count of 1 means
  // present.
  for (const char* check :
       {"drive C:", "drive S:", "C:\\FileLoc", "FileLoc OVKC PO Input",
        "local ID", "pulse", "STATUS databank", "shared drive",
        "free space S:", "clock", "console service", "input queue", "unique ID",
        "computer A (this one)", "computer B"})
    EXPECT_EQ(diagnosis.checks.count(check), 1u) << check << diagnosis.out;
  // The round trip to B came back.
  EXPECT_NE(diagnosis.checks["computer B"].detail.find("answered in"),
            std::string::npos);
  // The answers of the round trips are taken away again.
  EXPECT_EQ(ReadHost(root + "/C/Data.dat").find("OVK doctor"),
            std::string::npos);

  // With everything OK, --quiet prints nothing and exits with 0.
  const Outcome quiet =
      RunProgram({OVK_DOCTOR_PROGRAM, "--quiet", "--wait", "30"},
                 root + "/quiet", EnvironmentOf(a), 60);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  const Outcome text = RunProgram({OVK_DOCTOR_PROGRAM, "--wait", "30"},
                                  root + "/text", EnvironmentOf(a), 60);
  // In text form a line starts with the status in six columns, then the check's name.
  EXPECT_NE(text.out.find("\nOK    computer B "), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(" WARN, 0 FAIL\n"), std::string::npos) << text.out;
}

TEST_F(DoctorTest, QuietTextNamesOnlyWhatIsNotOkWithItsFix) {
  StartServices();
  // Without "Local ID" the "local ID" check fails, so the exit status is 1.
  WriteHost(root + "/C/STATUS", "Pulse=1000\r\n");
  const Outcome quiet = RunProgram({OVK_DOCTOR_PROGRAM, "--quiet"},
                                   root + "/quiet", EnvironmentOf(a), 60);
  EXPECT_EQ(quiet.status, 1);
  // Thirty characters: "FAIL" padded to six columns and "local ID" padded to 24.
  EXPECT_EQ(quiet.out.substr(0, 30), "FAIL  local ID                ")
      << quiet.out;
  // The fix follows on its own line, indented six spaces under the status column.
  EXPECT_NE(quiet.out.find("\n      fix: ovk-db set 'C:\\STATUS' 'Local ID' "),
            std::string::npos)
      << quiet.out;
  // --quiet leaves out every OK line.
  EXPECT_EQ(quiet.out.find("OK "), std::string::npos) << quiet.out;
  // A wait of zero seconds gives exit status 2, apart from the 0 and 1 of a finished check.
  EXPECT_EQ(RunProgram({OVK_DOCTOR_PROGRAM, "--wait", "0"}, root + "/wrong",
                       EnvironmentOf(a))
                .status,
            2);
}

// The demo cluster as scripts/demo-cluster.sh lays it out and starts it,
// without a window: every computer's doctor finds everything OK.
TEST_F(DoctorTest, TheDemoClusterIsOkOnEveryComputer) {
  const std::string home = root + "/demo";
  Child::Options options;
  options.variables = {{"OVK_DEMO_HOME", home},
                       {"OVK_BUILD", OVK_BUILD_FOLDER}};
  options.out = root + "/demo.out";
  options.err = root + "/demo.err";
  // Started as the window test's demo is, but without a window, so nothing ends the script but
  // SIGTERM.
  Child script({OVK_DEMO_SCRIPT, "--fresh", "--no-window"}, options);
  // SIGTERM lets the script stop the services it started, also when an
  // expectation below fails.
  struct Stopper {
    Child& script;
    ~Stopper() {
      kill(script.pid(), SIGTERM);
      script.Wait(60);
    }
  } stopper{script};
  // Either the script's line or its end stops the wait; the next assertion tells the two apart.
  ASSERT_TRUE(EventuallySettled([&] {
    return ReadHost(root + "/demo.out").find("The demo cluster runs") !=
               std::string::npos ||
           !script.Running();
  }));
  ASSERT_TRUE(script.Running()) << ReadHost(root + "/demo.err");
  for (const char* id : {"Win_Tavel", "Win_Brisko", "Win_Mardel"}) {
    const std::string computer = home + "/" + id;
    // Each computer's doctor sees its own C: and program folder and the demo's shared S:.
    Diagnosis diagnosis = Parse(RunProgram(
        {OVK_DOCTOR_PROGRAM, "--json", "--wait", "30"}, root + "/" + id,
        {{"OVK_DRIVES", "C=" + computer + "/C;S=" + home + "/S"},
         {"OVK_PROGRAM_FOLDER", computer + "/program"}},
        60));
    EXPECT_EQ(diagnosis.status, 0) << id << "\n" << diagnosis.out;
    for (const auto& [check, finding] : diagnosis.checks)
      EXPECT_EQ(finding.status, "OK")
          << id << ": " << check << ": " << finding.detail;
    // Every computer must have answered every doctor; the own computer's check carries " (this
    // one)", and a missing check gives an empty detail, which fails the find.
    for (const char* other : {"Win_Tavel", "Win_Brisko", "Win_Mardel"})
      EXPECT_NE(diagnosis
                    .checks[std::string("computer ") + other +
                            (other == std::string(id) ? " (this one)" : "")]
                    .detail.find("answered in"),
                std::string::npos)
          << id << " -> " << other << "\n"
          << diagnosis.out;
  }
}

// One broken piece: how the case breaks it, and what the doctor must say.
struct Breakage {
  const char* name;
  std::function<void(DoctorTest*)> breakIt;
  const char* check;
  const char* status;
  // Detail and fix are matched as substrings, so only a telling part need be given.
  const char* detail;                    // a part of the detail
  const char* fix;                       // a part of the fix line
  // Both prefix and variables may contain "$ROOT", filled in by the test.
  std::vector<std::string> prefix = {};  // command words before the doctor
  std::map<std::string, std::string> variables = {};
};

// Lets gtest name a failing case by its name instead of printing the struct's bytes.
void PrintTo(const Breakage& breakage, std::ostream* out) {
  *out << breakage.name;
}

class DoctorBreakageTest : public DoctorTest,
                           public ::testing::WithParamInterface<Breakage> {};

// The text with every "$ROOT" replaced by the test's drive root.
std::string Expanded(std::string text, const std::string& root) {
  // Each "$ROOT" (five characters) is replaced in turn; e.g. "C=$ROOT/C" with root /tmp/r becomes
  // "C=/tmp/r/C".
  for (size_t at; (at = text.find("$ROOT")) != std::string::npos;)
    text.replace(at, 5, root);
  return text;
}

TEST_P(DoctorBreakageTest, NamesTheBrokenPieceAndItsFix) {
  const Breakage& c = GetParam();
  StartServices();
  // The breakage needs running services: several kill, freeze or age what StartServices made.
  c.breakIt(this);
  std::vector<std::string> prefix;
  for (const std::string& word : c.prefix)
    prefix.push_back(Expanded(word, root));
  std::map<std::string, std::string> variables;
  for (const auto& [name, value] : c.variables)
    variables[name] = Expanded(value, root);
  Diagnosis diagnosis = Doctor(prefix, variables);
  // When the wrapping program cannot run here (no faketime, unshare refused), the doctor produces
  // no JSON at all, and the case is skipped instead of failed.
  if (diagnosis.checks.empty() && !prefix.empty())
    GTEST_SKIP() << "cannot run the doctor under " << c.prefix[0] << ": "
                 << diagnosis.err;
  // A check missing from the output reads as an empty Finding, so the comparisons below fail with
  // the output printed.
  const Finding& finding = diagnosis.checks[c.check];
  EXPECT_EQ(finding.status, c.status) << diagnosis.out;
  EXPECT_NE(finding.detail.find(c.detail), std::string::npos) << diagnosis.out;
  EXPECT_NE(finding.fix.find(c.fix), std::string::npos) << diagnosis.out;
  // Only a FAIL sets exit status 1; a WARN still exits with 0.
  EXPECT_EQ(diagnosis.status, std::string(c.status) == "FAIL" ? 1 : 0)
      << diagnosis.out;
}

// Replaces only the first occurrence, and an empty `to` deletes it; a missing `from` ends this
// helper alone.
void SetKey(DoctorTest* t, const std::string& file, const std::string& from,
            const std::string& to) {
  std::string content = t->ReadHost(t->root + file);
  const size_t at = content.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  content.replace(at, from.size(), to);
  t->WriteHost(t->root + file, content);
}

void Kill(DoctorTest* t, const std::string& id, int signal) {
  kill(t->services[id]->pid(), signal);
  // After SIGKILL the child is reaped, so the process is surely gone before the doctor looks;
  // SIGSTOP leaves it frozen, still a running process whose node file is no longer refreshed.
  if (signal == SIGKILL) t->services[id]->Wait(30);
}

// A shell that runs the doctor in a mount namespace of its own where
// `mounting` has been done: a read-only or a small folder for this process
// only, with no change to the machine.
std::vector<std::string> InNamespace(const std::string& mounting) {
  // unshare -r maps this user to root inside and -m gives a mount namespace of its own; the
  // trailing "sh" becomes $0, so the doctor's words appended by Doctor are "$@" for exec.
  return {"unshare", "-rm", "sh", "-c", mounting + " && exec \"$@\"", "sh"};
}

const Breakage Breakages[] = {
    {"MissingKey",
     [](DoctorTest* t) {
       // Removes the whole line, its CRLF included.
       SetKey(t, "/C/FileLoc", "OVKC PO Input=S:\\Queues\\A.POF\r\n", "");
     },
     "FileLoc OVKC PO Input", "FAIL", "missing from C:\\FileLoc",
     "ovk-db set 'C:\\FileLoc' 'OVKC PO Input' 'S:\\Queues\\A.POF'"},
    {"UnmappedDrive",
     [](DoctorTest* t) {
       // T: is not among the drives OVK_DRIVES maps.
       SetKey(t, "/C/FileLoc", "Temporary path=C:\\Temp",
              "Temporary path=T:\\Temp");
     },
     "drive T:", "FAIL", "not mapped", "add T=/host/folder to OVK_DRIVES"},
    {"SharedFolderNotMounted",
     [](DoctorTest*) {},
     "drive S:",
     "FAIL",
     "which is no folder",
     "mount the shared folder at",
     {},
     {{"OVK_DRIVES", "C=$ROOT/C;S=$ROOT/gone"}}},
    {"ReadOnlyTemporaryFolder", [](DoctorTest*) {}, "FileLoc Temporary path",
     "FAIL", "which this user cannot write", "give this user write access",
     InNamespace("mount --bind -o ro $ROOT/C/Temp $ROOT/C/Temp")},
    {"NearlyFullDrive", [](DoctorTest*) {}, "free space C:", "FAIL", "MiB free",
     "make room on",
     InNamespace("t=$(mktemp -d) && cp -a $ROOT/C/. $t && "
                 "mount -t tmpfs -o size=256k none $ROOT/C && "
                 "cp -a $t/. $ROOT/C")},
    {"DeadOwnService", [](DoctorTest* t) { Kill(t, "A", SIGKILL); },
     "console service", "FAIL",
     "which does not run: the service ended without withdrawing it",
     "systemctl --user restart ovk-console"},
    {"HungOwnService",
     [](DoctorTest* t) {
       Kill(t, "A", SIGSTOP);
       // Frozen and with a node file a minute old, the service still exists but no longer
       // refreshes its node file.
       Age(t->root + "/S/Nodes/A", 60);
     },
     "console service", "FAIL", "runs but hangs", "kill "},
    {"StaleNodeFileNamingNoProcess",
     [](DoctorTest* t) {
       Kill(t, "A", SIGKILL);
       t->WriteHost(t->root + "/S/Nodes/A",
                    "INTERNAL FLAG=EXISTS!\r\nPO Input=S:\\Queues\\A.POF\r\n");
       // Killed, then given a minute-old node file holding only the flag and the input, none of
       // the other keys the service wrote.
       Age(t->root + "/S/Nodes/A", 60);
     },
     "console service", "FAIL", "the service has died or hangs",
     "systemctl --user restart ovk-console"},
    {"IdUsedOnAnotherHost",
     [](DoctorTest* t) {
       // E.g. "Host=box" becomes "Host=elsewhere\r\nFormer host=box", so the first Host key names
       // another machine.
       SetKey(t, "/S/Nodes/A", "Host=", "Host=elsewhere\r\nFormer host=");
     },
     "unique ID", "FAIL", "was written on the host elsewhere",
     "another \"Local ID\""},
    {"DeadComputerWithStaleNodeFile",
     [](DoctorTest* t) {
       Kill(t, "B", SIGKILL);
       // Doctor's default wait of 3 s is what the expected detail quotes.
       Age(t->root + "/S/Nodes/B", 60);
     },
     "computer B", "FAIL", "did not answer within 3 s",
     "on B: systemctl --user restart ovk-console"},
    {"HungComputer", [](DoctorTest* t) { Kill(t, "B", SIGSTOP); }, "computer B",
     "FAIL", "did not answer within 3 s", "on B:"},
    {"QueueNotDrained",
     [](DoctorTest* t) {
       // Frozen first, so the entry written next stays in A's queue.
       Kill(t, "A", SIGSTOP);
       t->WriteHost(t->root + "/S/Queues/A.POF",
                    "--- Entry\r\nSET SOURCE = A\r\nDO data: set,X, y\r\n");
     },
     "input queue", "FAIL", "does not drain its queue",
     "systemctl --user restart ovk-console"},
    {"DuplicateIdInAnotherCase",
     [](DoctorTest* t) {
       // Differs from A's ID only in case.
       t->WriteHost(t->root + "/S/Nodes/a",
                    "INTERNAL FLAG=EXISTS!\r\nPO Input=S:\\Queues\\a.POF\r\n");
     },
     "unique ID", "FAIL", "IDs match regardless of case",
     "another \"Local ID\""},
    {"IdTakenByAnotherComputer",
     [](DoctorTest* t) {
       // A's node file then names another computer's queue for the ID A.
       SetKey(t, "/S/Nodes/A", "PO Input=S:\\Queues\\A.POF",
              "PO Input=S:\\Queues\\Elsewhere.POF");
     },
     "unique ID", "FAIL", "another computer uses the ID A",
     "another \"Local ID\""},
    {"InputSharedWithAnotherComputer",
     [](DoctorTest* t) {
       // Another node file names A's queue as its input.
       t->WriteHost(t->root + "/S/Nodes/Z",
                    "INTERNAL FLAG=EXISTS!\r\nPO Input=S:\\Queues\\A.POF\r\n");
     },
     "unique ID", "FAIL", "computer Z names this computer's input",
     "an input file of its own"},
    {"StatusDatabankOverTheGuard",
     [](DoctorTest* t) {
       // 31000 padding characters alone exceed the 30720 guard; this is a WARN, so the exit status
       // stays 0.
       t->WriteHost(t->root + "/C/STATUS",
                    "Local ID=A\r\nPulse=1000\r\nPadding=" +
                        std::string(31000, 'x') + "\r\n");
     },
     "STATUS databank", "WARN", "over the size guard of 30720",
     "ovk-status-repair"},
    {"NoLocalId",
     [](DoctorTest* t) {
       t->WriteHost(t->root + "/C/STATUS", "Pulse=1000\r\n");
     },
     "local ID", "FAIL", "\"Local ID\" is not set",
     "ovk-db set 'C:\\STATUS' 'Local ID'"},
    {"ClockFarBehind",
     [](DoctorTest*) {},
     "clock",
     "FAIL",
     "s behind the shared drive's: the liveness",
     "synchronise this computer's clock",
     {"faketime", "-f", "-90s"},
     {{"FAKETIME_DONT_FAKE_MONOTONIC", "1"}, {"NO_FAKE_STAT", "1"}}},
    {"ClockSlightlyAhead",
     [](DoctorTest*) {},
     "clock",
     "WARN",
     "s ahead of the shared drive's",
     "synchronise this computer's clock",
     {"faketime", "-f", "+10s"},
     {{"FAKETIME_DONT_FAKE_MONOTONIC", "1"}, {"NO_FAKE_STAT", "1"}}},
};

// On a network drive (sshfs, through a private server of this machine) locks
// do not cross computers: the doctor warns until the temporary folder, whose
// swap files lock the rewrites across computers, lies on that drive too.
TEST_F(DoctorTest, ANetworkDriveWantsTheTemporaryFolderOnIt) {
  NetworkDrive::Fault fault;
  std::string why;
  // Returns nothing when the drive cannot be had, with the reason in why and its kind in fault.
  auto drive = NetworkDrive::Start("sftp", root + "/drive", &fault, &why);
  // Only a machine that cannot mount such a drive skips; any other failure fails.
  if (!drive && fault == NetworkDrive::Fault::Unavailable) GTEST_SKIP() << why;
  ASSERT_TRUE(drive) << why;
  for (const char* folder : {"/Nodes", "/Queues", "/Temp"})
    fs::create_directories(drive->a + folder);
  // Only S: moves onto the drive; C:, and with it C:\Temp, stays on the local root, which gives
  // the warning.
  const std::map<std::string, std::string> onDrive = {
      {"OVK_DRIVES", "C=" + root + "/C;S=" + drive->a}};
  Diagnosis diagnosis = Doctor({}, onDrive);
  const Finding& local = diagnosis.checks["shared drive"];
  EXPECT_EQ(local.status, "WARN") << diagnosis.out;
  EXPECT_NE(local.detail.find("fuse.sshfs"), std::string::npos) << local.detail;
  EXPECT_NE(local.fix.find("'Temporary path' 'S:\\Temp'"), std::string::npos)
      << local.fix;

  // The temporary folder now lies on S:, the network drive, so the same check is OK.
  SetKey(this, "/C/FileLoc", "Temporary path=C:\\Temp",
         "Temporary path=S:\\Temp");
  diagnosis = Doctor({}, onDrive);
  EXPECT_EQ(diagnosis.checks["shared drive"].status, "OK") << diagnosis.out;
}

INSTANTIATE_TEST_SUITE_P(Each, DoctorBreakageTest,
                         ::testing::ValuesIn(Breakages),
                         [](const ::testing::TestParamInfo<Breakage>& info) {
                           // Each case is named after its Breakage, e.g.
                           // Each/DoctorBreakageTest.NamesTheBrokenPieceAndItsFix/MissingKey.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Testing
