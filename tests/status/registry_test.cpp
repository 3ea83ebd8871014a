/*
 * Tests how applications register in the STATUS databank, read back their entries and get started.
 * A ScriptedEnv stands in for the clock and for starting programs, so dates come from its fixed
 * time and a started program is only recorded; the last test runs a real one. The fixture points
 * STATUS at C:\STATUS and rotates the log, so each test sees only its own records.
 */
#include "tests/status/status_fixture.h"

namespace Testing {
namespace {

class RegistryTest : public StatusTest {
 protected:
  // The base SetUp comes first because it makes a fresh root and resets the modules. The scripted
  // env is then installed before the databank is located.
  void SetUp() override {
    StatusTest::SetUp();
    Platform::SetCurrent(&env);
    UseStatusAt();
    STATUS::LocateStatusDatabank();
    STATUS::RotateStatusLog(false);
  }
  void WriteStatus(const std::string& content) {
    WriteHost(Host("C:\\STATUS"), content);
  }
  std::string Stored(const std::string& key) {
    return Data::Query("C:\\STATUS", key);
  }
  ScriptedEnv env;
};

// The databank does not exist beforehand. Afterwards the log holds exactly one registration
// record, so no retry was needed.
TEST_F(RegistryTest, RegisteringCreatesTheDatabankInOneAttempt) {
  ASSERT_FALSE(std::filesystem::exists(Host("C:\\STATUS")));
  STATUS::RegisterApplication("Report");
  // This very executable, though OVK_PROGRAM_FOLDER puts the program's files
  // into another folder.
  const std::filesystem::path executable =
      std::filesystem::read_symlink("/proc/self/exe");
  // The program folder differs from the executable's folder, so the registered path must come from
  // the executable itself: its system form with ".EXE" appended.
  ASSERT_NE(Host(Program()), executable.parent_path().string());
  const std::string path = Platform::SystemPath(executable.string()) + ".EXE";
  EXPECT_EQ(Stored("Report running"), "Yes");
  // Date and time are the ScriptedEnv's fixed clock, 2003-12-31 14:03:27.
  EXPECT_EQ(Stored("Report last login date"), "12-31-2003");
  EXPECT_EQ(Stored("Report last login time"), "14:03:27");
  EXPECT_EQ(Stored("Report path"), path);
  EXPECT_EQ(LogTexts(),
            std::vector<std::string>{"Registered application [Report] at [" +
                                     path + "]"});
  // Another application that starts "Report" starts this program.
  STATUS::RunApplication("Report", 1);
  // The started program maps back to the executable without the ".EXE" suffix.
  ASSERT_EQ(env.started.size(), 1u);
  EXPECT_EQ(Host(env.started[0].program), executable.string());
}

// With a folder at the databank's path, no registration ever reads back. Each of the 30 attempts
// logs a retry, then one give-up record follows. The pauses go through the env's Sleep, so elapsed
// grows without real waiting.
TEST_F(RegistryTest, RegistrationThatNeverReadsBackGivesUp) {
  std::filesystem::create_directories(Host("C:\\Folder"));
  UseStatusAt("C:\\Folder");
  STATUS::LocateStatusDatabank();
  STATUS::RotateStatusLog(false);
  STATUS::RegisterApplication("Report");
  std::vector<std::string> texts = LogTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Registration was unsuccesfull []. Retrying..."),
            30);
  EXPECT_EQ(texts.back(),
            "Registration of [Report] given up after 30 attempts");
  EXPECT_GT(env.elapsed, 0) << "attempts are paused";
}

// Information is stored under "<application> <name>", the same keys registration uses, so "path"
// information replaces the run path. Unknown information reads as "".
TEST_F(RegistryTest, InformationSharesTheKeySpaceOfTheRegistration) {
  STATUS::RegisterApplication("Report");
  STATUS::RegisterInformation("Report", "ID",
                              "OVK Report exchange utility v105");
  STATUS::RegisterInformation("Report", "path", "C:\\Other\\Report.EXE");
  EXPECT_EQ(STATUS::GetInformation("Report", "ID"),
            "OVK Report exchange utility v105");
  EXPECT_EQ(STATUS::GetRunPath("Report"), "C:\\Other\\Report.EXE");
  EXPECT_EQ(STATUS::GetInformation("Report", "Author"), "");
  EXPECT_TRUE(
      Logged("Registered additional information (ID) for [Report]: "
             "[OVK Report exchange utility v105]"));
  EXPECT_TRUE(
      Logged("Retrieved additional information (Author) for [Report]: "
             "[]"));
}

// Unregistering sets the running entry to "No" but keeps path, date and time, so the application
// still counts as installed.
TEST_F(RegistryTest, UnregisteredStaysInstalled) {
  STATUS::RegisterApplication("Report");
  STATUS::UnregisterApplication("Report");
  EXPECT_EQ(Stored("Report running"), "No");
  EXPECT_FALSE(STATUS::IsRunning("Report"));
  EXPECT_TRUE(STATUS::IsInstalled("Report"));
  EXPECT_EQ(STATUS::GetRunDate("Report"), "12-31-2003");
  EXPECT_EQ(STATUS::GetRunTime("Report"), "14:03:27");
  EXPECT_TRUE(Logged("Unregistered application [Report]"));
  EXPECT_TRUE(Logged("Determined if [Report] is running as [False]"));
  EXPECT_TRUE(Logged("Determined if [Report] is installed as [True]"));
  EXPECT_TRUE(
      Logged("Application [Report]'s run date determined to be "
             "[12-31-2003]"));
  EXPECT_TRUE(
      Logged("Application [Report]'s run time determined to be [14:03:27]"));
}

TEST_F(RegistryTest, OnlyYesCountsAsRunning) {
  struct Case {
    const char* line;
    bool running;
  };
  // Key and value compare without regard to case or surrounding spaces. A tab stays part of the
  // value, and only "yes" counts.
  const Case cases[] = {
      {"App running=yes", true},    {"App running= YES ", true},
      {"APP RUNNING=Yes", true},    {"App running=Y", false},
      {"App running=True", false},  {"App running=1", false},
      {"App running=\tYES", false}, {"App running=No", false},
      {"Other=Yes", false},
  };
  for (const Case& c : cases) {
    WriteStatus(std::string(c.line) + "\r\n");
    EXPECT_EQ(STATUS::IsRunning("App"), c.running) << c.line;
  }
}

TEST_F(RegistryTest, ABlankPathIsNotInstalled) {
  // An absent, empty or all-space path means not installed, and each of them reads back as "".
  for (const char* content : {"", "App path=\r\n", "App path=   \r\n"}) {
    WriteStatus(content);
    EXPECT_FALSE(STATUS::IsInstalled("App")) << content;
    EXPECT_EQ(STATUS::GetRunPath("App"), "");
  }
  EXPECT_TRUE(Logged("Application [App]'s run path determined to be []"));
}

// Installation is checked first, and the call stops when the application is absent. An application
// already running is not started again.
TEST_F(RegistryTest, EnsureRunningStartsNothingWhenNotInstalledOrRunning) {
  STATUS::EnsureRunning("Tool", 6);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "Supposed to make sure [Tool] is running...",
                            "Determined if [Tool] is installed as [False]",
                            " App not installed"}));
  WriteStatus("Tool path=C:\\tool.EXE\r\nTool running=Yes\r\n");
  STATUS::RotateStatusLog(false);
  STATUS::EnsureRunning("Tool", 6);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "Supposed to make sure [Tool] is running...",
                            "Determined if [Tool] is installed as [True]",
                            "Determined if [Tool] is running as [True]",
                            " App now running!"}));
  EXPECT_TRUE(env.started.empty());
}

TEST_F(RegistryTest, RunApplicationLogsEvenWhenNothingStarts) {
  WriteStatus("Tool path=\"C:\\My Tools\\tool.EXE\" -q \"a b\"\r\n");
  STATUS::RunApplication("Tool", 6);
  STATUS::RunApplication("Missing", 2);
  // Quotes are removed, ".EXE" is dropped from the program, and a quoted argument stays one
  // argument. An application with no path is logged but starts nothing.
  ASSERT_EQ(env.started.size(), 1u);
  EXPECT_EQ(env.started[0].program, "C:\\My Tools\\tool");
  EXPECT_EQ(env.started[0].arguments, (std::vector<std::string>{"-q", "a b"}));
  EXPECT_EQ(env.started[0].windowStyle, 6);
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{
                "Running application [Tool] (path is [\"C:\\My "
                "Tools\\tool.EXE\" -q \"a b\"]) in state [6]",
                "Running application [Missing] (path is []) in state [2]"}));
}

TEST_F(RegistryTest, EnsureRunningWaitsForTheRunningEntryWithinItsBound) {
  struct Case {
    const char* name;
    double registersAt;  // < 0: never
    bool running;
    double elapsedAtLeast, elapsedAtMost;
  };
  const Case cases[] = {
      {"registers after 2 seconds", 2, true, 2, 3.5},
      {"never registers", -1, false, 4, 5.5},
  };
  // The wait bound comes from this variable; StatusTest's TearDown unsets it.
  setenv("OVK_STATUS_WAIT_SECONDS", "4", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The object is assigned in place, so the one Platform::SetCurrent points at stays the same
    // while started and elapsed start again from zero.
    env = ScriptedEnv{};
    WriteStatus("Tool path=C:\\tool.EXE\r\nTool running=No\r\n");
    // The scripted write runs from ScriptedEnv::Sleep once 2 seconds have been slept. In the other
    // case nothing sets running, so the wait ends at the 4-second bound.
    if (c.registersAt >= 0)
      env.At(c.registersAt, [&] {
        WriteStatus("Tool path=C:\\tool.EXE\r\nTool running=Yes\r\n");
      });
    int eventPasses = 0;
    Platform::SetProcessEventsHook([&] { ++eventPasses; });
    STATUS::RotateStatusLog(false);
    STATUS::EnsureRunning("Tool", 6);
    EXPECT_EQ(env.started.size(), 1u);
    EXPECT_GE(env.elapsed, c.elapsedAtLeast);
    EXPECT_LE(env.elapsed, c.elapsedAtMost);
    EXPECT_GT(eventPasses, 0);
    std::vector<std::string> texts = LogTexts();
    EXPECT_EQ(texts[2], "Determined if [Tool] is running as [False]");
    EXPECT_EQ(texts[3], " App found not to be running");
    EXPECT_EQ(texts[6], " App not yet running, waiting...");
    EXPECT_EQ(texts.back(), c.running ? " App now running!"
                                      : " Gave up waiting for [Tool] after 4 "
                                        "seconds");
  }
}

// A real program sets the running entry: ovk-db, started through sh so that
// it comes only after a second.
TEST_F(RegistryTest, EnsureRunningReturnsOnceAStartedProgramRegisters) {
  // The real Env runs the program, and the wait uses real time.
  Platform::SetCurrent(nullptr);
  int eventPasses = 0;
  Platform::SetProcessEventsHook([&] { ++eventPasses; });
  // sh sleeps one second, then becomes ovk-db (OVK_DB_PROGRAM) and sets "Tool running" to Yes. So
  // the first check finds the tool not running, and the wait must see the change.
  const std::string command = std::string("sleep 1; exec '") + OVK_DB_PROGRAM +
                              "' set 'C:\\STATUS' 'Tool running' Yes";
  WriteStatus("Tool path=Z:\\bin\\sh.EXE -c \"" + command + "\"\r\n");
  STATUS::EnsureRunning("Tool", 6);
  EXPECT_TRUE(Logged(" App not yet running, waiting..."));
  EXPECT_EQ(LogTexts().back(), " App now running!");
  EXPECT_EQ(Stored("Tool running"), "Yes");
  EXPECT_GT(eventPasses, 0);
}

}  // namespace
}  // namespace Testing
