// A fetch on a demo cluster of two computers on one host, each with its own
// ovk-console: this program is computer A's report window (Qt, offscreen
// unless QT_QPA_PLATFORM says otherwise), B holds report 0001. Measured:
//
//   round trip  the six request commands of a download sent from A to B,
//               until all six answers stand in A's data-variables databank
//               (no window involved)
//   fetch       from Download (the button clicked) to the end of the first
//               Reader tick that shows all six parts, at the default pulse
//               and at a pulse of 100; each Download is clicked after a
//               random pause, so it falls anywhere between two ticks
//
//   bench_fetch [FETCHES_AT_1000 [FETCHES_AT_100]]
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <random>

#include "bench/support.h"
#include "data/data.h"
#include "data/text.h"
#include "io/io.h"
#include "platform/platform.h"
#include "tools/ovk-console/service.h"
#include "ui/dlbox.h"
#include "ui/window.h"

namespace {

using Bench::Computer;

const char* const Parts[] = {" title",   " TDS",  " information",
                             " problem", " goal", " to do"};

std::string Report() {
  std::string content;
  for (const char* part : Parts)
    content += std::string("Report0001") + part + "=The" + part +
               " of report 0001 [A] task []\r\n";
  return content;
}

void Pause(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// The six requests sent as a download sends them, until all answers are in.
double RoundTrip(const Computer& a) {
  const std::string variables = "C:\\Data.dat";
  for (const char* part : Parts)
    Data::RemoveEntry(variables, std::string("ReportTMP") + part);
  Platform::FolderWatch watch("C:\\");
  while (watch.Wait(0)) {
  }
  const double start = Bench::Now();
  for (const char* part : Parts)
    IO::SendCommand("A", "B",
                    std::string("Shell: return, data: set,ReportTMP") + part +
                        ", (data:Report0001" + part + ")");
  auto allIn = [&] {
    for (const char* part : Parts)
      if (Data::Query(variables, std::string("ReportTMP") + part).empty())
        return false;
    return true;
  };
  while (!allIn()) {
    if (Bench::Now() - start > 10) return -1;
    watch.Wait(5);
  }
  (void)a;
  return Bench::Now() - start;
}

bool AllShown(QWidget* window) {
  for (const char* name : {"lRepTitle", "lRepDate"}) {
    QLabel* label = window->findChild<QLabel*>(name);
    if (!label || label->text().trimmed().isEmpty()) return false;
  }
  for (const char* name : {"tInfo", "tProblem", "tGoal", "tToDo"}) {
    QPlainTextEdit* box = window->findChild<QPlainTextEdit*>(name);
    if (!box || box->toPlainText().isEmpty()) return false;
  }
  return true;
}

// Seconds from the click on Download to the end of the tick that shows all
// six parts; -1 when they did not show within 10 s. `clicked` receives the
// seconds the Download itself took.
double Fetch(Gui::Window& window, QPushButton* download, QTimer* reader,
             double* clicked) {
  QEventLoop loop;
  double shown = -1;
  const double start = Bench::Now();
  // Connected after the window's own handler, so it runs after the tick.
  auto check = QObject::connect(reader, &QTimer::timeout, &loop, [&] {
    if (AllShown(&window)) {
      shown = Bench::Now() - start;
      loop.quit();
    }
  });
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  download->click();
  *clicked = Bench::Now() - start;
  loop.exec();
  QObject::disconnect(check);
  return shown;
}

void Fetches(Gui::Window& window, int pulse, int count, double roundTrip) {
  Data::Set("C:\\STATUS", "Pulse", std::to_string(pulse));
  Gui::DLBox* box = window.DownloadBox();
  QPushButton* download = box->findChild<QPushButton*>("cDownload");
  QTimer* reader = window.findChild<QTimer*>("Reader");
  std::mt19937 random(pulse);
  std::uniform_int_distribution<int> phase(0, pulse);
  // The tick after the next one, at the latest, runs at the new pulse.
  Pause(2 * std::max(pulse, 1000));
  std::vector<double> ms, clicks;
  for (int n = 0; n < count; ++n) {
    Pause(pulse + phase(random));
    double clicked = 0;
    const double seconds = Fetch(window, download, reader, &clicked);
    clicks.push_back(clicked * 1000);
    if (seconds < 0) {
      std::printf("fetch at pulse %d: the parts did not show within 10 s\n",
                  pulse);
      continue;
    }
    ms.push_back(seconds * 1000);
  }
  if (ms.empty()) return;
  std::printf(
      "fetch from Download to all six parts shown, pulse %d ms, %zu fetches: "
      "median %.1f ms, 90th percentile %.1f ms, max %.1f ms (the Download "
      "itself: median %.1f ms); goal %s %.1f ms\n",
      pulse, ms.size(), Bench::Median(ms), Bench::Percentile(ms, 0.9),
      Bench::Percentile(ms, 1), Bench::Median(clicks),
      pulse == 100 ? "below" : "at most (pulse + slowest round trip)",
      pulse == 100 ? 150.0 : pulse + roundTrip * 1000);
  const double goal = pulse == 100 ? 150.0 : pulse + roundTrip * 1000;
  const double worst = Bench::Percentile(ms, 1);
  Bench::Row(
      "fetch, Download to six parts shown, pulse " + std::to_string(pulse) +
          " (" + std::to_string(ms.size()) + " fetches)",
      "median " + Bench::Figure(Bench::Median(ms), 1, "ms") + ", max " +
          Bench::Figure(worst, 1, "ms"),
      pulse == 100
          ? "150 ms"
          : "pulse + slowest round trip " + Bench::Figure(goal, 1, "ms"),
      worst / goal,
      Bench::Goal(pulse == 100 ? "max below 150 ms"
                               : "max at most pulse + slowest round trip",
                  worst <= goal));
}

}  // namespace

int main(int argc, char** argv) {
  const int atDefault = argc > 1 ? std::atoi(argv[1]) : 10;
  const int atHundred = argc > 2 ? std::atoi(argv[2]) : 30;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string root = Bench::MakeTempFolder();
  const Computer a = Bench::MakeComputer("A", root + "/A", root + "/S"),
                 b = Bench::MakeComputer("B", root + "/B", root + "/S");
  a.Lay("");
  b.Lay(Report());
  const pid_t consoleA = Bench::StartConsole(a, OVK_CONSOLE_PROGRAM);
  const pid_t consoleB = Bench::StartConsole(b, OVK_CONSOLE_PROGRAM);
  if (!Bench::AwaitNode(a) || !Bench::AwaitNode(b)) {
    std::printf("bench_fetch: the console services did not start\n");
  } else {
    a.Enter();
    std::vector<double> trips;
    // Each round trip starts at a random moment of the services' polls (see
    // bench_console).
    std::mt19937 random(10);
    std::uniform_int_distribution<int> phase(0, Console::PollMilliseconds);
    for (int n = 0; n < 10; ++n) {
      const double seconds = RoundTrip(a);
      if (seconds >= 0) trips.push_back(seconds);
      usleep((100 + phase(random)) * 1000);
    }
    // A fetch waits at worst for the answers and then for a whole pulse:
    // the goal takes the slowest round trip seen.
    const double roundTrip = trips.empty() ? 0 : Bench::Percentile(trips, 1);
    std::printf(
        "round trip of the six requests A->B->A, %zu times: median %.2f ms, "
        "max %.2f ms\n",
        trips.size(), Bench::Median(trips) * 1000, roundTrip * 1000);
    int qtArgc = 1;
    char name[] = "bench_fetch";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    {
      Gui::Window window;
      window.Open();
      Gui::DLBox* box = window.DownloadBox();
      box->findChild<QComboBox*>("tNode")->setEditText("B");
      box->findChild<QLineEdit*>("tNumEntry")->setText("0001");
      Fetches(window, 1000, atDefault, roundTrip);
      Fetches(window, 100, atHundred, roundTrip);
      window.close();
    }
  }
  Bench::Stop(consoleA);
  Bench::Stop(consoleB);
  Bench::RemoveFolder(root);
  return 0;
}
