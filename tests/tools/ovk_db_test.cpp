// ovk-db from the outside: the real program, run as a child process on the
// test's drive root (it inherits OVK_DRIVES, OVK_PROGRAM_FOLDER and TEMP).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using Testing::Child;
using Testing::Outcome;

// Builds the child's argv: the program path from OVK_DB_PATH comes first and the arguments follow
// unchanged, so Call({"get", db, "a"}) gives {OVK_DB_PATH, "get", db, "a"}.
std::vector<std::string> Call(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{OVK_DB_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// Each test gets a drive root that already has the C/Data folder and a FileLoc databank pointing
// the temporary path at root/tmp, so every ovk-db child run under it uses the same temporary
// folder.
class OvkDbTest : public Testing::TestRoot {
 protected:
  void SetUp() override {
    // The base SetUp runs before any folder or FileLoc is written under root.
    TestRoot::SetUp();
    std::filesystem::create_directories(root + "/C/Data");
    // Every process finds its temporary folder here and writes none back.
    WriteHost(root + "/C/FileLoc",
              "Temporary path=" + Platform::SystemPath(root + "/tmp") + "\r\n");
  }

  // Starts ovk-db with `arguments`, its output going to the files of `slot`.
  std::unique_ptr<Child> Start(const std::vector<std::string>& arguments,
                               int slot) {
    // Each slot writes to its own out and err files, so children running at the same time never
    // share an output file.
    Child::Options options;
    options.out = OutputPath(slot, "out");
    options.err = OutputPath(slot, "err");
    auto child = std::make_unique<Child>(Call(arguments), options);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void; the child is handed back even when it failed to start.
    EXPECT_TRUE(child->started()) << "cannot start " << OVK_DB_PATH;
    return child;
  }

  // Waits for the child with a bound of 120 passed to Wait, and only then reads the two output
  // files of the same slot that Start gave it.
  Outcome Finish(Child& child, int slot) {
    Outcome run;
    run.status = child.Wait(120);
    run.out = ReadHost(OutputPath(slot, "out"));
    run.err = ReadHost(OutputPath(slot, "err"));
    return run;
  }

  // Runs ovk-db to its end and returns its status and output; tests use it for every call that
  // need not overlap another.
  Outcome Db(const std::vector<std::string>& arguments) {
    return Testing::RunProgram(Call(arguments), root + "/db");
  }

  // For slot 3 and "out" this gives root + "/out3".
  std::string OutputPath(int slot, const char* stream) const {
    return root + "/" + stream + std::to_string(slot);
  }

  // The same databank is named two ways: db is the system path, and Host() is the file on the host
  // under the root's C folder. Tests pass either one to ovk-db.
  const std::string db = "C:\\Data\\vars.dat";
  std::string Host() const { return root + "/C/Data/vars.dat"; }
};

// Sets a key through the system path, then reads it through the host path with the key in
// capitals, then through the host path in another letter case. Each read reaches the same line.
// After rm, the system path no longer finds the key (status 1).
TEST_F(OvkDbTest, SystemPathAndHostPathReachTheSameDatabank) {
  EXPECT_EQ(Db({"set", db, "Report0001 title", "Engine test"}).status, 0);
  EXPECT_EQ(ReadHost(Host()), "Report0001 title=Engine test\r\n");
  Outcome got = Db({"get", Host(), "REPORT0001 TITLE"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "Engine test\n");
  // Another letter case of the host path finds the stored file too.
  EXPECT_EQ(Db({"get", root + "/C/DATA/VARS.DAT", "report0001 title"}).out,
            "Engine test\n");
  EXPECT_EQ(Db({"rm", Host(), "report0001 title"}).status, 0);
  EXPECT_EQ(Db({"get", db, "Report0001 title"}).status, 1);
}

// Four kinds of nothing each give status 1 with empty stdout and stderr: an absent key, a key
// whose value is empty, a databank file that does not exist, and a find with no match.
TEST_F(OvkDbTest, GetAndFindExitWithOneWhenNothingIsThere) {
  WriteHost(Host(), "a=hello\r\nempty=\r\n");
  for (const std::vector<std::string>& call :
       std::vector<std::vector<std::string>>{{"get", db, "b"},
                                             {"get", db, "empty"},
                                             {"get", "C:\\Data\\none", "a"},
                                             {"find", db, "xyz"}}) {
    Outcome run = Db(call);
    // The message names the command and its key or text, so a failure shows which call it was.
    EXPECT_EQ(run.status, 1) << call[0] << " " << call[2];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  // "ELL" is in neither key but matches the value "hello" despite the case, and find prints the
  // key of that entry.
  Outcome found = Db({"find", db, "ELL"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "a\n");
}

// A write the store could not make (recorded NOT WRITTEN) is no success: a
// script that writes through ovk-db must be able to tell.
TEST_F(OvkDbTest, AWriteNotMadeExitsWithThree) {
  WriteHost(Host(), "a=hello\r\n");
  // missing lies in a folder that does not exist, and folder names a directory rather than a file;
  // every write aimed at either must end with status 3.
  const std::string folder = "C:\\Data", missing = "C:\\Nowhere\\vars.dat";
  for (const std::vector<std::string>& call :
       std::vector<std::vector<std::string>>{
           {"set", missing, "a", "x"},
           {"set", folder, "a", "x"},
           {"append-serial", missing, "s", "x"}})
    EXPECT_EQ(Db(call).status, 3) << call[0] << " " << call[1];
  // This write succeeds, and its result is the whole file, which shows that none of the three
  // failed calls changed the databank.
  EXPECT_EQ(Db({"set", db, "a", "a longer value"}).status, 0);
  // Removing a key that is not there counts as done, with status 0, and leaves the file as it was.
  EXPECT_EQ(Db({"rm", db, "b"}).status, 0) << "nothing to remove is done";
  EXPECT_EQ(ReadHost(Host()), "a=a longer value\r\n");
}

TEST_F(OvkDbTest, TextsGoInAndOutAsBytes) {
  // The value holds '=', a tab, spaces and high bytes. It must come back byte for byte with only a
  // newline added, and the key must be found through a different case of both its ASCII letter and
  // its high byte.
  const std::string value = "x = \xE8\t=y \xFF";
  EXPECT_EQ(Db({"set", db, "K\xC8", value}).status, 0);
  EXPECT_EQ(Db({"get", db, "k\xE8"}).out, value + "\n");
}

// Keys fold by the code page OVK_CODE_PAGE names: in Windows-1252 bytes
// 9F and FF are one letter (Y with diaeresis), in the built-in Windows-1250
// they are not. A static ovk-db hands such calls to its twin; without the
// twin it says so rather than fold by the wrong code page.
TEST_F(OvkDbTest, KeysFoldByTheCodePageNamed) {
  // The key is stored with byte 9F and queried with FF in capitals. Only a code page in which
  // those bytes are one letter finds it.
  WriteHost(Host(), "Name\x9F=v\r\n");
  struct Case {
    std::string program, codePage;
    int status;
    std::string err;
  };
  // A copy of ovk-db alone in a folder, with no ovk-db-codepage beside it.
  const std::string alone = root + "/alone/ovk-db";
  std::filesystem::create_directories(root + "/alone");
  std::filesystem::copy_file(OVK_DB_PATH, alone);
  // Whether the build put the twin next to the real program. This decides what the lone copy is
  // expected to do.
  const bool twinned = std::filesystem::exists(
      std::filesystem::path(OVK_DB_PATH).parent_path() / "ovk-db-codepage");
  // The default code page does not find the key (status 1), and windows-1252 does (status 0). The
  // lone copy exits 2 with a message when the build has a twin; without a twin in the build it
  // finds the key as the real program does.
  const Case cases[] = {
      {OVK_DB_PATH, "", 1, ""},
      {OVK_DB_PATH, "windows-1252", 0, ""},
      {alone, "windows-1252", twinned ? 2 : 0,
       twinned ? "ovk-db: OVK_CODE_PAGE needs ovk-db-codepage" : ""},
  };
  for (const Case& c : cases) {
    Outcome run =
        Testing::RunProgram({c.program, "get", db, "NAME\xFF"}, root + "/db",
                            {{"OVK_CODE_PAGE", c.codePage}});
    EXPECT_EQ(run.status, c.status) << c.program << " " << c.codePage;
    // StartsWith with an empty text always holds, so this check only matters for the lone copy's
    // expected message.
    EXPECT_THAT(run.err, StartsWith(c.err)) << c.program;
  }
}

TEST_F(OvkDbTest, ListAndLinesWalkTheDatabank) {
  WriteHost(Host(), "a=1\r\n\r\njust text\r\n b = 2 \r\n");
  Outcome list = Db({"list", db});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "1\ta=1\n4\tb=2\n");
  // lines counts every line, including the empty line and the one that is not an entry.
  EXPECT_EQ(Db({"lines", db}).out, "4\n");
  // A missing databank has 0 lines and lists nothing, yet neither call is checked for a failing
  // status here.
  EXPECT_EQ(Db({"lines", "C:\\Data\\none"}).out, "0\n");
  EXPECT_EQ(Db({"list", "C:\\Data\\none"}).out, "");
}

TEST_F(OvkDbTest, SerialListsFromTheCommandLine) {
  // Each call appends the next numbered key after the name, giving Node1, Node2 and Node3 in call
  // order.
  for (const char* value : {"a", "b", "c"})
    EXPECT_EQ(Db({"append-serial", db, "Node", value}).status, 0);
  EXPECT_EQ(ReadHost(Host()), "Node1=a\r\nNode2=b\r\nNode3=c\r\n");
  Outcome next = Db({"next-serial", db, "Node"});
  EXPECT_EQ(next.status, 0);
  // next-serial prints the number the next append would use, one past the highest stored.
  EXPECT_EQ(next.out, "4\n");
}

TEST_F(OvkDbTest, EnsureAndDelete) {
  // ensure creates the databank with the INTERNAL FLAG line first and a TDS line after it.
  EXPECT_EQ(Db({"ensure", db}).status, 0);
  EXPECT_THAT(ReadHost(Host()),
              StartsWith("INTERNAL FLAG = EXISTS!\r\nTDS = "));
  EXPECT_EQ(Db({"delete", Host()}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(Host()));
}

TEST_F(OvkDbTest, AWrongCallPrintsOneLineAndTheUsage) {
  // Each call is wrong in its own way: no command, an unknown command, too few arguments, one
  // argument too many, or a command without its databank.
  const std::vector<std::vector<std::string>> calls = {
      {},
      {"frob", db},
      {"get", db},
      {"set", db, "k"},
      {"rm", db, "k", "extra"},
      {"list"},
      {"append-serial", db, "k"},
  };
  for (const auto& call : calls) {
    Outcome run = Db(call);
    EXPECT_EQ(run.status, 2) << (call.empty() ? "no command" : call[0]);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith("ovk-db: "));
    // If err holds no newline, find gives npos and npos + 1 wraps to 0, so substr returns all of
    // err. That starts with "ovk-db: ", not "usage", and the check fails as it should.
    size_t lineEnd = run.err.find('\n');
    EXPECT_THAT(run.err.substr(lineEnd + 1), StartsWith("usage: ovk-db"));
  }
  // No wrong call may create the databank, not even set or append-serial.
  EXPECT_FALSE(std::filesystem::exists(Host()))
      << "a wrong call writes nothing";
}

TEST_F(OvkDbTest, HelpExplainsEveryCommandWithAnExample) {
  // Help goes to stdout with status 0 and nothing on stderr, unlike the usage that a wrong call
  // prints.
  Outcome help = Db({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* word :
       {"get", "set", "rm", "list", "lines", "append-serial", "next-serial",
        "find", "ensure", "delete", "OVK_DRIVES", "Example"})
    EXPECT_THAT(help.out, HasSubstr(word));
}

// Writers in separate processes, at once: half of them grow a value beyond
// its room (a rewrite of the whole file under the swap lock), half add new
// keys (appends, which a rewrite must not lose).
TEST_F(OvkDbTest, ConcurrentWritersLoseAndDamageNothing) {
  // Each round starts 2 * Keys = 24 writers at once, and four rounds leave 48 new keys in the
  // file.
  constexpr int Keys = 12, Rounds = 4;
  // Pads the number to two digits, so name("Grow", 3) is "Grow03" and name("Grow", 11) is
  // "Grow11".
  auto name = [](const char* kind, int i) {
    return std::string(kind) + (i < 10 ? "0" : "") + std::to_string(i);
  };
  // A line without '=' must survive every whole-file rewrite unchanged.
  std::string initial = "Kept line without equals\r\n";
  std::map<std::string, std::string> expected;
  for (int i = 0; i < Keys; ++i) {
    initial += name("Grow", i) + "=x\r\n";
    initial += name("Keep", i) + "=keep " + std::to_string(i) + "\r\n";
    // Keep keys are never written again, so they must keep their first values through every
    // rewrite.
    expected[name("Keep", i)] = "keep " + std::to_string(i);
  }
  WriteHost(Host(), initial);

  for (int round = 1; round <= Rounds; ++round) {
    std::vector<std::unique_ptr<Child>> writers;
    for (int i = 0; i < Keys; ++i) {
      // Each round's value is 10 '+' longer than the round before, so it always outgrows the room
      // of the value already stored. In round 1, Grow00 gets "Grow00 round 1" followed by ten '+'.
      std::string grown = name("Grow", i) + " round " + std::to_string(round) +
                          std::string(size_t(10 * round), '+');
      std::string added = name("New", i) + "-" + std::to_string(round);
      // Later rounds overwrite this entry, so the map ends with the last round's value for each
      // Grow key.
      expected[name("Grow", i)] = grown;
      // A new key per writer and round, such as "New03-2" with the value "added New03-2"; none of
      // them may be lost when a rewrite runs at the same time.
      expected[added] = "added " + added;
      writers.push_back(
          Start({"set", db, name("Grow", i), grown}, int(writers.size())));
      writers.push_back(
          Start({"set", db, added, "added " + added}, int(writers.size())));
    }
    // Every writer of a round has finished before the next round starts, so rounds never overlap.
    for (size_t w = 0; w < writers.size(); ++w) {
      Outcome run = Finish(*writers[w], int(w));
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }

  std::string content = ReadHost(Host());
  // With the file ending in CRLF, find in the loop always finds a line end, so end never becomes
  // npos and start never wraps.
  ASSERT_TRUE(content.ends_with("\r\n"));
  std::map<std::string, int> seen;
  bool keptLine = false;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find("\r\n", start);
    std::string line = content.substr(start, end - start);
    start = end + 2;
    // A lone CR or LF inside a line would mean two writes got mixed.
    ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    if (line == "Kept line without equals") {
      keptLine = true;
      continue;
    }
    size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << "damaged line: " << line;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    // The key must be one the test wrote, so a line made from parts of two others fails here.
    ASSERT_EQ(expected.count(key), 1u) << "damaged line: " << line;
    EXPECT_EQ(value, expected[key]) << key;
    ++seen[key];
  }
  EXPECT_TRUE(keptLine);
  for (const auto& [key, value] : expected)
    EXPECT_EQ(seen[key], 1) << key << " must stand exactly once";
  // Nothing is left behind: no swap file, no half-built databank.
  EXPECT_TRUE(std::filesystem::is_empty(root + "/tmp"));
  // Only the databank may remain in the Data folder, with no side file of a rewrite left behind.
  for (const auto& file : std::filesystem::directory_iterator(root + "/C/Data"))
    EXPECT_EQ(file.path().filename(), "vars.dat");
}

// A rewrite reaches the disk before it replaces the databank: the new file
// is flushed before its rename, and the folder after it, as strace sees the
// real program do it.
TEST_F(OvkDbTest, ARewriteIsFlushedBeforeItReplacesTheDatabank) {
  // k=short leaves no room for the longer value set below, so the set must rewrite the whole file.
  WriteHost(Host(), "a=1\r\nk=short\r\n");
  const std::string trace = root + "/trace";
  // strace follows child processes (-f), logs only opens, syncs and renames to the trace file, and
  // needs strace to be installed.
  Outcome run = Testing::RunProgram(
      {"strace", "-f", "-o", trace, "-e",
       "trace=openat,fsync,fdatasync,rename,renameat,renameat2", OVK_DB_PATH,
       "set", db, "k", "a value longer than its room"},
      root + "/strace");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(ReadHost(Host()), "a=1\r\nk=a value longer than its room\r\n");
  std::vector<std::string> lines;
  std::istringstream in(ReadHost(trace));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Gives the index of the first line at or after from that contains part, or lines.size() when
  // none does.
  auto at = [&](const std::string& part, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(part) != std::string::npos) return i;
    return lines.size();
  };
  // Takes the text after the last "= ", which is the call's return value, that is the descriptor
  // an openat returned. A line past the end gives "none", which no fsync line can match.
  auto fdOf = [&](size_t line) {
    return line < lines.size() ? lines[line].substr(lines[line].rfind("= ") + 2)
                               : "none";
  };
  const size_t renamed = at("rename(");
  ASSERT_LT(renamed, lines.size()) << ReadHost(trace);
  // The descriptor of the file opened with ".ovk-new." in its path must be fsynced on an earlier
  // line than the first rename.
  EXPECT_LT(at("fsync(" + fdOf(at("/.ovk-new.")) + ")"), renamed)
      << ReadHost(trace);
  // The first directory opened after the rename must be the databank's own folder. std::min keeps
  // the index in range when no such open is found, and lines is not empty because renamed was
  // found.
  const size_t folderOpened = at("O_DIRECTORY", renamed);
  EXPECT_NE(
      lines[std::min(folderOpened, lines.size() - 1)].find(root + "/C/Data"),
      std::string::npos)
      << ReadHost(trace);
  // That folder's descriptor must be fsynced somewhere after it was opened.
  EXPECT_LT(at("fsync(" + fdOf(folderOpened) + ")", folderOpened), lines.size())
      << ReadHost(trace);
}

}  // namespace
