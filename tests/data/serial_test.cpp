#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "data/data.h"
#include "tests/data/store_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Testing::StoreTest;

class SerialTest : public StoreTest {};

TEST_F(SerialTest, AppendFillsTheGapAndCountsOnPastIt) {
  Write("Node1=a\r\nNode2=b\r\nNode4=d\r\n");
  EXPECT_EQ(Data::NextSerial(db, "Node"), 3);
  TakeLog();
  Data::AppendSerial(db, "Node", "c");
  EXPECT_EQ(Content(), "Node1=a\r\nNode2=b\r\nNode4=d\r\nNode3=c\r\n");
  EXPECT_EQ(TakeLog().front(), "Database " + db + " Append serial [Node] [c]");
  // Node4 now belongs to the list: the next free number is 5, and the next
  // append leaves 'd' alone.
  EXPECT_EQ(Data::NextSerial(db, "Node"), 5);
  Data::AppendSerial(db, "Node", "e");
  EXPECT_EQ(Data::Query(db, "Node4"), "d");
  EXPECT_EQ(Data::Query(db, "Node5"), "e");
}

// Counted in one pass (logging off) or by one query per number (logging on,
// so that each query writes its line), a list ends at the same number, and
// an empty entry it ends at is removed alike.
TEST_F(SerialTest, OnePassCountsAsAQueryOfEachNumberDoes) {
  struct Case {
    const char *content, *serialKey;
  };
  const Case cases[] = {
      {"Node1=a\r\nNode2=b\r\nNode4=d\r\n", "Node"},
      {"node1=a\r\nNODE2=b\r\n  NoDe3 = c \r\n", "Node"},
      {"Node1=a\r\nNode2=\r\nNode2=b\r\nNode3=c\r\n", "Node"},
      {"Node1=a\r\nNode2=b\r\nNode2=\r\n", "Node"},
      {"Node1=a\r\nNode2=   \r\nNode3=c", "Node"},
      {"Node01=a\r\nNode1=b\r\nNode2 =c\r\nNode3x=d\r\n", "Node"},
      {"Node 1=a\r\nNode 2=b\r\nNode3=c\r\n", " Node "},
      {"1=a\r\n2=b\r\n 3 =c\r\n", ""},
      {"Node1=a\r\nNode2=b\rNode3=c\r\n", "Node"},
      {"Node1=a\r\nNode2\n=b\r\n\nNode3=c\r\n", "Node"},
      {"Node=1=a\r\n", "Node="},
      {"xNode1=a\r\nNode1=b\r\n", "Node"},
      {"Node1=a Node2=x\r\nNode2=Node3\r\n Node3 =Node4=\r\nNode4=d\r\n",
       "Node"},
      {"x=1\r\n\nNode1=a\r\n\nNode2=b\r\nNode3=c\r\n", "\nNode"},
      {"o\r\n\n\n1=v\r\n\n\n2=w\r\n", "\n\n"},
      {"Node1=a\r\nNode18446744073709551617=b\r\nNode2=\r\n", "Node"},
      {"K\xB9"
       "1=a\r\nk\xA5"
       "2=b\r\n",
       "k\xA5"},
      {"", "Node"},
  };
  for (const Case& c : cases) {
    Write(c.content);
    Data::ResetForTesting();
    Data::InitDatabankAccess();
    const long long onePass = Data::NextSerial(db, c.serialKey);
    const std::string afterOnePass = Content();
    Write(c.content);
    Data::RotateDatabankLog(false);
    EXPECT_EQ(onePass, Data::NextSerial(db, c.serialKey)) << c.content;
    EXPECT_EQ(afterOnePass, Content()) << c.content;
  }
}

TEST_F(SerialTest, SerialCacheFollowsTheFile) {
  Write("Node1=a\r\n");
  EXPECT_EQ(Data::NextSerial(db, "Node"), 2);
  // Another process appends: the signature changes and the list is counted
  // again.
  Write("Node1=a\r\nNode2=b\r\n");
  EXPECT_EQ(Data::NextSerial(db, "Node"), 3);
  // An entry and its key are matched exactly: another letter case counts
  // afresh (and finds the same list).
  EXPECT_EQ(Data::NextSerial(db, "NODE"), 3);
  std::filesystem::remove(HostOf(db));
  EXPECT_EQ(Data::NextSerial(db, "Node"), 1) << "a missing databank";
}

// The count reads the file once and keeps its number for the file as it
// was read: asked again, it answers without a read until the file changes.
TEST_F(SerialTest, ACountIsKeptForTheFileAsItWasRead) {
  Testing::ReadCountingEnv env;
  Platform::SetCurrent(&env);
  Data::ResetForTesting();  // logging off: one pass, not a query per number
  Write("a=1\r\nNode1=a\r\nNode2=b\r\n");
  EXPECT_EQ(Data::NextSerial(db, "Node"), 3);
  EXPECT_EQ(Data::NextSerial(db, "Node"), 3);
  EXPECT_EQ(env.reads, 2) << "the location databank, then one count";
  Write("a=1\r\nNode1=a\r\nNode2=b\r\nNode3=c\r\n");
  EXPECT_EQ(Data::NextSerial(db, "Node"), 4);
  EXPECT_EQ(Data::NextSerial(db, "Node"), 4);
  EXPECT_EQ(env.reads, 3);
  std::filesystem::remove(HostOf(db));
  EXPECT_EQ(Data::NextSerial(db, "Node"), 1) << "a missing databank";
}

// A list that ends at an empty entry: the append writes its value there,
// rewriting the file since it does not fit, also when another writer holds
// the swap file at first (here one that never lets go: it is broken after
// its time-out).
TEST_F(SerialTest, AppendWritesIntoAnEmptyEntryTheListEndsAt) {
  for (const bool swapHeld : {false, true}) {
    Write("Item1=a\r\nItem2=\r\nx=1\r\n");
    Data::ResetForTesting();  // logging off: no query removes the entry
    Data::InitDatabankAccess();
    if (swapHeld) WriteHost(root + "/tmp/DSP.Data.db.dat.TMP", "");
    Data::AppendSerial(db, "Item", "a longer value");
    EXPECT_EQ(Content(), "Item1=a\r\nx=1\r\nItem2=a longer value\r\n")
        << swapHeld;
    EXPECT_EQ(Data::NextSerial(db, "Item"), 3) << swapHeld;
    EXPECT_FALSE(std::filesystem::exists(root + "/tmp/DSP.Data.db.dat.TMP"));
  }
}

TEST_F(SerialTest, AppendOfABlankValueTakesNoNumber) {
  Write("Node1=a\r\n");
  Data::AppendSerial(db, "Node", "   ");
  EXPECT_EQ(Data::NextSerial(db, "Node"), 2);
  Data::AppendSerial(db, "Node", "b");
  EXPECT_EQ(Data::Query(db, "Node2"), "b");
}

TEST_F(SerialTest, AppendCreatesAMissingDatabank) {
  Data::AppendSerial(db, "Node", "a");
  EXPECT_EQ(Content(), "Node1=a\r\n");
}

TEST_F(SerialTest, FindSerialTakesTheLastLineWhoseKeyContainsTheSerialKey) {
  Write("Node1=a\r\nNode2=b\r\nOther=b\r\n");
  TakeLog();
  EXPECT_EQ(Data::FindSerial(db, "Node", " B "), "Node2");
  EXPECT_THAT(TakeLog(), ElementsAre("Database " + db +
                                     " serial 1 FindSerial ==>> [Node2]"));
  EXPECT_EQ(Data::FindSerialNumber(db, "Node", "B"), 2);

  Write("Node1=x\r\nMyNode1=x\r\n");
  EXPECT_EQ(Data::FindSerial(db, "node", "x"), "MyNode1");
  // The number is read after as many characters as the serial key has.
  EXPECT_EQ(Data::FindSerialNumber(db, "node", "x"), 0);
  EXPECT_EQ(Data::FindSerialNumber(db, "My", "x"), 0);
  EXPECT_EQ(Data::FindSerialNumber(db, "MyNode", "x"), 1);
  EXPECT_EQ(Data::FindSerial(db, "node", "y"), "");

  TakeLog();
  EXPECT_EQ(Data::FindSerial("C:\\Data\\none.dat", "Node", "a"), "");
  EXPECT_THAT(TakeLog(), ElementsAre("Database C:\\Data\\none.dat serial 0 "
                                     "FindSerial ==>> []"));
}

TEST_F(SerialTest, RemoveSerialMovesTheLastEntryIntoTheGap) {
  struct Case {
    const char* content;
    const char* value;
    const char* after;
  };
  const Case cases[] = {
      {"Node1=a\r\nNode2=b\r\nNode3=c\r\n", "A", "Node1=c\r\nNode2=b\r\n"},
      {"Node1=a\r\nNode2=b\r\nNode3=c\r\n", "c", "Node1=a\r\nNode2=b\r\n"},
      {"Node1=a\r\n", "a", ""},
      // Nothing holds the value, or what FindSerial names is no entry of
      // the list that holds it: nothing may change.
      {"Node1=a\r\nNode2=b\r\n", "z", "Node1=a\r\nNode2=b\r\n"},
      {"Node1=a\r\n", "b", "Node1=a\r\n"},
      {"Node1=a\r\nNode2=b\r\nMyNode7=q\r\n", "q",
       "Node1=a\r\nNode2=b\r\nMyNode7=q\r\n"},
      {"Node1=a\r\nNode2=b\r\nNode4=q\r\n", "q",
       "Node1=a\r\nNode2=b\r\nNode4=q\r\n"},
      {"Node1=a\r\nNode2=b\r\nNode01=q\r\n", "q",
       "Node1=a\r\nNode2=b\r\nNode01=q\r\n"},
      {"Node1=a\r\nNode2=b\r\nNode1=q\r\n", "q",
       "Node1=a\r\nNode2=b\r\nNode1=q\r\n"},
      {"", "a", ""},
  };
  for (const Case& c : cases) {
    Write(c.content);
    Data::RemoveSerial(db, "Node", c.value);
    EXPECT_EQ(Content(), c.after) << c.content << " without " << c.value;
  }
}

// Another writer appends to the list while a value is removed from it:
// the count, the search and the move are one write, so the list stays
// without a gap and the appended value in it.
TEST_F(SerialTest, RemoveSerialKeepsAnAppendMadeMeanwhileInTheList) {
  struct Case {
    const char* content;
    const char* removed;
    const char* appended;
    std::multiset<std::string> list;
  };
  const Case cases[] = {
      {"Node1=a\r\nNode2=b\r\nNode3=c\r\n", "a", "d", {"b", "c", "d"}},
      {"Node1=a\r\nNode2=b\r\nNode3=c\r\n", "c", "d", {"a", "b", "d"}},
      {"Node1=a\r\n", "a", "b", {"b"}},
  };
  for (const Case& c : cases) {
    Testing::WriterBetweenEnv env;
    Platform::SetCurrent(&env);
    Write(c.content);
    env.write = [&] { Data::AppendSerial(db, "Node", c.appended); };
    Data::RemoveSerial(db, "Node", c.removed);
    EXPECT_EQ(env.write, nullptr) << c.content << ": nobody took the swap";
    std::multiset<std::string> list;
    const long long next = Data::NextSerial(db, "Node");
    for (long long n = 1; n < next; ++n)
      list.insert(Data::Query(db, "Node" + std::to_string(n)));
    EXPECT_EQ(list, c.list)
        << c.content << " without " << c.removed << ": " << Content();
    EXPECT_EQ(Data::NumberOfLines(db), (long long)c.list.size()) << Content();
  }
}

TEST_F(SerialTest, RemoveAllSerialsDropsEveryKeyThatContainsTheText) {
  const std::string content =
      "Node1=a\r\nMyNode1=x\r\nOther=1\r\njust text\r\n\r\n=v\r\nnode=\r\n";
  Write(content);
  TakeLog();
  Data::RemoveAllSerials(db, " NODE ");
  EXPECT_EQ(Content(), "Other=1\r\njust text\r\n\r\n=v\r\n");
  std::vector<std::string> log = TakeLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2],
            "Database " + db + " serial 1 RemoveAllSerials [ NODE ]");
  EXPECT_EQ(log.back(), "Swap serial 2 RemoveAllSerials");

  Write(content);
  Data::RemoveAllSerials(db, "");
  EXPECT_EQ(Content(), "just text\r\n\r\n=v\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(root + "/tmp"))
      << "the swap file is gone";
}

TEST_F(SerialTest, RemoveAllSerialsOfAMissingDatabankOnlyLogs) {
  Data::RemoveAllSerials(db, "x");
  EXPECT_FALSE(Exists());
  EXPECT_EQ(TakeLog().back(), "Database " + db +
                                  " serial 0 RemoveAllSerials [x] DATABANK NOT "
                                  "FOUND!!");
}

TEST_F(SerialTest, RemoveAllSerialsWaitsForTheSwapLock) {
  Write("Node1=a\r\nOther=1\r\n");
  const std::string swap = root + "/tmp/DSP.Data.db.dat.TMP";
  WriteHost(swap, "");
  Data::RemoveAllSerials(db, "node");
  // Nobody released the lock: it was broken after its time-out, and only
  // then was the databank rewritten.
  std::vector<std::string> log = TakeLog();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "!!! Swap conflict [" + Data::TempFolder() +
                          "\\DSP.Data.db.dat.TMP] TIMEOUT. File removed."),
            log.end());
  EXPECT_EQ(Content(), "Other=1\r\n");
  EXPECT_FALSE(std::filesystem::exists(swap));
}

TEST_F(SerialTest, FindEntryTakesTheLastValueThatContainsTheText) {
  Write("a=hello\r\nb=slow\r\nc=other\r\n");
  TakeLog();
  EXPECT_EQ(Data::FindEntry(db, " LO "), "b");
  EXPECT_THAT(TakeLog(), ElementsAre("Database " + db +
                                     " serial 1 FindEntry [ LO ] ==>> [b]"));
  EXPECT_EQ(Data::FindEntry(db, "xyz"), "");
  EXPECT_EQ(Data::FindEntry("C:\\Data\\none.dat", "lo"), "");
}

TEST_F(SerialTest, SimpleAddSerialReplacesTheNumberedKeyByADirectAppend) {
  Write("Node7=old\r\nx=1");  // the last line has no line end
  TakeLog();
  Data::SimpleAddSerial(db, " Node ", "v", 7);
  EXPECT_EQ(Content(), "x=1\r\nNode7=v\r\n");
  EXPECT_EQ(TakeLog().back(),
            "Database " + db + " serial 1 SimpleAddSerial [ Node ], [v]");

  Write("x=1");
  Data::SimpleAddSerial(db, "Node", "v", 2);
  EXPECT_EQ(Content(), "x=1\r\nNode2=v\r\n") << "never joined to the last line";

  // A CR in the value cannot start a line of its own.
  Data::SimpleAddSerial(db, "Node", "v\r\nforged=1", 3);
  EXPECT_EQ(Data::Query(db, "forged"), "");
  EXPECT_EQ(Data::Query(db, "Node3"), "v\nforged=1");

  std::filesystem::remove(HostOf(db));
  Data::SimpleAddSerial(db, "Node", "w", 1);
  EXPECT_EQ(Content(), "Node1=w\r\n");
}

TEST_F(SerialTest, NumberAfterPrefixReadsThePartAfterTheLeadingLetters) {
  struct Case {
    const char* text;
    int number;
  };
  const Case cases[] = {
      {"Node12", 12},  {"ABC", 0},     {"x-5", -5},      {"[_Ab]`7", 7},
      {"Node 12", 12}, {"Node2.5", 2}, {"Node3.5", 4},   {"\xE9x3", 3},
      {"12", 12},      {"a@1", 0},     {"Node1e2", 100}, {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Data::NumberAfterPrefix(c.text), c.number) << c.text;
}

// Processes on the real clock, each appending to one list at the same time.
class ConcurrentAppendTest : public Testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::filesystem::create_directories(root + "/C/TEMP");
    WriteHost(root + "/C/FileLoc", "Temporary path=C:\\TEMP\r\n");
    Data::InitDatabankAccess();
  }
};

// Every value ends under a number of its own and the list has no gap, with
// logging on (the count queries number by number) and off (one pass).
TEST_F(ConcurrentAppendTest, EveryProcessTakesANumberOfItsOwn) {
  const int processes = 4, each = 60;
  for (const bool logging : {false, true}) {
    const std::string db = logging ? "C:\\logged.dat" : "C:\\quiet.dat";
    const std::string go = root + "/go" + std::to_string(logging);
    if (logging) Data::RotateDatabankLog(false);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        while (!std::filesystem::exists(go)) usleep(1000);
        for (int i = 0; i < each; ++i)
          Data::AppendSerial(db, "Item",
                             "p" + std::to_string(p) + "-" + std::to_string(i));
        _exit(0);
      }
      children.push_back(child);
    }
    WriteHost(go, "");
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string content = ReadHost(Host(db));
    std::map<std::string, int> keys, expectedKeys;
    std::multiset<std::string> values;
    for (const Platform::Line& line : Platform::SplitLines(content)) {
      ++keys[Data::KeyOfLine(std::string(line.text))];
      values.insert(Data::ValueOfLine(std::string(line.text)));
    }
    std::string lost;
    for (int p = 0; p < processes; ++p)
      for (int i = 0; i < each; ++i) {
        const std::string value =
            "p" + std::to_string(p) + "-" + std::to_string(i);
        if (values.count(value) != 1) lost += " " + value;
        expectedKeys["Item" + std::to_string(p * each + i + 1)] = 1;
      }
    EXPECT_EQ(lost, "") << "logging " << logging;
    EXPECT_EQ(keys, expectedKeys) << "logging " << logging;
    EXPECT_EQ(Data::NextSerial(db, "Item"), processes * each + 1);
  }
}

}  // namespace
