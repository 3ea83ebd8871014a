#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/support/test_root.h"

namespace {

using Testing::TestRoot;

class PlatformTest : public TestRoot {};

TEST_F(PlatformTest, DriveMapTurnsSystemPathsIntoHostPaths) {
  EXPECT_EQ(Platform::HostPath("C:\\FileLoc"), root + "/C/FileLoc");
  EXPECT_EQ(Platform::HostPath("s:\\Cluster\\Nodes"),
            root + "/S/Cluster/Nodes");
  EXPECT_EQ(Platform::HostPath("Z:\\etc\\hostname"), "/etc/hostname");
  EXPECT_EQ(Platform::HostPath("Q:\\unmapped"), "");  // no drive, no file
}

TEST_F(PlatformTest, ComponentsMatchRegardlessOfCaseAndReportTheStoredName) {
  std::filesystem::create_directories(root + "/C/Cluster/Data");
  WriteHost(root + "/C/Cluster/Data/Vars.dat", "k=v\r\n");
  Platform::Env& env = Platform::Current();
  std::string stored;
  ASSERT_TRUE(env.FileExists("C:\\CLUSTER\\data\\VARS.DAT", &stored));
  EXPECT_EQ(stored, "Vars.dat");
  EXPECT_EQ(Platform::HostPath("c:\\cluster\\DATA\\vars.dat"),
            root + "/C/Cluster/Data/Vars.dat");
  // Only the name differs, in a folder written as stored.
  EXPECT_EQ(Platform::HostPath("C:\\Cluster\\Data\\VARS.DAT"),
            root + "/C/Cluster/Data/Vars.dat");
  // A new file lands in the existing folder, under the new name as given.
  EXPECT_TRUE(env.AppendToFile("C:\\CLUSTER\\DATA\\New.dat", "x"));
  EXPECT_TRUE(std::filesystem::exists(root + "/C/Cluster/Data/New.dat"));
  // An append to an existing name in another case reaches the same file.
  EXPECT_TRUE(env.AppendToFile("C:\\cluster\\data\\VARS.dat", "a=b\r\n"));
  EXPECT_EQ(ReadHost(root + "/C/Cluster/Data/Vars.dat"), "k=v\r\na=b\r\n");
  EXPECT_FALSE(env.FileExists("C:\\Cluster", nullptr)) << "a folder is no file";
  EXPECT_TRUE(env.FolderExists("C:\\cluster"));
}

// A large folder (a peer may fill a shared one) is read once for the names
// it lacks, and still sees a name given later in another letter case: at
// once when the folder had stood still before it was read, within a second
// when it was changing.
TEST_F(PlatformTest, ALargeFolderIsReadOnceYetSeesNewNames) {
  for (const bool stood : {true, false}) {
    const std::string name = stood ? "Old" : "Busy";
    const std::string folder = root + "/C/" + name;
    std::filesystem::create_directories(folder);
    for (int n = 0; n < 3000; ++n)
      close(open((folder + "/f" + std::to_string(n)).c_str(),
                 O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    if (stood) {
      const struct timespec times[2] = {{0, UTIME_OMIT},
                                        {time(nullptr) - 60, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    }
    const std::string path = "C:\\" + name + "\\";
    EXPECT_EQ(Platform::HostPath(path + "LATE"), folder + "/LATE") << name;
    WriteHost(folder + "/Late", "");
    if (!stood) usleep(1100000);
    EXPECT_EQ(Platform::HostPath(path + "LATE"), folder + "/Late") << name;
    EXPECT_EQ(Platform::HostPath(path + "F2999"), folder + "/f2999") << name;
  }
}

TEST_F(PlatformTest, HostPathsShowAsSystemPaths) {
  EXPECT_EQ(Platform::SystemPath(root + "/C/FileLoc"), "C:\\FileLoc");
  EXPECT_EQ(Platform::SystemPath(root + "/S"), "S:\\");
  EXPECT_EQ(Platform::SystemPath("/usr/bin/env"), "Z:\\usr\\bin\\env");
  EXPECT_EQ(
      Platform::SystemPath(root + "/Cx/y"), "Z:" + [&] {
        std::string p = root + "/Cx/y";
        for (char& c : p)
          if (c == '/') c = '\\';
        return p;
      }());
  EXPECT_EQ(Platform::ProgramFolder(), Platform::SystemPath(root + "/prog"));
}

TEST_F(PlatformTest, LinesEndAtCrLfOrLoneCrButNotAtLoneLf) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
    std::vector<int> ends;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"a\r\nb\r\n", {"a", "b"}, {2, 2}},
      {"a\rb", {"a", "b"}, {1, 0}},
      {"a\nb\r\n", {"a\nb"}, {2}},
      {"\r\n\r\n", {"", ""}, {2, 2}},
      {"last", {"last"}, {0}},
      {std::string("n\0ul\r\n", 6), {std::string("n\0ul", 4)}, {2}},
  };
  for (const Case& c : cases) {
    auto lines = Platform::SplitLines(c.content);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.content;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.lines[i]);
      EXPECT_EQ(lines[i].endLength, c.ends[i]);
      EXPECT_EQ(c.content.substr(lines[i].offset, lines[i].text.size()),
                c.lines[i]);
    }
  }
}

TEST_F(PlatformTest, RenameNeverReplacesAnExistingTarget) {
  Platform::Env& env = Platform::Current();
  WriteHost(root + "/C/a", "A");
  WriteHost(root + "/C/b", "B");
  EXPECT_FALSE(env.RenameNoReplace("C:\\a", "C:\\b"));
  EXPECT_EQ(ReadHost(root + "/C/b"), "B");
  EXPECT_TRUE(env.RenameNoReplace("C:\\a", "C:\\c"));
  EXPECT_EQ(ReadHost(root + "/C/c"), "A");
  EXPECT_FALSE(env.RenameNoReplace("C:\\a", "C:\\d")) << "source is gone";
}

TEST_F(PlatformTest, ExclusiveCreateFailsOnAnyExistingFile) {
  Platform::Env& env = Platform::Current();
  EXPECT_TRUE(env.CreateExclusive("C:\\lock", "x"));
  EXPECT_FALSE(env.CreateExclusive("C:\\lock", "y"));
  EXPECT_FALSE(env.CreateExclusive("C:\\LOCK", "y")) << "same name, other case";
  EXPECT_EQ(ReadHost(root + "/C/lock"), "x");
}

// Links are left out: no open follows one (a peer may plant them in a shared
// folder), so a link would name a file that cannot be read.
TEST_F(PlatformTest, ListFilesNamesRegularFilesOnly) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/C/Nodes/folder");
  WriteHost(root + "/C/Nodes/PC1", "x");
  fs::create_symlink(root + "/C/Nodes/PC1", root + "/C/Nodes/to-file");
  fs::create_symlink(root + "/C/Nodes/folder", root + "/C/Nodes/to-folder");
  fs::create_symlink(root + "/C/Nodes/gone", root + "/C/Nodes/dangling");
  ASSERT_EQ(mkfifo((root + "/C/Nodes/fifo").c_str(), 0666), 0);
  std::vector<std::string> names = Platform::Current().ListFiles("C:\\Nodes");
  EXPECT_EQ(names, (std::vector<std::string>{"PC1"}));
}

// What a peer may plant at a name: a link (to a private file, or dangling)
// or a FIFO. No open follows the link or waits on the FIFO, under any letter
// case, and the kind of each is told.
TEST_F(PlatformTest, OpensFollowNoLinkAndTakeOnlyRegularFiles) {
  namespace fs = std::filesystem;
  Platform::Env& env = Platform::Current();
  WriteHost(root + "/C/private", "secret");
  fs::create_symlink(root + "/C/private", root + "/C/link");
  fs::create_symlink(root + "/C/gone", root + "/C/dangling");
  ASSERT_EQ(mkfifo((root + "/C/fifo").c_str(), 0666), 0);
  alarm(60);  // an open that waits on the FIFO fails the test
  for (const char* name :
       {"C:\\link", "C:\\LINK", "C:\\dangling", "C:\\fifo"}) {
    std::string content;
    EXPECT_FALSE(env.ReadFile(name, &content)) << name;
    EXPECT_FALSE(env.ReadFileShared(name, &content)) << name;
    EXPECT_FALSE(env.AppendToFile(name, "x")) << name;
    EXPECT_FALSE(env.OpenLocked(name, true)) << name;
    EXPECT_FALSE(env.TouchFile(name)) << name;
  }
  alarm(0);
  EXPECT_EQ(ReadHost(root + "/C/private"), "secret");
  EXPECT_FALSE(fs::exists(root + "/C/gone"));
  const std::pair<std::string, Platform::Kind> kinds[] = {
      {"C:\\private", Platform::Kind::File},
      {"C:\\link", Platform::Kind::Link},
      {"C:\\Dangling", Platform::Kind::Link},
      {"C:\\fifo", Platform::Kind::Other},
      {"C:\\", Platform::Kind::Folder},
      {"C:\\missing", Platform::Kind::Missing},
      {std::string("C:\\private\0x", 12), Platform::Kind::Missing}};
  for (const auto& [name, kind] : kinds)
    EXPECT_EQ(env.KindOf(name), kind) << name;
}

// On a drive kept beneath its folder, a path that leads off the drive
// through a linked folder or ".." opens and creates nothing; a link that
// stays on the drive is followed as before, and other drives are as they
// were.
TEST_F(PlatformTest, ADriveKeptBeneathItsFolderOpensNothingOffIt) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/S/Real");
  fs::create_directories(root + "/C/Private");
  fs::create_directory_symlink("Real", root + "/S/Within");
  fs::create_directory_symlink(root + "/C/Private", root + "/S/Out");
  fs::create_directory_symlink(root + "/C/Private", root + "/C/Alias");
  Platform::OpenBeneathDrive('s');
  Platform::Env& env = Platform::Current();
  EXPECT_TRUE(env.AppendToFile("S:\\Within\\a", "x"));
  EXPECT_EQ(ReadHost(root + "/S/Real/a"), "x");
  EXPECT_FALSE(env.AppendToFile("S:\\Out\\a", "x"));
  EXPECT_FALSE(env.CreateExclusive("S:\\Out\\b", ""));
  EXPECT_FALSE(env.OpenLocked("S:\\Out\\c", true));
  EXPECT_FALSE(env.AppendToFile("S:\\..\\C\\Private\\d", "x"));
  EXPECT_TRUE(fs::is_empty(root + "/C/Private"));
  EXPECT_TRUE(env.AppendToFile("C:\\Alias\\e", "x"));
  EXPECT_EQ(ReadHost(root + "/C/Private/e"), "x");
}

// A lock another process holds is given up after the bound, with the hook
// told which file it was; once let go, it is taken at once.
TEST_F(PlatformTest, AHeldLockIsGivenUpAfterTheBound) {
  Platform::Env& env = Platform::Current();
  WriteHost(root + "/C/held", "x");
  const int peer = open((root + "/C/held").c_str(), O_RDWR);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(flock(peer, LOCK_EX), 0);
  std::vector<std::string> givenUp;
  Platform::SetLockGiveUpHook(
      [&](const std::string& path) { givenUp.push_back(path); });
  alarm(60);
  EXPECT_FALSE(env.OpenLocked("C:\\held", false));
  std::string content;
  EXPECT_FALSE(env.ReadFileShared("C:\\held", &content));
  alarm(0);
  Platform::SetLockGiveUpHook(nullptr);
  EXPECT_EQ(givenUp, (std::vector<std::string>{"C:\\held", "C:\\held"}));
  close(peer);
  EXPECT_TRUE(env.OpenLocked("C:\\held", false));
  EXPECT_TRUE(env.ReadFileShared("C:\\held", &content));
}

// A reader sizes its buffer from the length at opening; a writer that held
// the lock meanwhile and appended makes the file longer than that, and the
// read must go on to the new end.
TEST_F(PlatformTest, ASharedReadTakesWhatWasAppendedWhileItAwaitedTheLock) {
  const std::string host = root + "/C/grown";
  WriteHost(host, "a=1\r\n");
  const int writer = open(host.c_str(), O_RDWR | O_APPEND);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);
  std::string content;
  Platform::FileSignature opened;
  bool read = false;
  std::thread reader([&] {
    read = Platform::Current().ReadFileShared("C:\\grown", &content, &opened);
  });
  // Until the reader holds the file open (and waits for the lock).
  auto openedTimes = [&] {
    int count = 0;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      count += std::filesystem::read_symlink(fd.path(), error) == host;
    }
    return count;
  };
  while (openedTimes() < 2) usleep(1000);
  const std::string appended(20000, 'x');
  ASSERT_EQ(write(writer, appended.data(), appended.size()),
            ssize_t(appended.size()));
  close(writer);
  reader.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(opened.length, 5);
  ASSERT_EQ(content.size(), 5 + appended.size());
  EXPECT_TRUE(content == "a=1\r\n" + appended);
}

// A process killed while it replaced a file leaves the new file unfinished
// beside it; a folder's list (of node files, say) must not offer it.
TEST_F(PlatformTest, AFolderListLeavesOutUnfinishedReplacements) {
  std::filesystem::create_directories(root + "/C/Nodes/sub");
  for (const char* name : {"A", ".hidden", ".ovk-new.x1Y2z3", "B.ovk-new.1"})
    WriteHost(root + "/C/Nodes/" + name, "INTERNAL FLAG = EXISTS!\r\n");
  std::vector<std::string> names = Platform::Current().ListFiles("C:\\Nodes");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "A", "B.ovk-new.1"}));
}

// A guard folder that the file server kept after its removal is swept with
// the leftovers once its name says it was removed ten minutes ago: a younger
// one may be in its remover's hands on another computer right now. Only an
// empty one goes, and live guards and other folders stay.
TEST_F(PlatformTest, LeftoverSweepRemovesOnlyOldRemovedGuards) {
  const long long now = time(nullptr);
  struct Case {
    std::string name;
    bool holdsFile;
    bool swept;
  };
  const std::string old = ".ovk-gone." + std::to_string(now - 601) + ".";
  const Case cases[] = {
      {old + "0123456789abcdef", false, true},
      {old + "fedcba9876543210", true, false},
      {".ovk-gone." + std::to_string(now - 30) + ".0123456789abcdef", false,
       false},
      {".ovk-gone.x", false, false},
      {"DSP.T.db.TMP.guard", false, false},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(root + "/C/T/" + c.name);
    if (c.holdsFile) WriteHost(root + "/C/T/" + c.name + "/f", "x");
  }
  EXPECT_TRUE(Platform::Current().RemoveAbandoned("C:\\T", "", 7).empty());
  for (const Case& c : cases)
    EXPECT_EQ(std::filesystem::exists(root + "/C/T/" + c.name), !c.swept)
        << c.name;
}

TEST_F(PlatformTest, FileNumbersAreTheLowestFree) {
  auto a = std::make_unique<Platform::FileNumber>();
  auto b = std::make_unique<Platform::FileNumber>();
  EXPECT_EQ(a->value(), 1);
  EXPECT_EQ(b->value(), 2);
  a.reset();
  Platform::FileNumber c;
  EXPECT_EQ(c.value(), 1);
  Platform::FileNumber d;
  EXPECT_EQ(d.value(), 3);
}

TEST_F(PlatformTest, LockedReplaceKeepsPermissionsAndHoldsTheNewFile) {
  Platform::Env& env = Platform::Current();
  WriteHost(root + "/C/db", "old\r\n");
  chmod((root + "/C/db").c_str(), 0640);
  auto file = env.OpenLocked("C:\\db", false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Replace("new\r\n"));
  EXPECT_TRUE(file->Append("more\r\n")) << "writes go to the file at the path";
  EXPECT_EQ(ReadHost(root + "/C/db"), "new\r\nmore\r\n");
  struct stat st;
  stat((root + "/C/db").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/C"),
                          std::filesystem::directory_iterator{}),
            1)
      << "no temporary file left beside it";
}

TEST_F(PlatformTest, LockedReadAtGivesTheBytesThereAndFewerAtTheEnd) {
  WriteHost(root + "/C/q", "abc\r\n");
  auto file = Platform::Current().OpenLocked("C:\\q", false);
  ASSERT_TRUE(file);
  const std::tuple<long long, size_t, std::string> cases[] = {
      {0, 2, "ab"}, {3, 2, "\r\n"}, {4, 2, "\n"}, {5, 2, ""}, {9, 1, ""}};
  for (const auto& [offset, count, bytes] : cases) {
    std::string read = "stale";
    EXPECT_TRUE(file->ReadAt(offset, count, &read));
    EXPECT_EQ(read, bytes) << offset;
  }
}

// A file size limit stands in for a disk that fills up: the append gets
// part of its bytes written before the write fails.
TEST_F(PlatformTest, AnAppendThatFailsHalfWayLeavesNoPartOfIt) {
  WriteHost(root + "/C/db", "a=1\r\n");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      10, 10
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    auto file = Platform::Current().OpenLocked("C:\\db", false);
    _exit(file && !file->Append("key=value\r\n") ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the append must report its failure";
  EXPECT_EQ(ReadHost(root + "/C/db"), "a=1\r\n");
}

TEST_F(PlatformTest, OpenLockedRefusesFoldersAndMissingFiles) {
  Platform::Env& env = Platform::Current();
  std::filesystem::create_directories(root + "/C/folder");
  EXPECT_FALSE(env.OpenLocked("C:\\folder", true));
  EXPECT_FALSE(env.OpenLocked("C:\\missing", false));
  EXPECT_TRUE(env.OpenLocked("C:\\created", true));
}

TEST_F(PlatformTest, ContinuousSecondsRunOnAcrossMidnight) {
  Platform::Env::Time before{2003, 12, 31, 23, 59, 59, 500000000};
  Platform::Env::Time after{2004, 1, 1, 0, 0, 1, 0};
  EXPECT_DOUBLE_EQ(
      Platform::ContinuousSeconds(after) - Platform::ContinuousSeconds(before),
      1.5);
}

// The forms of a date are the user's, as the environment names them, in a
// program that has not set its locale (as the tools) as in one that has (as
// the window).
TEST_F(PlatformTest, DatesTakeTheUsersFormsFromTheEnvironment) {
  const std::string locales = root + "/locales";
  std::filesystem::create_directories(locales);
  ASSERT_EQ(std::system(("localedef -i de_DE -f UTF-8 " + locales +
                         "/de_DE.UTF-8 >/dev/null 2>&1")
                            .c_str()),
            0)
      << "the locale sources are missing (package locales)";
  setenv("LOCPATH", locales.c_str(), 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  const Platform::Env::Time t{2003, 12, 31, 14, 3, 27, 0};
  const std::string date = Platform::ShortDateTime(t);
  const std::string month = Platform::MonthAbbreviation(3);
  setenv("LC_ALL", "C", 1);
  unsetenv("LOCPATH");
  EXPECT_EQ(date, "31.12.2003 14:03:27");
  EXPECT_EQ(month, "M\xC3\xA4r");
  EXPECT_EQ(Platform::ShortDateTime(t), "12/31/03 14:03:27");
}

TEST_F(PlatformTest, StartProgramRunsWithoutAShellAndReportsFailure) {
  Platform::Env& env = Platform::Current();
  std::string marker = root + "/C/started";
  EXPECT_TRUE(
      env.StartProgram("Z:\\usr\\bin\\touch", {marker + " ; echo x"}, 6));
  for (int i = 0; i < 200 && !std::filesystem::exists(marker + " ; echo x");
       ++i)
    env.Sleep(10);
  EXPECT_TRUE(std::filesystem::exists(marker + " ; echo x"))
      << "the argument reaches the program as one word";
  EXPECT_FALSE(env.StartProgram("C:\\no such program", {}, 1));
}

// A process runs a program while it lives under that executable's name; a
// stopped one still runs, an ended one (reaped or not) does not.
TEST_F(PlatformTest, ProcessRunsProgramByItsExecutable) {
  const std::string self = Platform::ExecutableName();
  EXPECT_TRUE(Platform::ProcessRunsProgram(Platform::ProcessId(), self));
  EXPECT_FALSE(Platform::ProcessRunsProgram(Platform::ProcessId(), "ovk-x"));
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  kill(child, SIGSTOP);
  EXPECT_TRUE(Platform::ProcessRunsProgram(child, self));
  kill(child, SIGKILL);
  bool ended = false;  // while it waits to be reaped
  for (int n = 0; n < 1000 && !ended; ++n) {
    ended = !Platform::ProcessRunsProgram(child, self);
    if (!ended) usleep(10000);
  }
  EXPECT_TRUE(ended);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(Platform::ProcessRunsProgram(child, self));
  EXPECT_FALSE(Platform::HostName().empty());
}

}  // namespace
