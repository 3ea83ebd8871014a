// The cluster at scale, on one host:
//
//   computer list  the download dialog's list filled from a cluster-nodes
//                  folder of 200 node files (one in ten marked DELETED!),
//                  beside the bare calls that do the same: list the folder,
//                  sort, open and read each file and look for its flag
//   drain          a queue of 10,000 entries (each a "DO data: set" for one
//                  of ten keys) carried out by ovk-console, until its input
//                  file is empty and its batch carried; beside it the least
//                  a drain of one entry at a time does: read the
//                  queue, write the rest beside it and rename it over, once
//                  per entry, with no lock, no swap copy and no command run
//
//   bench_cluster [NODES [ENTRIES]]
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support.h"
#include "data/data.h"
#include "data/text.h"
#include "platform/platform.h"
#include "ui/dlbox.h"
#include "ui/window.h"

namespace {

using Bench::Computer;

// ---------------------------------------------------------- computer list

void LayNodes(const Computer& a, int count) {
  for (int n = 0; n < count; ++n) {
    char id[16];
    std::snprintf(id, sizeof id, "PC%03d", n);
    Bench::WriteFile(
        a.shared + "/Nodes/" + id,
        std::string("INTERNAL FLAG = ") +
            (n % 10 == 9 ? "DELETED!" : "EXISTS!") +
            "\r\nTDS = 14:03:27 12-31-2003\r\nUnreal delete=YES\r\n"
            "PO Input=S:\\Queues\\" +
            id + ".POF\r\n");
  }
}

std::string ReadWhole(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return content;
  struct stat st;
  fstat(fd, &st);
  content.resize(size_t(st.st_size));
  const ssize_t n = read(fd, content.data(), content.size());
  content.resize(n > 0 ? size_t(n) : 0);
  close(fd);
  return content;
}

// The least that fills the list: the live node files' names, sorted.
std::vector<std::string> BareList(const std::string& folder) {
  std::vector<std::string> names, live;
  DIR* dir = opendir(folder.c_str());
  while (struct dirent* entry = readdir(dir))
    if (entry->d_type == DT_REG) names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    if (ReadWhole(folder + "/" + name).find("FLAG = EXISTS!") !=
        std::string::npos)
      live.push_back(name);
  return live;
}

void ComputerList(const Computer& a, int nodes, int rounds) {
  LayNodes(a, nodes);
  int qtArgc = 1;
  char name[] = "bench_cluster";
  char* qtArgv[] = {name, nullptr};
  QApplication application(qtArgc, qtArgv);
  Gui::Window window;
  std::vector<double> ours, bare, ratios;
  int offered = 0;
  for (int n = -1; n < rounds; ++n) {
    Gui::DLBox box(&window);
    double start = Bench::Now();
    box.FillComputerList();
    const double o = Bench::Now() - start;
    offered = box.findChild<QComboBox*>("tNode")->count();
    start = Bench::Now();
    const size_t live = BareList(a.shared + "/Nodes").size();
    const double b = Bench::Now() - start;
    if (n < 0 || live == 0) continue;
    ours.push_back(o * 1000);
    bare.push_back(b * 1000);
    ratios.push_back(o / b);
  }
  std::printf(
      "computer list from %d node files (%d offered), %d rounds: fill %.2f "
      "ms, bare calls %.2f ms (medians); ratio of rounds: median %.2f\n",
      nodes, offered, rounds, Bench::Median(ours), Bench::Median(bare),
      Bench::Median(ratios));
  Bench::Row("computer list from " + std::to_string(nodes) + " node files",
             Bench::Figure(Bench::Median(ours), 2, "ms"),
             Bench::Figure(Bench::Median(bare), 2, "ms") + " bare calls",
             Bench::Median(ratios), "none set");
}

// ------------------------------------------------------------------ drain

std::string Queue(int entries) {
  std::string queue;
  char line[160];
  for (int n = 0; n < entries; ++n) {
    std::snprintf(line, sizeof line,
                  "--- Entry by CFP Default on 12-31-2003 14:03:27.25\r\n"
                  "SET SOURCE = A\r\nDO data: set,Drain %d,value %05d\r\n",
                  n % 10, n);
    queue += line;
  }
  return queue;
}

// The queue without its top entry: everything from the second header on.
std::string RestOf(const std::string& queue) {
  const size_t second = queue.find("\r\n---", queue.find("---") + 3);
  return second == std::string::npos ? "" : queue.substr(second + 2);
}

double BareDrain(const std::string& folder, const std::string& queue) {
  const std::string path = folder + "/bare.POF", beside = path + ".new";
  Bench::WriteFile(path, queue);
  const double start = Bench::Now();
  for (;;) {
    const std::string rest = RestOf(ReadWhole(path));
    const int fd = open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(fd, rest.data(), rest.size()) < 0) break;
    close(fd);
    rename(beside.c_str(), path.c_str());
    if (rest.empty()) break;
  }
  return Bench::Now() - start;
}

void Drain(const std::string& root, const Computer& a, int entries) {
  const std::string queue = Queue(entries);
  const double bare = BareDrain(root, queue);
  const std::string input = a.shared + "/Queues/A.POF";
  Bench::WriteFile(input, queue);
  const double start = Bench::Now();
  const pid_t console = Bench::StartConsole(a, OVK_CONSOLE_PROGRAM);
  Bench::ProcessorTime used;
  struct stat st;
  // Done when the input is empty and no batch taken off it is still being
  // carried out.
  while (stat(input.c_str(), &st) != 0 || st.st_size > 0 ||
         stat((input + ".taken").c_str(), &st) == 0) {
    if (Bench::Now() - start > 600) break;
    used = Bench::ProcessorTimeOf(console);
    usleep(10000);
  }
  const double seconds = Bench::Now() - start;
  used = Bench::ProcessorTimeOf(console);
  Bench::Stop(console);
  std::printf(
      "drain of %d entries (%.0f KB) by ovk-console: %.2f s (%.2f s of "
      "processor time, %.0f entries a second); bare drain %.2f s; ratio "
      "%.2f\n",
      entries, double(queue.size()) / 1024, seconds, used.statSeconds,
      entries / seconds, bare, seconds / bare);
  Bench::Row(
      "queue of " + std::to_string(entries) + " entries drained by ovk-console",
      Bench::Figure(seconds, 1, "s") + " (" +
          Bench::Figure(entries / seconds, 0, "entries/s") + ")",
      Bench::Figure(bare, 1, "s") + " bare drain", seconds / bare,
      "5,000 entries/s or more; the queue is taken in batches");
}

}  // namespace

int main(int argc, char** argv) {
  const int nodes = argc > 1 ? std::atoi(argv[1]) : 200;
  const int entries = argc > 2 ? std::atoi(argv[2]) : 10000;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string root = Bench::MakeTempFolder();
  const Computer a{"A", root + "/A", root + "/S"};
  a.Lay("");
  a.Enter();
  ComputerList(a, nodes, 20);
  Drain(root, a, entries);
  Bench::RemoveFolder(root);
  return 0;
}
