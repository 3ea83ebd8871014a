// The checks of the cluster as this computer sees it: the shared drive's
// clock, the own console service and its queue, the uniqueness of the local
// ID, and a round trip to every computer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/data.h"
#include "data/text.h"
#include "file/file.h"
#include "io/io.h"
#include "io/liveness.h"
#include "platform/platform.h"
#include "tools/ovk-console/service.h"
#include "tools/ovk-doctor/doctor.h"
#include "tools/ovk-doctor/probe.h"

namespace Doctor {
namespace {

// Clocks this far apart make the waits between computers visibly uneven.
constexpr double ClockWarnSeconds = 2;
// How long a queue that holds entries may keep its top entry before the
// service counts as not draining it: well above its poll interval.
constexpr int DrainSeconds = 3;
// The pause between two looks in Drains and AwaitAnswers. Over the DrainSeconds window of 3 s this
// gives at most about 150 looks at the queue's file.
constexpr int PollMilliseconds = 20;

// The one fix offered for every failure of the own service that a restart cures, in CheckService
// and in CheckQueue.
const char* const RestartFix =
    "systemctl --user restart ovk-console (or start ovk-console by hand); "
    "journalctl --user -u ovk-console and ovk-console.log say why it stopped";

// How far this computer's clock is ahead of a file's modification time,
// both read as local calendar time.
double SecondsSince(const Platform::FileSignature& signature) {
  // The file's whole seconds are turned into local calendar time and then into continuous seconds,
  // and its nanoseconds are taken off as a fraction. Example: now 12:00:05.5 and a file written at
  // 12:00:03 with 200000000 ns give 5.5 - 3 - 0.2 = 2.3. A positive result means this clock is
  // ahead.
  return Platform::ContinuousSeconds(Platform::Current().Now()) -
         Platform::ContinuousSeconds(
             Platform::LocalTime(signature.modifiedSeconds)) -
         signature.modifiedNanos / 1e9;
}

// One decimal place, so 2.35 prints as about "2.3" or "2.4" by printf's rounding, and -0.04 as
// "-0.0".
std::string Rounded(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// A node counts as live only when its INTERNAL FLAG, trimmed and upper-cased, reads EXISTS!. So "
// exists! " is live, while any other text or an empty value is not.
bool LiveFlag(const std::string& node) {
  return Text::UpperCase(Text::Trim(Data::Query(node, "INTERNAL FLAG"))) ==
         "EXISTS!";
}

// How long ago the service behind a node file last refreshed it, by the
// shared drive's clock when it is known (never below 0: the drive's clock
// was read in whole seconds). False when there is no node file.
bool AgeOf(const std::string& node, const DriveClock& clock, double* age) {
  Platform::FileSignature signature;
  // A failed signature leaves *age untouched. Callers must not read it after a false return.
  if (!Platform::Current().Signature(node, &signature)) return false;
  *age = clock.known ? double(clock.now - signature.modifiedSeconds) -
                           signature.modifiedNanos / 1e9
                     : SecondsSince(signature);
  // Example: the drive's clock says 100 and the file was written at 100 s plus 400000000 ns. That
  // gives -0.4, which is shown as 0.
  if (*age < 0) *age = 0;
  return true;
}

// Strictly greater: an age equal to the bound still counts as fresh.
bool Stale(double age) { return age > Declarations::kNodeStaleSeconds; }

std::string AgeText(double age) {
  return "refreshed " + Rounded(age) + " s ago";
}

// ------------------------------------------------------- the own service

std::string NodeOf(const Computer& computer, const std::string& id) {
  // The node file's path in system form: the cluster-nodes folder, a backslash, then the ID.
  return computer.nodes + "\\" + id;
}

// The process a node file names when it was written on this computer, or 0
// (another computer, or a service that names none).
long ProcessOf(const std::string& node) {
  // The node's Host must match this computer's host name exactly after trimming. A node written
  // elsewhere gives 0, so its process is never looked up here.
  if (Text::Trim(Data::Query(node, "Host")) != Platform::HostName()) return 0;
  // atol yields 0 for a missing or non-numeric Process ID. The callers test process > 0 before
  // using the number.
  return std::atol(Data::Query(node, "Process ID").c_str());
}

// Whether this computer's service runs: its node file is present and live,
// the process it names runs, and it was refreshed within the liveness bound.
bool CheckService(const Computer& computer, const DriveClock& clock,
                  Report* report) {
  // The tests run in a fixed order: node file present, live flag, named process running, then
  // freshness. The first one that fails is the only one reported. The false it returns keeps
  // CheckComputers from sending any request.
  const std::string check = "console service";
  const std::string node = NodeOf(computer, computer.id);
  double age = 0;
  if (!AgeOf(node, clock, &age)) {
    report->Fail(check,
                 "no node file " + node + ": the service has not run here",
                 "systemctl --user enable --now ovk-console (or start "
                 "ovk-console by hand)");
    return false;
  }
  if (!LiveFlag(node)) {
    report->Fail(check,
                 "stopped: its node file " + node + " is marked \"" +
                     Data::Query(node, "INTERNAL FLAG") + "\"",
                 "systemctl --user start ovk-console (or start ovk-console by "
                 "hand)");
    return false;
  }
  // With no usable process (0), the running test is skipped and the stale message cannot tell a
  // hang from a death.
  const long process = ProcessOf(node);
  const std::string named = "process " + std::to_string(process);
  if (process > 0 && !Platform::ProcessRunsProgram(process, "ovk-console")) {
    report->Fail(check,
                 "its node file " + node + " names " + named +
                     ", which does not run: the service ended without "
                     "withdrawing it",
                 RestartFix);
    return false;
  }
  // A process that still runs behind a stale node file is reported as hung, so the fix kills it
  // before the restart.
  if (Stale(age)) {
    report->Fail(
        check,
        "its node file " + node + " was " + AgeText(age) +
            " (a running service refreshes it every " +
            std::to_string(Declarations::kNodeRefreshSeconds) + " s): " +
            (process > 0 ? named + " runs but hangs"
                         : "the service has died or hangs"),
        process > 0 ? "kill " + std::to_string(process) + "; " + RestartFix
                    : RestartFix);
    return false;
  }
  report->Ok(check, (process > 0 ? named + " runs; node file " : "node file ") +
                        node + " " + AgeText(age));
  return true;
}

// Counts the lines that begin with "---", one for each entry. A queue whose text has no such line
// counts as 0 and is reported empty.
size_t EntriesIn(const std::string& queue) {
  size_t entries = 0;
  for (const Platform::Line& line : Platform::SplitLines(queue))
    if (line.text.starts_with("---")) ++entries;
  return entries;
}

// Whether the queue's file changes within DrainSeconds: a removal puts a
// new file in place.
bool Drains(const std::string& input, const Platform::FileSignature& before) {
  Platform::Env& env = Platform::Current();
  const long long end = env.MonotonicNanos() + DrainSeconds * 1000000000LL;
  Platform::FileSignature now;
  while (env.MonotonicNanos() < end) {
    if (!env.Signature(input, &now) || !(now == before)) return true;
    env.Sleep(PollMilliseconds);
  }
  return false;
}

void CheckQueue(const Computer& computer, Report* report) {
  const std::string check = "input queue";
  Platform::Env& env = Platform::Current();
  // The queue path is resolved to a host path, so the signature and the read go to the real file.
  const std::string input = File::ResolvePath(computer.input);
  Platform::FileSignature before;
  // A queue file that does not exist yet is fine: the service has had nothing to take.
  if (!env.Signature(input, &before)) {
    report->Ok(check, input + " is empty (no file yet)");
    return;
  }
  std::string content;
  if (!env.ReadFile(input, &content)) {
    report->Fail(check, input + " cannot be read by this user",
                 "give this user read and write access to " + Shown(input));
    return;
  }
  const size_t entries = EntriesIn(content);
  const std::string holds = input + " holds " + std::to_string(entries) +
                            " entr" + (entries == 1 ? "y" : "ies");
  // An empty queue skips the wait: with nothing to take, no change can be expected.
  if (entries == 0)
    report->Ok(check, input + " is empty");
  else if (Drains(input, before))
    report->Ok(check, holds + ", and the service is taking them");
  else
    report->Fail(check,
                 holds + ", and the service took none within " +
                     std::to_string(DrainSeconds) +
                     " s: it does not drain its queue",
                 RestartFix);
}

// ----------------------------------------------------------- uniqueness

// Two computers with one ID share one node file, and the later start takes
// it over; two IDs on one input file make two services take each other's
// entries.
void CheckUniqueId(const Computer& computer,
                   const std::vector<std::string>& nodes, Report* report) {
  // Each node file is checked in name order, and the first conflict ends the check with one FAIL.
  // The Host test below runs only when no node clashed.
  const std::string check = "unique ID";
  const std::string own = NodeOf(computer, computer.id);
  const std::string input = Data::ResolveDatabankPath(computer.input);
  for (const std::string& name : nodes) {
    const std::string node = NodeOf(computer, name);
    // Two IDs that differ only in case map to one computer, since IDs match regardless of case.
    if (name != computer.id && Text::EqualsIgnoringCase(name, computer.id)) {
      report->Fail(check,
                   "the node files " + computer.id + " and " + name +
                       " name one computer: IDs match regardless of case",
                   "give one of these computers another \"Local ID\"");
      return;
    }
    // Both sides are resolved to host paths and compared without regard to case, so two spellings
    // of one file still count as the same input.
    const std::string named = Data::Query(node, "PO Input");
    const bool sameInput =
        Text::EqualsIgnoringCase(Data::ResolveDatabankPath(named), input);
    // The own node naming a different input means another computer with this ID wrote it. An empty
    // PO Input is let pass.
    if (name == computer.id && !named.empty() && !sameInput) {
      report->Fail(check,
                   "the node file " + own + " names the input " + named +
                       ", not this computer's " + computer.input +
                       ": another computer uses the ID " + computer.id,
                   "give one of the two computers another \"Local ID\"");
      return;
    }
    // Another computer sharing this input is reported only while its node is live. A stopped one
    // takes no entries.
    if (name != computer.id && sameInput && LiveFlag(node)) {
      report->Fail(check,
                   "computer " + name + " names this computer's input " +
                       computer.input + " too: two services take its entries",
                   "give each computer an input file of its own (\"OVKC PO "
                   "Input\")");
      return;
    }
  }
  if (const std::string host = Text::Trim(Data::Query(own, "Host"));
      !host.empty() && host != Platform::HostName()) {
    report->Fail(check,
                 "the node file " + own + " was written on the host " + host +
                     ", not on this one (" + Platform::HostName() +
                     "): another computer uses the ID " + computer.id,
                 "give one of the two computers another \"Local ID\"");
    return;
  }
  report->Ok(check, computer.id + " among " + std::to_string(nodes.size()) +
                        " node files");
}

// ------------------------------------------------------------ round trips

struct Trip {
  // One round trip per node file. variable is the doctor's key in the data-variables databank, and
  // token is the value expected back. age, live, answered and nanos are filled in by
  // CheckComputers and AwaitAnswers.
  std::string id, variable, token;
  double age = 0;
  bool live = false, answered = false;
  long long nanos = 0;
};

// The harmless request: computer `id` sends `token` back into this
// computer's data-variables databank under `variable`.
void Send(const Computer& computer, const Trip& trip) {
  // The request goes from this computer's ID to the trip's ID. The text asks the target to set
  // trip.variable to trip.token here.
  IO::SendCommand(
      computer.id, trip.id,
      "Shell: return, data: set," + trip.variable + ", " + trip.token);
}

// Polls the data-variables databank for each live trip not yet answered, until every one has
// answered or waitSeconds have passed. nanos counts from the start of this wait, not from the
// send. Every trip is looked at once even when waitSeconds is 0.
void AwaitAnswers(const Computer& computer, int waitSeconds,
                  std::vector<Trip>* trips) {
  Platform::Env& env = Platform::Current();
  const long long start = env.MonotonicNanos();
  const long long end = start + waitSeconds * 1000000000LL;
  for (;;) {
    bool waiting = false;
    for (Trip& trip : *trips) {
      if (!trip.live || trip.answered) continue;
      trip.answered =
          Data::Query(computer.variables, trip.variable) == trip.token;
      if (trip.answered) trip.nanos = env.MonotonicNanos() - start;
      waiting = waiting || !trip.answered;
    }
    // The deadline is tested after each pass, so a final pass always runs before giving up.
    if (!waiting || env.MonotonicNanos() >= end) return;
    env.Sleep(PollMilliseconds);
  }
}

// The cases are tried in this order: a stopped node passes, a silent own service fails every live
// node, no answer fails, a late-refreshed answer warns, and anything else passes.
void Judge(const Computer& computer, const Trip& trip, int waitSeconds,
           bool ownServiceRuns, Report* report) {
  std::string check = "computer " + trip.id;
  // The own node file is among the nodes, so this computer sends a request to itself as well.
  if (trip.id == computer.id) check += " (this one)";
  const std::string node = NodeOf(computer, trip.id);
  if (!trip.live) {
    report->Ok(check, "stopped: its service withdrew its node file");
  } else if (!ownServiceRuns) {
    report->Fail(check,
                 "not tried: this computer's console service does not run, so "
                 "no request leaves it",
                 "start this computer's service first (see \"console "
                 "service\")");
  } else if (!trip.answered) {
    report->Fail(check,
                 "did not answer within " + std::to_string(waitSeconds) +
                     " s; its node file was " + AgeText(trip.age) +
                     (Stale(trip.age) ? ": its service has died or hangs" : ""),
                 "on " + trip.id +
                     ": systemctl --user restart ovk-console, then ovk-doctor "
                     "there");
  } else if (Stale(trip.age)) {
    report->Warn(check,
                 "answered in " + std::to_string(trip.nanos / 1000000) +
                     " ms, but its node file was " + AgeText(trip.age) +
                     ": its service does not refresh it, or the clocks differ",
                 "on " + trip.id + ": update ovk-console and run ovk-doctor");
  } else {
    report->Ok(check, "answered in " + std::to_string(trip.nanos / 1000000) +
                          " ms; node file " + AgeText(trip.age));
  }
}

void CheckComputers(const Computer& computer, const DriveClock& clock,
                    const std::vector<std::string>& nodes, int waitSeconds,
                    bool ownServiceRuns, Report* report) {
  Platform::Env& env = Platform::Current();
  const Platform::Env::Time now = env.Now();
  std::vector<Trip> trips;
  for (const std::string& name : nodes) {
    Trip trip;
    trip.id = name;
    // Keys are numbered by position in the sorted list: "OVK doctor 1", "OVK doctor 2", and so on.
    trip.variable = "OVK doctor " + std::to_string(trips.size() + 1);
    // Example: 13:05:07 with nanosecond 42 for the third trip gives "47107.42.3" (13*3600 + 5*60 +
    // 7 = 47107). This keeps each token apart from the others and from a leftover of an earlier
    // run.
    trip.token =
        std::to_string(now.hour * 3600 + now.minute * 60 + now.second) + "." +
        std::to_string(now.nanosecond) + "." + std::to_string(trips.size() + 1);
    const std::string node = NodeOf(computer, name);
    trip.live = LiveFlag(node) && AgeOf(node, clock, &trip.age);
    trips.push_back(trip);
  }
  // Without the own service, nothing is sent or cleared, and Judge reports each live node as not
  // tried.
  if (ownServiceRuns) {
    for (const Trip& trip : trips)
      if (trip.live) Send(computer, trip);
    AwaitAnswers(computer, waitSeconds, &trips);
    // The answers are the doctor's own keys; a late one may still come.
    for (const Trip& trip : trips)
      if (trip.live) Data::Set(computer.variables, trip.variable, "");
  }
  for (const Trip& trip : trips)
    Judge(computer, trip, waitSeconds, ownServiceRuns, report);
}

// The node files of the cluster, as the download dialog lists them, in the
// order of their names.
std::vector<std::string> NodeFiles(const Computer& computer) {
  // Names that RefusalOf rejects are dropped. The sort is by bytes, so upper-case names come
  // before lower-case ones.
  std::vector<std::string> nodes;
  for (std::string& name : Platform::Current().ListFiles(computer.nodes))
    if (Console::RefusalOf(name).empty()) nodes.push_back(std::move(name));
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

}  // namespace

DriveClock CheckClock(const Computer& computer, Report* report) {
  DriveClock clock;
  const std::string folder =
      FolderOf(Data::ResolveDatabankPath(computer.input));
  Platform::FileSignature probe;
  // The probe is written in the input file's folder, and its modification time becomes the drive's
  // clock. On failure, known stays false and AgeOf falls back to this computer's clock.
  if (computer.input.empty() || !Probe(folder, &probe)) {
    report->Warn("clock",
                 "not compared: no probe file could be written beside the "
                 "input file",
                 "fix \"FileLoc OVKC PO Input\" first");
    return clock;
  }
  clock.known = true;
  clock.now = probe.modifiedSeconds;
  // The result is positive when this computer is ahead. Example: -3.4 prints "3.4 s behind" and
  // warns if it stays within kNodeStaleSeconds.
  const double skew = SecondsSince(probe);
  const std::string said =
      "this computer's clock is " + Rounded(std::fabs(skew)) + " s " +
      (skew >= 0 ? "ahead of" : "behind") + " the shared drive's";
  const std::string fix =
      "synchronise this computer's clock with the file server's (NTP: "
      "systemd-timesyncd or chrony)";
  // A skew above the staleness bound could make a fresh node look stale, or a stale one fresh, so
  // it fails. Anything above 2 s only warns.
  if (std::fabs(skew) > Declarations::kNodeStaleSeconds)
    report->Fail("clock",
                 said + ": the liveness of the services cannot be judged", fix);
  else if (std::fabs(skew) > ClockWarnSeconds)
    report->Warn("clock", said, fix);
  else
    report->Ok("clock", said);
  return clock;
}

void CheckCluster(const Computer& computer, const DriveClock& clock,
                  int waitSeconds, Report* report) {
  // A local ID that RefusalOf rejects, or any of the three locations left empty, stops the whole
  // cluster check with one FAIL.
  if (Console::RefusalOf(computer.id) != "" || computer.nodes.empty() ||
      computer.input.empty() || computer.variables.empty()) {
    report->Fail("cluster",
                 "not checked: the local ID, the input, the data variables or "
                 "the cluster-nodes folder is missing",
                 "fix the checks above first");
    return;
  }
  // The service check comes first because its result decides whether any round trip is sent. The
  // node list is read once and shared by the uniqueness check and the round trips.
  const bool runs = CheckService(computer, clock, report);
  CheckQueue(computer, report);
  const std::vector<std::string> nodes = NodeFiles(computer);
  CheckUniqueId(computer, nodes, report);
  CheckComputers(computer, clock, nodes, waitSeconds, runs, report);
}

}  // namespace Doctor
