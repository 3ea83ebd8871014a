// Timestamped logs, the path rule and the File module's temporary folder.
#include <stdlib.h>

#include <filesystem>

#include "data/data.h"
#include "tests/file/file_fixture.h"

namespace {

using Testing::FileTest;

class LogTest : public FileTest {
 protected:
  // Moves the program folder to C:\Run, a path without any ".", as an
  // installed program's folder usually is (the test root's path has one).
  void UseProgramFolderWithoutDot() {
    // The folder must exist before it is named as the program folder, and ResetProgramFolder makes
    // the changed variable take effect.
    std::filesystem::create_directories(root + "/C/Run");
    setenv("OVK_PROGRAM_FOLDER", (root + "/C/Run").c_str(), 1);
    Platform::ResetProgramFolder();
  }
};

TEST_F(LogTest, LogNameRulesPlaceTheLogAndAddLogOnlyWithoutAnyDot) {
  std::filesystem::create_directories(root + "/C/logs");
  struct Case {
    bool programFolderHasDot;
    std::string name, hostFile;
  };
  // A name without a colon goes into the program folder, and .log is added only when the full path
  // has no dot anywhere. For example, STATUS in C:\Run becomes C:\Run\STATUS.log. In the default
  // program folder, whose path has a dot, it stays STATUS.
  const Case cases[] = {
      {false, "Console_use.log", "C/Run/Console_use.log"},
      {false, "STATUS", "C/Run/STATUS.log"},
      {false, "C:\\logs\\run.txt", "C/logs/run.txt"},
      {false, "C:\\logs\\plain", "C/logs/plain.log"},
      // The dot of the program folder's own path suppresses the extension.
      {true, "STATUS", "prog/STATUS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.programFolderHasDot) UseProgramFolderWithoutDot();
    // This checks each case's premise, so a test root without a dot cannot quietly make the last
    // case prove nothing.
    ASSERT_EQ(c.programFolderHasDot, Program().find('.') != std::string::npos);
    File::WriteLog(c.name, "x");
    EXPECT_EQ(ReadHost(root + "/" + c.hostFile),
              "12-31-2003 14:03:27.25| x\r\n");
    std::filesystem::remove(root + "/" + c.hostFile);
    // This restores the default program folder and the File state, so every case starts alike
    // whether or not it moved the folder.
    setenv("OVK_PROGRAM_FOLDER", (root + "/prog").c_str(), 1);
    Platform::ResetProgramFolder();
    File::ResetForTesting();
  }
}

TEST_F(LogTest, RecordsShowTheClockAndKeepTheTextAsGiven) {
  struct Case {
    long nanosecond;
    std::string text, record;
  };
  const Case cases[] = {
      {250000000, "x", "12-31-2003 14:03:27.25| x\r\n"},
      {0, "x", "12-31-2003 14:03:27| x\r\n"},  // no fraction at a whole second
      {539062500, "x", "12-31-2003 14:03:27.5390625| x\r\n"},
      {250000000, "", "12-31-2003 14:03:27.25| \r\n"},
      // One record over two physical lines.
      {250000000, "a\r\nb", "12-31-2003 14:03:27.25| a\r\nb\r\n"},
  };
  // All records go into one file, so what is expected is every case's record in order.
  std::string expected;
  for (const Case& c : cases) {
    clock.now.nanosecond = c.nanosecond;
    File::WriteLog("Console_use.log", c.text);
    expected += c.record;
  }
  EXPECT_EQ(ReadHost(Host(Program() + "\\Console_use.log")), expected);
}

TEST_F(LogTest, ResolvePathPlacesNamesWithoutColonInTheProgramFolder) {
  // An empty name resolves to empty and starts no lazy initialisation: no temporary folder is set
  // and no FileLoc is written on C:.
  EXPECT_EQ(File::ResolvePath(""), "");
  EXPECT_EQ(File::TempFolder(), "") << "an empty path initialises nothing";
  EXPECT_FALSE(std::filesystem::exists(root + "/C/FileLoc"));

  EXPECT_EQ(File::ResolvePath("Report.POF"), Program() + "\\Report.POF");
  EXPECT_EQ(File::ResolvePath("S:\\Cluster\\In.POF"), "S:\\Cluster\\In.POF");
  EXPECT_NE(File::TempFolder(), "") << "the first real name initialises";
}

TEST_F(LogTest, TemporaryFolderComesFromTheLocationDatabankOrIsRecordedThere) {
  struct Case {
    const char* storedKey;  // "Temporary path" before; null: none
    const char *ovk, *temp, *tmp;
    std::string folder;  // the temporary folder expected
  };
  // A stored "Temporary path" wins over the environment. Otherwise OVK, then TEMP, then TMP is
  // used, and the host folder appears under drive Z:. With none set, the program folder is used.
  // Whichever is chosen is then stored under the same key.
  const Case cases[] = {
      {"S:\\Temp", "/ovk", "/temp", nullptr, "S:\\Temp"},
      {nullptr, "/ovk", "/temp", "/tmp2", "Z:\\ovk"},
      {nullptr, nullptr, "/temp", "/tmp2", "Z:\\temp"},
      {nullptr, nullptr, nullptr, "/tmp2", "Z:\\tmp2"},
      {nullptr, nullptr, nullptr, nullptr, "<program folder>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Removing FileLoc and resetting both modules gives each case a databank that holds no stored
    // key.
    std::filesystem::remove(root + "/C/FileLoc");
    Data::ResetForTesting();
    File::ResetForTesting();
    if (c.storedKey)
      Data::Set(Data::LocationDatabank, "Temporary path", c.storedKey);
    // The snapshot is taken after any stored key is set, so the later check shows that
    // initialisation wrote nothing when the key already existed.
    const std::string before = ReadHost(root + "/C/FileLoc");
    for (auto [name, value] :
         {std::pair{"OVK", c.ovk}, {"TEMP", c.temp}, {"TMP", c.tmp}})
      value ? setenv(name, value, 1) : unsetenv(name);

    File::InitInterfaceFileAccess();
    const std::string folder =
        c.folder == "<program folder>" ? Program() : c.folder;
    EXPECT_EQ(File::TempFolder(), folder);
    EXPECT_EQ(Data::Query(Data::LocationDatabank, "Temporary path"), folder);
    if (c.storedKey) {
      EXPECT_EQ(ReadHost(root + "/C/FileLoc"), before) << "nothing written";
    }
  }
}

TEST_F(LogTest, InitialisationIsLoggedOnlyWithInterfaceLoggingOn) {
  // Before RotateInterfaceLog switches logging on, initialisation logs nothing. After it, a second
  // InitInterfaceFileAccess call writes its record and a blank-text record.
  File::InitInterfaceFileAccess();
  EXPECT_EQ(CfpLog(), "");
  File::RotateInterfaceLog(false);
  File::InitInterfaceFileAccess();
  EXPECT_EQ(CfpLog(),
            "12-31-2003 14:03:27.25| Innitialized interface file access with "
            "tempdir [" +
                File::TempFolder() +
                "]\r\n"
                "12-31-2003 14:03:27.25|    \r\n");
}

TEST_F(LogTest, ResetKeepsOneFormerGenerationOrDeletesTheLog) {
  struct Case {
    bool logPresent, formerPresent, keep;
    const char* former;  // content of ".x" after; null: no such file
  };
  // With keep, any former .x is removed and the current log, if present, becomes .x. Without keep,
  // the current log is deleted and a former .x stays as it was. Either way the log itself is gone
  // and interface logging ends up on.
  const Case cases[] = {
      {false, false, false, nullptr}, {true, false, false, nullptr},
      {true, true, false, "former"},  {true, true, true, "current"},
      {false, true, true, nullptr},   {true, false, true, "current"},
  };
  const std::string log = root + "/prog/CFP_use.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.logPresent << c.formerPresent << c.keep);
    File::ResetForTesting();
    std::filesystem::remove(log);
    std::filesystem::remove(log + ".x");
    if (c.logPresent) WriteHost(log, "current");
    if (c.formerPresent) WriteHost(log + ".x", "former");

    File::RotateInterfaceLog(c.keep);
    EXPECT_TRUE(File::InterfaceLogging());
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(std::filesystem::exists(log + ".x"), c.former != nullptr);
    EXPECT_EQ(ReadHost(log + ".x"), c.former ? c.former : "");
  }
}

// Resetting a log other than the interface log rotates it the same way, but it does not switch
// interface logging on.
TEST_F(LogTest, ResetOfAnotherLogLeavesInterfaceLoggingOff) {
  WriteHost(root + "/prog/STATUS.log", "current");
  File::ResetLog("STATUS.log", true);
  EXPECT_EQ(ReadHost(root + "/prog/STATUS.log.x"), "current");
  EXPECT_FALSE(std::filesystem::exists(root + "/prog/STATUS.log"));
  EXPECT_FALSE(File::InterfaceLogging());
}

}  // namespace
