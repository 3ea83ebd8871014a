// ovk-console killed with SIGKILL at random moments while it forwards the
// entries of its input file to another computer, and started again: every
// entry must still be in the input or have been forwarded, whole. (A kill
// may bring one entry twice.)
//
// OVK_CRASH_KILLS sets the number of kills (40 by default).
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "data/data.h"
#include "file/file.h"
#include "platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;

int Kills() {
  const char* text = std::getenv("OVK_CRASH_KILLS");
  int kills = text ? std::atoi(text) : 0;
  return kills > 0 ? kills : 40;
}

// Computer A (this test's drive C:) runs the service; computer B has a live
// node file but no service, so what A forwards stays in B's input file.
class ConsoleCrashTest : public Testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    fs::create_directories(root + "/C/Temp");
    fs::create_directories(root + "/S/Queues");
    fs::create_directories(root + "/S/Nodes");
    WriteHost(root + "/C/FileLoc",
              "Temporary path=C:\\Temp\r\nSTATUS=C:\\STATUS\r\n"
              "OVKC PO Input=S:\\Queues\\A.POF\r\n"
              "OVKC Data variables=C:\\Data.dat\r\n"
              "OVKC Cluster Nodes=S:\\Nodes\r\n");
    WriteHost(root + "/C/STATUS", "Local ID=A\r\n");
    WriteHost(root + "/S/Nodes/B",
              "INTERNAL FLAG = EXISTS!\r\nPO Input=S:\\Queues\\B.POF\r\n");
  }

  Testing::Child::Options Service() const {
    Testing::Child::Options options;
    options.variables = {{"OVK_DRIVES", "C=" + root + "/C;S=" + root + "/S"},
                         {"OVK_PROGRAM_FOLDER", root + "/prog"},
                         {"TEMP", root + "/C/Temp"}};
    return options;
  }

  static std::string Command(int i) {
    return "SENDTO [B] data: set,V" + std::to_string(i) + "," +
           std::to_string(i);
  }
};

TEST_F(ConsoleCrashTest, ServiceKilledWhileForwardingLosesNoEntry) {
  // A batch before each start keeps the input short and the service busy.
  constexpr int Batch = 10;
  const int rounds = Kills(), Entries = Batch * rounds;
  std::mt19937 random(1234);
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int i = round * Batch; i < (round + 1) * Batch; ++i)
      File::WriteEntry("S:\\Queues\\A.POF", "SET SOURCE = A\r\n" + Command(i));
    Testing::Child service({OVK_CONSOLE_PROGRAM}, Service());
    ASSERT_TRUE(service.started());
    usleep(useconds_t(5000 + random() % 40000));
    if (service.Running()) ++kills;
    service.Kill();
  }
  // Started once more and left to finish: the last entry is forwarded last.
  Testing::Child service({OVK_CONSOLE_PROGRAM}, Service());
  const std::string last = "DO" + Command(Entries - 1).substr(10) + "\r\n";
  for (int n = 0; n < 6000 && ReadHost(root + "/S/Queues/B.POF").find(last) ==
                                  std::string::npos;
       ++n)
    usleep(10000);
  service.Kill();

  std::map<int, int> times;
  int damaged = 0;
  while (!File::ReadTopEntry("S:\\Queues\\B.POF").empty()) {
    const File::SourcedMessage message =
        File::SplitSource(File::ReadTopEntry("S:\\Queues\\B.POF"));
    File::DeleteTopEntry("S:\\Queues\\B.POF");
    int i = -1;
    if (message.Source == "A" &&
        std::sscanf(message.Message.c_str(), "DO data: set,V%d,", &i) == 1 &&
        message.Message ==
            "DO data: set,V" + std::to_string(i) + "," + std::to_string(i))
      ++times[i];
    else
      ++damaged;
  }
  // A service killed while it appended an entry (cut where the append
  // crosses a page) leaves that entry torn; it forwards it whole again at its
  // next start.
  EXPECT_LE(damaged, kills);
  int duplicates = 0;
  for (int i = 0; i < Entries; ++i) {
    EXPECT_GE(times[i], 1) << "entry " << i << " was lost";
    duplicates += std::max(0, times[i] - 1);
  }
  EXPECT_LE(duplicates, kills) << "only a kill may bring an entry twice";
  EXPECT_EQ(ReadHost(root + "/S/Queues/A.POF"), "");
  std::printf("[ figures  ] %d kills, %d entries forwarded twice, %d torn\n",
              kills, duplicates, damaged);
}

}  // namespace
