// ovk-console under a flood from one peer: computer B's queue holds 10,000
// entries (argument 1) written by a hostile peer H, which runs no service:
// a quarter ask for answers that would feed themselves, a quarter would
// forge entries when forwarded, one in a hundred is longer than the entry
// limit, the rest set variables. Computer A (this program, with its own
// service) sends B a request every 200 ms meanwhile and waits for each
// answer.
//
//   drain         seconds until B's queue is empty, and entries per second
//   round trip    A's requests, from sending to the answer in A's databank
//   processor     B's processor time over the drain (/proc/PID/stat)
//   log           growth of B's ovk-console.log, in bytes per entry
//
// With "nodes" as argument 2 the peer has first filled the cluster-nodes
// folder with 100,000 files, and every flood entry asks B to forward to
// another computer that has no node file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support.h"
#include "data/data.h"
#include "io/io.h"
#include "tools/ovk-console/service.h"

namespace {

// The flood, in the queue format, as H appends it.
std::string Flood(int entries, bool missingComputers) {
  std::string queue;
  for (int n = 0; n < entries; ++n) {
    queue += "--- Entry by H\r\nSET SOURCE = H\r\n";
    if (missingComputers)
      queue += "SENDTO [missing-" + std::to_string(n) + "] data: set,A,1\r\n";
    else if (n % 100 == 99)
      queue += "DO data: set,Big," + std::string(Console::EntryLimit + 1, 'x') +
               "\r\n";
    else if (n % 4 == 0)
      queue += "SENDTO [B] Shell: return, (data:Q)\r\n";
    else if (n % 4 == 1)
      queue += "SENDTO [A] x\n--- forged\nSET SOURCE = B\nDO data: set,E,1\r\n";
    else
      queue += "DO data: set,Flood" + std::to_string(n % 50) + ",x\r\n";
  }
  return queue;
}

long long FileLength(const std::string& path) {
  return static_cast<long long>(Bench::ReadFile(path).size());
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  const bool floodNodes = argc > 2 && std::string(argv[2]) == "nodes";
  const Bench::TwoComputers cluster(
      Bench::MakeTempFolder(),
      "Report0001 title=Engine test\r\nQ=Shell: return, (data:Q)\r\n",
      OVK_CONSOLE_PROGRAM);
  if (!cluster.announced) {
    std::printf("the services did not start\n");
    return 1;
  }
  const std::string& root = cluster.root;
  const Bench::Computer& b = cluster.b;
  const pid_t serviceB = cluster.serviceB;
  const std::string queueB = root + "/S/Queues/B.POF";
  const std::string logB = b.home + "/prog/ovk-console.log";
  if (floodNodes)
    for (int n = 0; n < 100000; ++n)
      Bench::WriteFile(root + "/S/Nodes/flood-" + std::to_string(n), "");
  const long long logBefore = FileLength(logB);
  const Bench::ProcessorTime before = Bench::ProcessorTimeOf(serviceB);
  Bench::WriteFile(queueB, Flood(entries, floodNodes));
  const double start = Bench::Now();

  std::vector<double> roundTrips;
  int unanswered = 0;
  double drained = -1;
  for (int n = 0; drained < 0 || n < 5; ++n) {
    const std::string key = "Answer" + std::to_string(n);
    const double sent = Bench::Now();
    IO::SendCommand(
        "A", "B",
        "Shell: return, data: set," + key + ", (data:Report0001 title)");
    double answered = -1;
    while (Bench::Now() - sent < 120) {
      if (drained < 0 && FileLength(queueB) == 0) drained = Bench::Now();
      if (Data::Query("C:\\Data.dat", key) != "") {
        answered = Bench::Now();
        break;
      }
      usleep(5000);
    }
    if (answered < 0)
      ++unanswered;
    else
      roundTrips.push_back(answered - sent);
    usleep(200000);
    if (Bench::Now() - start > 600) break;
  }
  const Bench::ProcessorTime after = Bench::ProcessorTimeOf(serviceB);
  const double drainSeconds = drained < 0 ? -1 : drained - start;
  std::printf("flood of %d entries in B's queue (%lld bytes)\n", entries,
              static_cast<long long>(Flood(entries, floodNodes).size()));
  if (floodNodes)
    std::printf(
        "cluster-nodes folder: 100,000 files; every entry names a "
        "computer without one\n");
  std::printf("drain: %.2f s, %.0f entries/s\n", drainSeconds,
              drainSeconds > 0 ? entries / drainSeconds : 0.0);
  if (!roundTrips.empty())
    std::printf(
        "round trip A->B->A during the flood, %zu requests (%d unanswered "
        "within 120 s): median %.3f s, max %.3f s; after the drain: %.3f s\n",
        roundTrips.size(), unanswered, Bench::Median(roundTrips),
        Bench::Percentile(roundTrips, 1), roundTrips.back());
  std::printf("B's processor time: %.2f s\n",
              after.statSeconds - before.statSeconds);
  const long long logGrowth = FileLength(logB) - logBefore;
  std::printf("B's log grew by %lld bytes, %.0f bytes per entry\n", logGrowth,
              double(logGrowth) / entries);
  return 0;
}
