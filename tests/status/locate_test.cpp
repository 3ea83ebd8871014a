/*
 * Tests how the STATUS subsystem finds its databank and how it guards against one that is too
 * large. Each test runs against a ScriptedEnv, whose clock and program starts are scripted, while
 * hooks set in SetUp capture message boxes and event processing. A test writes the STATUS databank
 * at a chosen size and calls LocateStatusDatabank. It then checks the boxes shown, the programs
 * started, the elapsed scripted time and the lines of the STATUS log. RotateStatusLog(false) comes
 * before each locate whose log is read; the test that skips it finds no log at all.
 */
#include "status/status.h"
#include "tests/status/status_fixture.h"

namespace Testing {
namespace {

// A fixture that points the store at a scripted environment and records every message box and
// event pass, so a test can see what the guard showed and whether its wait processed events.
class LocateTest : public StatusTest {
 protected:
  void SetUp() override {
    StatusTest::SetUp();
    // Makes the scripted environment current, so the code under test uses its clock, its program
    // starts and its file checks.
    Platform::SetCurrent(&env);
    UseStatusAt();
    // Each box is recorded and answered with 1, so the code under test goes on without a user.
    Platform::SetMessageBoxHook(
        [this](const std::string& text, const std::string& title, int style) {
          boxes.push_back({text, title, style});
          return 1;
        });
    Platform::SetProcessEventsHook([this] { ++eventPasses; });
  }
  void WriteStatus(const std::string& content) {
    WriteHost(Host("C:\\STATUS"), content);
  }
  long long StatusLength() {
    return static_cast<long long>(
        std::filesystem::file_size(Host("C:\\STATUS")));
  }
  // The guarded wait's "Vesker" entries with filler up to `size` bytes.
  void WriteGuarded(const std::string& running, size_t size) {
    // DatabankOfSize pads the three entries up to `size` bytes. The "Vesker running" entry is the
    // one the guard's wait reads.
    WriteStatus(
        DatabankOfSize("Local ID=A\r\nVesker path=C:\\repair.EXE\r\n"
                       "Vesker running=" +
                           running + "\r\n",
                       size));
  }

  struct Box {
    std::string text, title;
    int style;
  };
  // Tests reassign this with a fresh ScriptedEnv to clear its clock and its started programs
  // between cases.
  ScriptedEnv env;
  std::vector<Box> boxes;
  int eventPasses = 0;
};

TEST_F(LocateTest, WithoutEntryUsesAndRecordsTheDefault) {
  Data::RemoveEntry(Data::LocationDatabank, "STATUS");
  STATUS::LocateStatusDatabank();
  const std::string expected = Data::TempFolder() + "\\STATUS";
  EXPECT_EQ(STATUS::StatusDatabankPath(), expected);
  // Clears what the store holds in memory, so the query below finds the default recorded in the
  // location databank and not a cached value.
  Data::ResetForTesting();
  EXPECT_EQ(Data::Query(Data::LocationDatabank, "STATUS"), expected);
}

TEST_F(LocateTest, AnyOperationLocatesFirstAndTheLocationEntryWins) {
  UseStatusAt("S:\\shared\\STATUS");
  EXPECT_EQ(STATUS::StatusDatabankPath(), "");
  STATUS::IsRunning("Report");
  EXPECT_EQ(STATUS::StatusDatabankPath(), "S:\\shared\\STATUS");
}

// The size is 27: "Vesker path=" has 12 bytes, "C:\repair.EXE" has 13 and CR LF adds 2.
TEST_F(LocateTest, LogsAShortDatabankInOrder) {
  WriteStatus("Vesker path=C:\\repair.EXE\r\n");
  STATUS::RotateStatusLog(false);
  STATUS::LocateStatusDatabank();
  EXPECT_EQ(
      StatusLog(),
      "12-31-2003 14:03:27.25| Located STATUS databank in [C:\\STATUS]\r\n"
      "12-31-2003 14:03:27.25| Determined if [Vesker] is installed as "
      "[True]\r\n"
      "12-31-2003 14:03:27.25| Databank size [27]\r\n"
      "12-31-2003 14:03:27.25| \r\n");
}

TEST_F(LocateTest, WritesNothingWhileLoggingIsOff) {
  WriteStatus("Vesker path=C:\\repair.EXE\r\n");
  STATUS::LocateStatusDatabank();
  EXPECT_FALSE(std::filesystem::exists(Host(Program() + "\\STATUS.log")));
}

TEST_F(LocateTest, ARelativeNameIsMeasuredInTheProgramFolder) {
  // The store reads a relative databank name in the program folder; the
  // guard measures that file, not one in the current folder.
  UseStatusAt("STATUS");
  WriteHost(Host(Program() + "\\STATUS"), "Vesker path=C:\\repair.EXE\r\n");
  STATUS::RotateStatusLog(false);
  STATUS::LocateStatusDatabank();
  EXPECT_TRUE(Logged("Databank size [27]"));
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(env.started.empty());
}

TEST_F(LocateTest, WithoutTheRepairProgramAnySizePasses) {
  // The first head has no path entry and the second has a path of blanks. With neither is the
  // repair program installed, so 60000 bytes pass without a box, a start or a size line.
  for (const char* head : {"Local ID=A\r\n", "Vesker path=   \r\n"}) {
    SCOPED_TRACE(head);
    WriteStatus(DatabankOfSize(head, 60000));
    STATUS::RotateStatusLog(false);
    STATUS::LocateStatusDatabank();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(env.started.empty());
    for (const std::string& text : LogTexts())
      EXPECT_EQ(text.find("Databank size ["), std::string::npos);
  }
}

// 30720 bytes passes, while 30721 brings the warning box, the program start and the wait.
TEST_F(LocateTest, GuardsOnlyAbove30720Bytes) {
  // The repair program, once started, marks itself running, shrinks the
  // databank two seconds later and marks itself done.
  env.onStart = [&] {
    Data::Set("C:\\STATUS", "Vesker running", "Yes");
    env.At(env.elapsed + 2, [&] { WriteGuarded("No", 1000); });
  };
  STATUS::RotateStatusLog(false);
  WriteGuarded("No", 30720);
  STATUS::LocateStatusDatabank();
  EXPECT_TRUE(Logged("Databank size [30720]"));
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(env.started.empty());

  WriteGuarded("No", 30721);
  STATUS::RotateStatusLog(false);
  STATUS::LocateStatusDatabank();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "OVK STATUS subsystem");
  EXPECT_EQ(boxes[0].style, 48);  // exclamation icon, OK only
  EXPECT_EQ(boxes[0].text,
            "The STATUS databank size has been determined to be too big "
            "(over 30k), which would otherwise cause this application to stop "
            "responding. \r\n\r\nThis application will now wait until the "
            "error is repaired and then resume loading.\r\n\r\nPress OK to "
            "begin.");
  ASSERT_EQ(env.started.size(), 1u);
  // The program started is the path entry without its ".EXE".
  EXPECT_EQ(env.started[0].program, "C:\\repair");
  EXPECT_EQ(env.started[0].windowStyle, 6);
  std::vector<std::string> texts = LogTexts();
  auto at = [&](const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) - texts.begin();
  };
  EXPECT_LT(at("Databank size [30721]"),
            at("Problem. Starting Vesker program."));
  EXPECT_LT(at("Problem. Starting Vesker program."),
            at("Supposed to make sure [Vesker] is running..."));
  // onStart marks the program running, so the start wait ends before the repair wait begins.
  EXPECT_LT(at(" App now running!"), at("Waiting..."));
  EXPECT_LT(at("Waiting..."), at("Vesker program finnished."));
  EXPECT_EQ(texts.back(), "");
}

// The wait ends only once the databank is under 51200 bytes and its running entry is "No". For
// example, in the first case the size falls at 3 seconds but the program stays running until 6, so
// the wait ends at 6.
TEST_F(LocateTest, WaitEndsOnlyWhenShortEnoughAndNotRunning) {
  struct Step {
    double at;
    const char* running;
    size_t size;
  };
  struct Case {
    const char* name;
    const char* running;  // at the start, with 60000 bytes
    std::vector<Step> steps;
    double end;  // when the last condition came true
  };
  const Case cases[] = {
      {"short but still running",
       "Yes",
       {{3, "Yes", 40000}, {6, "No", 40000}},
       6},
      {"done but still too long",
       "Yes",
       {{2, "No", 60000}, {5, "No", 40000}},
       5},
      {"51200 bytes is not short",
       "Yes",
       {{2, "No", 51200}, {4, "No", 51199}},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env = ScriptedEnv{};
    WriteGuarded(c.running, 60000);
    for (const Step& s : c.steps)
      env.At(s.at, [&] { WriteGuarded(s.running, s.size); });
    eventPasses = 0;
    STATUS::RotateStatusLog(false);
    STATUS::LocateStatusDatabank();
    EXPECT_TRUE(Logged("Vesker program finnished."));
    // Tests come once a second, 0.5 to 1.5 seconds apart.
    EXPECT_GE(env.elapsed, c.end);
    EXPECT_LE(env.elapsed, c.end + 1.5);
    EXPECT_EQ(eventPasses, 0) << "the repair wait processes no events";
    // Every test reads the running entry, however long the databank is.
    std::vector<std::string> texts = LogTexts();
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i] == "Waiting...") {
        ASSERT_LT(i + 1, texts.size());
        EXPECT_EQ(
            texts[i + 1].rfind("Determined if [Vesker] is running as [", 0), 0u)
            << texts[i + 1];
      }
    // Every case begins with the running entry "Yes", so the guard waits without starting the
    // repair program.
    EXPECT_TRUE(env.started.empty()) << "it ran already";
  }
}

TEST_F(LocateTest, WaitEndsAtItsBound) {
  struct Case {
    const char* setting;
    double seconds;
  };
  // "5" bounds the wait at 5 seconds. A setting that is not a number, is zero or less, or is empty
  // gives 60 seconds.
  for (const Case& c : {Case{"5", 5}, Case{"abc", 60}, Case{"0", 60},
                        Case{"-3", 60}, Case{"", 60}}) {
    SCOPED_TRACE(c.setting);
    setenv("OVK_STATUS_WAIT_SECONDS", c.setting, 1);
    env = ScriptedEnv{};
    WriteGuarded("Yes", 60000);  // the repair never finishes
    STATUS::RotateStatusLog(false);
    STATUS::LocateStatusDatabank();
    EXPECT_GE(env.elapsed, c.seconds);
    EXPECT_LT(env.elapsed, c.seconds + 0.5);
    std::vector<std::string> texts = LogTexts();
    ASSERT_GE(texts.size(), 2u);
    // The line before last is the give-up line; the last log line is the empty one that closes a
    // locate.
    EXPECT_EQ(texts[texts.size() - 2],
              "Gave up waiting for the repair of the STATUS databank after " +
                  std::to_string(int(c.seconds)) + " seconds");
    EXPECT_FALSE(Logged("Vesker program finnished."));
  }
}

TEST_F(LocateTest, UserEndsEitherWaitFromTheDialog) {
  struct Case {
    const char* name;
    const char* running;  // the repair program's entry at the start
    const char* endLine;  // of the wait the user ended
  };
  // With the entry "No" the user ends the wait for the program to start. With "Yes" the user ends
  // the repair wait, right after a test of the running entry.
  const Case cases[] = {
      {"while it starts", "No", " Wait for [Vesker] ended by the user"},
      {"while it repairs", "Yes",
       "Determined if [Vesker] is running as [True]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env = ScriptedEnv{};  // the started program never registers
    std::vector<std::string> dialog;
    int polls = 0;
    // The hooks show, poll and close the wait dialog. The third poll reports that the user ended
    // the wait.
    Platform::SetWaitDialogHooks(
        {[&](const std::string& text) { dialog.push_back("show " + text); },
         [&] { return ++polls >= 3; }, [&] { dialog.push_back("close"); }});
    WriteGuarded(c.running, 60000);
    STATUS::RotateStatusLog(false);
    STATUS::LocateStatusDatabank();
    EXPECT_EQ(dialog, (std::vector<std::string>{
                          "show Waiting for the Vesker program to repair the "
                          "STATUS databank...",
                          "close"}));
    EXPECT_LT(env.elapsed, 5);
    std::vector<std::string> texts = LogTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 3], c.endLine);
    EXPECT_EQ(texts[texts.size() - 2],
              "Wait for the repair of the STATUS databank ended by the user");
  }
}

TEST_F(LocateTest, RotatingKeepsOrDeletesThePreviousLog) {
  const std::string log = Host(Program() + "\\STATUS.log");
  WriteHost(log, "last");
  WriteHost(log + ".x", "older");
  // With true, the last log replaces the kept ".x" copy.
  STATUS::RotateStatusLog(true);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(ReadHost(log + ".x"), "last");

  WriteHost(log, "newer");
  // With false, the current log is deleted and the kept copy is left as it was.
  STATUS::RotateStatusLog(false);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(ReadHost(log + ".x"), "last");

  STATUS::RotateStatusLog(true);  // nothing to keep: no error, logging on
  // With no log to keep, rotating still turns logging on, so this call writes a new log.
  STATUS::GetLocalID();
  EXPECT_TRUE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace Testing
