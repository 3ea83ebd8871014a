// The console link with real services: two computers A and B on a temporary
// drive root (own drive C: each, a shared drive S:), one ovk-console each.
//
//   round trip  A sends B "Shell: return, data: set,RoundTrip, (data:...)"
//               through IO::SendCommand and waits until the value stands in
//               A's data-variables databank; both services idle before each
//               request (a pause between requests, longer by a random part
//               of the services' poll).
//   idle        processor time of an idle ovk-console over 10 seconds, from
//               /proc/PID/stat (user + system, in clock ticks) and, where the
//               kernel has it, /proc/PID/schedstat (nanoseconds).
//
// A small program rather than Google Benchmark: the figures are a median
// over separate requests and a processor share of another process.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/support.h"
#include "data/data.h"
#include "io/io.h"
#include "platform/platform.h"
#include "tools/ovk-console/service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `done` holds, sleeping on changes of the folder in between;
// false after 10 seconds.
template <class Done>
bool AwaitChange(Platform::FolderWatch& watch, Done done) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > end) return false;
    watch.Wait(5);
  }
  return true;
}

void RoundTrips(int count, int pauseMilliseconds) {
  const std::string variables = "C:\\Data.dat";
  Platform::FolderWatch watch("C:\\");
  std::vector<double> milliseconds;
  // A pause of a fixed length would send each request at the same moment of
  // the services' polls, and a run would measure one wait for the poll over
  // and over, short or long by chance; a part of a poll drawn at random
  // spreads the requests over the whole of it.
  std::mt19937 random(count);
  std::uniform_int_distribution<int> phase(0, Console::PollMilliseconds);
  for (int n = 0; n < count; ++n) {
    Data::RemoveEntry(variables, "RoundTrip");
    // Both services back in their wait.
    usleep((pauseMilliseconds + phase(random)) * 1000);
    while (watch.Wait(0)) {
    }
    const auto start = Clock::now();
    IO::SendCommand("A", "B",
                    "Shell: return, data: set,RoundTrip, (data:Report0001 "
                    "title)");
    const bool arrived = AwaitChange(
        watch, [&] { return Data::Query(variables, "RoundTrip") != ""; });
    const double elapsed =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!arrived) {
      std::printf("round trip %d: no answer within 10 s\n", n + 1);
      continue;
    }
    milliseconds.push_back(elapsed);
  }
  if (milliseconds.empty()) return;
  std::printf(
      "round trip A->B->A, %zu requests, %d ms apart: median %.2f ms, "
      "min %.2f ms, 90th percentile %.2f ms, max %.2f ms\n",
      milliseconds.size(), pauseMilliseconds, Bench::Median(milliseconds),
      Bench::Percentile(milliseconds, 0), Bench::Percentile(milliseconds, 0.9),
      Bench::Percentile(milliseconds, 1));
}

void IdleProcessorTime(pid_t pid, int seconds) {
  const Bench::ProcessorTime before = Bench::ProcessorTimeOf(pid);
  sleep(seconds);
  const Bench::ProcessorTime after = Bench::ProcessorTimeOf(pid);
  const double stat = after.statSeconds - before.statSeconds;
  std::printf(
      "idle ovk-console over %d s: %.3f s processor time by /proc/PID/stat "
      "(%.3f %% of one core)",
      seconds, stat, 100 * stat / seconds);
  if (before.schedSeconds >= 0) {
    const double sched = after.schedSeconds - before.schedSeconds;
    std::printf("; %.6f s by /proc/PID/schedstat (%.4f %% of one core)", sched,
                100 * sched / seconds);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  const int pause = argc > 2 ? std::atoi(argv[2]) : 200;
  const Bench::TwoComputers cluster(Bench::MakeTempFolder(),
                                    "Report0001 title=Engine test\r\n",
                                    OVK_CONSOLE_PROGRAM);
  if (cluster.announced) {
    RoundTrips(count, pause);
    IdleProcessorTime(cluster.serviceB, 10);
  } else {
    std::printf("the services did not start\n");
  }
  return 0;
}
