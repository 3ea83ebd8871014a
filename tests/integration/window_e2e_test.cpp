// The real program in a real X server: a temporary demo cluster of three
// computers with their console services, started by scripts/demo-cluster.sh
// as the README's run command starts it, and the window of Win_Tavel driven
// through xdotool as a person would drive it: on the bare server, and under
// a window manager (openbox), which stacks, focuses, minimises and closes
// the windows as on a desktop.
//
// Skipped (exit status 77) when Xvfb, openbox, xdotool or xwd is missing.
//
//   window_e2e_test [--netfs KIND] [gtest options]   KIND: as
//   tests/netfs/netfs.sh
//
// With --netfs the demo cluster's S: lies on a network drive of this
// machine, each computer on its own mount (skipped where none can be had).
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/data.h"
#include "platform/platform.h"
#include "tests/integration/x_server.h"
#include "tests/support/demo_cluster.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace Testing {
namespace {

std::string netfs;  // the kind of network drive S: lies on; "" for none

const char* const Caption = "OVK Report exchange utility v105";
const char* const Parts[] = {"title",   "TDS",  "information",
                             "problem", "goal", "to do"};

// Generous bounds: a busy machine may be slow, a sound one is never near.
constexpr double WindowSeconds = 60, ArrivalSeconds = 60, PictureSeconds = 30;
// The script's stop once the window has ended: 10 s for the services after
// SIGTERM, 5 s for each process of a network drive (a server, three mounts),
// 10 s for a service killed on a stalled mount to end once the drive is down.
constexpr double StopSeconds = 10 + 4 * 5 + 10;

bool IsConsoleService(pid_t pid) {
  std::error_code unreadable;
  const std::string program =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe",
                                    unreadable)
          .filename();
  // A program rebuilt while it runs shows as "NAME (deleted)".
  return program == "ovk-console" || program == "ovk-console (deleted)";
}

// Every tenth of a second: its conditions start programs and read windows.
bool Eventually(const std::function<bool()>& condition, double seconds) {
  return Testing::Eventually(condition, seconds, 0.1);
}

// Where the window's colours stand in a picture of it.
struct Colours {
  QRect caption;      // the dark green of "Information:"
  int myTaskRed = 0;  // red pixels of the my-tasks box
  int goalBlue = 0;   // blue pixels: the "Goal:" caption, shown with a goal
};

// A text box's caret, in pixels: the most two pictures of one window may
// differ by while it blinks.
constexpr long CaretPixels = 60;

// The pixels in which two pictures differ; all of them when their sizes do.
long DifferingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return long(a.width()) * a.height() + 1;
  long differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++differing;
  return differing;
}

bool Near(QRgb pixel, int red, int green, int blue) {
  return std::abs(qRed(pixel) - red) < 40 &&
         std::abs(qGreen(pixel) - green) < 40 &&
         std::abs(qBlue(pixel) - blue) < 40;
}

// The "Information:" caption is the only dark green (&H00008000&) of the
// window; the my-tasks box lies below it, under the tasks list and left of
// the goal panel, and is the only red there ("Problem:" is red too, but at
// the caption's height on the right); "Goal:" is the only blue (&H00FF0000&).
Colours Measure(const QImage& picture) {
  Colours found;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      if (Near(picture.pixel(x, y), 0, 128, 0))
        found.caption |= QRect(x, y, 1, 1);
      if (Near(picture.pixel(x, y), 0, 0, 255)) ++found.goalBlue;
    }
  if (found.caption.isEmpty()) return found;
  const QRect myTasks(found.caption.left(), found.caption.top() + 340, 530, 70);
  for (int y = myTasks.top(); y <= myTasks.bottom(); ++y)
    for (int x = myTasks.left(); x <= myTasks.right(); ++x)
      if (picture.valid(x, y) && Near(picture.pixel(x, y), 255, 0, 0))
        ++found.myTaskRed;
  return found;
}

// The parameter: whether a window manager runs.
class WindowEndToEndTest : public DemoClusterTest,
                           public ::testing::WithParamInterface<bool> {
 protected:
  virtual bool UnderWindowManager() { return GetParam(); }

  void SetUp() override {
    TestRoot::SetUp();
    demo = root + "/demo";
    x = std::make_unique<XServer>(root);
    ASSERT_NE(x->display(), "")
        << "Xvfb did not start: " << ReadHost(root + "/Xvfb.err");
    if (UnderWindowManager()) {
      ASSERT_TRUE(x->StartWindowManager(WindowSeconds))
          << "openbox did not start: " << ReadHost(root + "/openbox.err");
    }
  }

  // Whatever the test leaves running is ended here, also after a failure:
  // the script with the window (its process group), the services (each in a
  // session of its own, found by their pid files), the X server.
  void TearDown() override {
    script.reset();
    for (pid_t pid : ServiceIds())
      if (ProcessRuns(pid) && IsConsoleService(pid)) kill(pid, SIGKILL);
    if (!netfs.empty())
      RunProgram({OVK_NETFS_SCRIPT, "down", demo + "/netfs"}, root + "/down");
    x.reset();
    TestRoot::TearDown();
  }

  // Opens the window of Win_Tavel on a fresh demo cluster, as run.sh does.
  void StartDemo() {
    Child::Options options;
    options.variables = {{"DISPLAY", x->display()},
                         {"QT_QPA_PLATFORM", "xcb"},
                         {"OVK_DEMO_HOME", demo},
                         {"OVK_BUILD", OVK_BUILD_FOLDER}};
    options.out = root + "/demo.out";
    options.err = root + "/demo.err";
    options.ownGroup = true;
    std::vector<std::string> argv{"bash", OVK_DEMO_SCRIPT, "--as", "Win_Tavel"};
    if (!netfs.empty()) argv.insert(argv.end(), {"--netfs", netfs});
    script = std::make_unique<Child>(argv, options);
    ASSERT_TRUE(script->started());
  }

  std::string Query(const std::string& hostPath, const std::string& key) {
    Data::ResetCaches();
    return Data::Query(Platform::SystemPath(hostPath), key);
  }
  std::string Variable(const std::string& id, const std::string& key) {
    return Query(demo + "/" + id + "/C/OVK/Variables.dat", key);
  }
  // The folder computer `id` reaches S: through: its own mount when the
  // cluster lies on a network drive.
  std::string SharedOf(const std::string& id) {
    const std::string lines = ReadHost(demo + "/netfs/env");
    const std::string name = "NETFS_" + id + "=";
    const size_t at = lines.find(name);
    if (netfs.empty() || at == std::string::npos) return demo + "/S";
    return lines.substr(at + name.size(),
                        lines.find('\n', at) - at - name.size());
  }
  std::string NodeFlag(const std::string& id) {
    return Query(demo + "/S/Nodes/" + id, "INTERNAL FLAG");
  }
  // Win_Tavel's settings databank, where the window keeps its state.
  std::string Settings() { return demo + "/Win_Tavel/C/OVK/Report.cfg"; }
  std::string StoredState() { return Query(Settings(), "Window state"); }
  std::string Status(const std::string& key) {
    return Query(demo + "/Win_Tavel/C/OVK/STATUS", key);
  }

  // Closes the window as its close button does, and waits for the program
  // and, with the last window, the cluster's services to end.
  void CloseAndAwaitTheEnd() {
    const std::vector<pid_t> services = ServiceIds();
    ASSERT_TRUE(x->Close(window));
    EXPECT_EQ(script->Wait(WindowSeconds + StopSeconds), 0) << Diagnostics();
    EXPECT_EQ(Status("Report running"), "No");
    for (pid_t pid : services)
      EXPECT_FALSE(ProcessRuns(pid)) << WhereItWaits(pid) << Diagnostics();
  }

  // A process that should have ended: its state and the kernel's call it
  // waits in (a request to a stalled mount shows there).
  static std::string WhereItWaits(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    return "process " + std::to_string(pid) + ": " + ReadHost(proc + "/stat") +
           "\nwaits in: " + ReadHost(proc + "/wchan") + "\n" +
           ReadHost(proc + "/stack");
  }

  std::vector<pid_t> ServiceIds() {
    std::vector<pid_t> ids;
    for (const char* id : Computers) {
      const std::string text = ReadHost(demo + "/run/" + id + ".console.pid");
      if (!text.empty()) ids.push_back(pid_t(std::stol(text)));
    }
    return ids;
  }

  // Sends a request to `computer` whose answer comes after the answers to
  // everything Win_Tavel has queued so far, and waits for that answer.
  ::testing::AssertionResult AwaitAnswersSoFar(const std::string& computer) {
    const std::string as = demo + "/Win_Tavel";
    const Outcome sent =
        RunProgram({std::string(OVK_BUILD_FOLDER) + "/tools/ovk-send", computer,
                    "Shell: return, data: set,Marker, " + computer},
                   root + "/ovk-send",
                   {{"OVK_DRIVES", "C=" + as + "/C;S=" + SharedOf("Win_Tavel")},
                    {"OVK_PROGRAM_FOLDER", as + "/program"}});
    if (sent.status != 0) return ::testing::AssertionFailure() << sent.err;
    if (Eventually([&] { return Variable("Win_Tavel", "Marker") == computer; },
                   ArrivalSeconds))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no answer from " << computer << Diagnostics();
  }

  // Waits until Win_Tavel's data-variables databank holds every part of
  // report `number` of computer `from` under its "ReportTMP" key.
  ::testing::AssertionResult AwaitReport(const std::string& from,
                                         const std::string& number) {
    std::map<std::string, std::string> expected;
    for (const char* part : Parts)
      expected[part] = Variable(from, "Report" + number + " " + part);
    auto arrived = [&] {
      for (const auto& [part, value] : expected)
        if (Variable("Win_Tavel", "ReportTMP " + part) != value) return false;
      return true;
    };
    if (Eventually(arrived, ArrivalSeconds))
      return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& [part, value] : expected)
      failure << "\nReportTMP " << part << ": ["
              << Variable("Win_Tavel", "ReportTMP " + part) << "], expected ["
              << value << "]";
    return failure << Diagnostics();
  }

  // Photographs the window until it shows the red my-tasks text and the
  // green caption (the text blinks, and a closed dialog leaves a moment
  // before the window has drawn itself again); saves the last picture in
  // the build folder.
  Colours PhotographView(const std::string& file) {
    QImage picture;
    Colours colours;
    Eventually(
        [&] {
          picture = x->Photograph(window);
          colours = Measure(picture);
          return colours.caption.width() > 40 && colours.myTaskRed > 40;
        },
        PictureSeconds);
    EXPECT_FALSE(picture.isNull()) << "no picture of the window";
    const std::string path = std::string(OVK_BUILD_FOLDER) + "/" + file;
    EXPECT_TRUE(picture.save(QString::fromStdString(path))) << path;
    return colours;
  }

  // A picture of the window once two pictures in a row are alike but for
  // the blinking caret of a text box.
  QImage SettledPicture(const std::string& id) {
    QImage last = x->Photograph(id), now;
    Eventually(
        [&] {
          now = x->Photograph(id);
          const bool settled =
              !now.isNull() && DifferingPixels(last, now) <= CaretPixels;
          last = now;
          return settled;
        },
        PictureSeconds);
    return now;
  }

  // A menu entry of the main window: the first menu's title is clicked,
  // the arrow keys go `right` menus further along the bar and then down to
  // the entry. A menu opened by a click has no entry chosen yet; one reached
  // with an arrow key has its first entry chosen.
  void ChooseMenuEntry(int right, int entry) {
    const std::string program = x->Xdotool({"getwindowpid", window});
    const std::vector<std::string> shown{"search", "--onlyvisible", "--pid",
                                         program.substr(0, program.find('\n'))};
    const std::string before = x->Xdotool(shown);
    x->Click(window, 28, 9);
    // Keys pressed before the menu is up (a loaded machine) go to the window
    // and are lost, and the keys after them pick another entry.
    Eventually([&] { return x->Xdotool(shown) != before; }, WindowSeconds);
    std::vector<std::string> keys(size_t(right), "Right");
    keys.insert(keys.end(), size_t(right > 0 ? entry : entry + 1), "Down");
    keys.push_back("Return");
    x->Keys(keys);
  }

  // Create/Download: picks the computer, types the number, clicks Download.
  void Download(const std::string& computer, const std::string& number) {
    ChooseMenuEntry(0, 0);
    const std::string box = x->AwaitWindow("Download Report", WindowSeconds);
    ASSERT_NE(box, "") << "no download dialog" << Diagnostics();
    x->Focus(box);
    // The computer box (tNode), then the number entry (tNumEntry), which
    // refuses a fifth character, so its four go first; Download last.
    x->Click(box, 60, 34);
    x->Keys({"ctrl+a"});
    x->Type(computer);
    x->Click(box, 60, 81);
    x->Keys({"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
    x->Type(number);
    x->Click(box, 244, 76);
  }

  std::string window;
  std::unique_ptr<XServer> x;
  std::unique_ptr<Child> script;
};

TEST_P(WindowEndToEndTest, FetchWriteDeleteAndCloseOnADemoCluster) {
  StartDemo();
  window = x->AwaitWindow(Caption, WindowSeconds);
  ASSERT_NE(window, "") << "the window never showed" << Diagnostics();
  const std::vector<pid_t> services = ServiceIds();
  ASSERT_EQ(services.size(), 3u) << Diagnostics();

  // The window starts on Win_Brisko's report 0002, title and date stamp
  // included: the start-up preview asks the own computer, which lacks the
  // report, for them, and its empty answers must not remove the real ones.
  ASSERT_TRUE(Eventually(
      [&] {
        return ReadHost(demo + "/Win_Tavel/program/Console_use.log")
                   .find("(data:Report0002 TDS)") != std::string::npos;
      },
      WindowSeconds))
      << "no start-up preview" << Diagnostics();
  ASSERT_TRUE(AwaitAnswersSoFar("Win_Brisko"));
  ASSERT_TRUE(AwaitReport("Win_Brisko", "0002"));
  EXPECT_EQ(Variable("Win_Tavel", "ReportTMP"), "0002");
  EXPECT_EQ(Variable("Win_Tavel", "ReportTMP author"), "Win_Brisko");
  Colours start = PhotographView("window-e2e-start.png");
  EXPECT_GT(start.caption.width(), 40) << "no green \"Information:\"";
  EXPECT_GT(start.myTaskRed, 40) << "no red task for Win_Tavel";

  // Create/Download from another computer: all six parts arrive.
  ASSERT_NO_FATAL_FAILURE(Download("Win_Mardel", "0003"));
  ASSERT_TRUE(AwaitReport("Win_Mardel", "0003"));
  EXPECT_EQ(Variable("Win_Tavel", "ReportTMP"), "0003");
  EXPECT_EQ(Variable("Win_Tavel", "ReportTMP author"), "Win_Mardel");
  for (const char* part : Parts)
    EXPECT_NE(Variable("Win_Tavel", std::string("ReportTMP ") + part), "")
        << part;
  Colours fetched = PhotographView("window-e2e.png");
  EXPECT_GT(fetched.caption.width(), 40) << "no green \"Information:\"";
  EXPECT_GT(fetched.myTaskRed, 40) << "no red task for Win_Tavel";

  // Back to an own report, whose information Modify then changes: stored
  // here, and shown by the download that follows.
  ASSERT_NO_FATAL_FAILURE(Download("Win_Tavel", "0001"));
  ASSERT_TRUE(AwaitReport("Win_Tavel", "0001"));
  const std::string written = "Written through the Modify dialog.";
  ChooseMenuEntry(1, 1);  // Modify > Information
  const std::string modify = x->AwaitWindow("Modify", WindowSeconds);
  ASSERT_NE(modify, "") << "no modify dialog" << Diagnostics();
  x->Focus(modify);
  x->Click(modify, 200, 100);  // into its information box
  x->Keys({"ctrl+a"});
  x->Type(written);
  x->Keys({"Return"});  // commits the editor
  EXPECT_TRUE(Eventually(
      [&] {
        return Variable("Win_Tavel", "Report0001 information") == written &&
               Variable("Win_Tavel", "ReportTMP information") == written;
      },
      ArrivalSeconds))
      << Variable("Win_Tavel", "Report0001 information") << Diagnostics();

  // Delete, answering Yes (No is the default): the report's keys go, and
  // the download after it brings nothing.
  ChooseMenuEntry(0, 1);  // Report > Delete
  const std::string confirm = x->AwaitWindow("Are you sure\\?", WindowSeconds);
  ASSERT_NE(confirm, "") << "no confirmation" << Diagnostics();
  x->Focus(confirm);
  x->Keys({"y"});
  EXPECT_TRUE(Eventually(
      [&] {
        for (const char* part : Parts)
          if (Variable("Win_Tavel", std::string("Report0001 ") + part) != "" ||
              Variable("Win_Tavel", std::string("ReportTMP ") + part) != "")
            return false;
        return x->AwaitWindow("Are you sure\\?", 0) == "";
      },
      ArrivalSeconds))
      << "Report0001 title: " << Variable("Win_Tavel", "Report0001 title")
      << Diagnostics();
  EXPECT_NE(Variable("Win_Tavel", "Report0004 title"), "")
      << "another report went too";

  // Closing the window ends the program, and with the last window of the
  // cluster every service.
  ASSERT_NO_FATAL_FAILURE(CloseAndAwaitTheEnd());
  for (const char* id : Computers)
    EXPECT_EQ(NodeFlag(id), "DELETED!") << id << Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(, WindowEndToEndTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "UnderOpenbox" : "BareServer";
                         });

// What only a window manager shows: which editor frame is seen and focused,
// and the window minimised, restored and closed across runs.
class WindowManagerTest : public WindowEndToEndTest {
 protected:
  bool UnderWindowManager() override { return true; }
};

TEST_F(WindowManagerTest, StackedEditorsAndTheMinimisedStateAcrossRuns) {
  StartDemo();
  window = x->AwaitWindow(Caption, WindowSeconds);
  ASSERT_NE(window, "") << "the window never showed" << Diagnostics();
  ASSERT_TRUE(AwaitAnswersSoFar("Win_Brisko"));
  ASSERT_TRUE(AwaitReport("Win_Brisko", "0002"));
  // The editors are filled from the view: wait until it shows the goal (its
  // blue caption shows only with it).
  ASSERT_TRUE(
      Eventually([&] { return Measure(x->Photograph(window)).goalBlue > 40; },
                 PictureSeconds))
      << "no goal shown";

  // Two editors opened without Cancel: the user sees the one chosen last,
  // as it looks alone, types into it, and Enter stores it there (before the
  // goal the editor was filled with).
  ChooseMenuEntry(1, 4);  // Modify > Goal describtion
  std::string modify = x->AwaitWindow("Modify", WindowSeconds);
  ASSERT_NE(modify, "") << Diagnostics();
  const QImage alone = SettledPicture(modify);
  x->Click(modify, 344, 212);  // its Cancel
  ASSERT_TRUE(Eventually([&] { return x->AwaitWindow("Modify", 0) == ""; },
                         WindowSeconds));
  ChooseMenuEntry(1, 1);  // Modify > Information
  ASSERT_NE(x->AwaitWindow("Modify", WindowSeconds), "");
  ChooseMenuEntry(1, 4);  // Modify > Goal describtion
  modify = x->AwaitWindow("Modify", WindowSeconds);
  ASSERT_NE(modify, "");
  const QImage stacked = SettledPicture(modify);
  EXPECT_LE(DifferingPixels(alone, stacked), CaretPixels)
      << "the goal editor does not look as it does alone";
  const std::string goal = "Typed into the goal editor.";
  x->Type(goal);
  x->Keys({"Return"});
  EXPECT_TRUE(Eventually(
      [&] {
        return Variable("Win_Tavel", "Report0002 goal").rfind(goal, 0) == 0;
      },
      ArrivalSeconds))
      << "goal: [" << Variable("Win_Tavel", "Report0002 goal")
      << "] information: [" << Variable("Win_Tavel", "Report0002 information")
      << "]" << Diagnostics();
  EXPECT_EQ(Variable("Win_Tavel", "Report0002 information"), "");

  // Minimised through the window manager: the state is kept, and a window
  // closed while minimised starts minimised again.
  EXPECT_EQ(StoredState(), "0");
  x->Xdotool({"windowminimize", "--sync", window});
  EXPECT_TRUE(Eventually([&] { return StoredState() == "1"; }, WindowSeconds))
      << StoredState();
  ASSERT_NO_FATAL_FAILURE(CloseAndAwaitTheEnd());

  StartDemo();
  window = x->AwaitWindow(Caption, WindowSeconds, false);
  ASSERT_NE(window, "") << "no window" << Diagnostics();
  EXPECT_TRUE(
      Eventually([&] { return x->ManagedState(window) == 3; }, WindowSeconds))
      << "not minimised: WM_STATE " << x->ManagedState(window);
  // The first ticks of the running window leave the state as stored.
  ASSERT_TRUE(AwaitAnswersSoFar("Win_Tavel"));
  EXPECT_EQ(x->ManagedState(window), 3);
  EXPECT_EQ(StoredState(), "1");

  // Restored by the user: shown normal, and so stored.
  x->Xdotool({"windowactivate", "--sync", window});
  EXPECT_TRUE(Eventually([&] { return StoredState() == "0"; }, WindowSeconds))
      << StoredState();
  EXPECT_EQ(x->ManagedState(window), 1);
  ASSERT_NO_FATAL_FAILURE(CloseAndAwaitTheEnd());
}

}  // namespace
}  // namespace Testing

// Mounts and unmounts a network drive of `kind`: the exit status of its
// setup (77 when this machine cannot mount one), why it failed in *why.
int TryNetworkDrive(const std::string& kind, std::string* why) {
  char folder[] = "/tmp/ovk-e2e-netfs.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string drive = std::string(folder) + "/drive";
  const Testing::Outcome up =
      Testing::RunProgram({OVK_NETFS_SCRIPT, "up", kind, drive}, drive + ".up");
  Testing::RunProgram({OVK_NETFS_SCRIPT, "down", drive}, drive + ".down");
  std::filesystem::remove_all(folder);
  *why = up.err;
  return up.status;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--netfs") {
    Testing::netfs = argv[2];
    std::string why;
    if (const int status = TryNetworkDrive(Testing::netfs, &why)) {
      std::printf("%s: no %s drive: %s\n", status == 77 ? "SKIPPED" : "FAILED",
                  argv[2], why.c_str());
      return status == 77 ? 77 : 1;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--netfs KIND] [gtest options]\n", argv[0]);
    return 2;
  }
  const std::string missing = Testing::MissingXPrograms();
  if (!missing.empty()) {
    std::printf(
        "SKIPPED: the window's end-to-end tests need an X server; missing: "
        "%s (scripts/install-deps.sh installs them)\n",
        missing.c_str());
    return 77;
  }
  return RUN_ALL_TESTS();
}
