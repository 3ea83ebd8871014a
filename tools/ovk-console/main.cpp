// ovk-console: the console service of one computer of the cluster.
#include <cstdio>
#include <cstring>
#include <string>

#include "file/file.h"
#include "io/liveness.h"
#include "platform/platform.h"
#include "tools/ovk-console/service.h"
#include "tools/version.h"

namespace {

// Printed to stdout for --help or -h, and to stderr with exit status 2 for any other argument.
const char* const Usage = R"(usage: ovk-console [--help | --version]

The console service of one computer of the cluster. It takes the entries of
the computer's input interface file in order and carries out the commands
the report program sends: "SENDTO [computer] ..." goes to that computer's
service, "Shell: return, ..." is answered with values of the data-variables
databank, and "data: set,VARIABLE,VALUE" is stored there. Run one per
computer. It runs until SIGINT (Ctrl+C) or SIGTERM; then it marks its node
file DELETED!, so the other computers stop offering this one.

A computer is given by its drive map and its databanks:

  OVK_DRIVES           the drive map: C: is the computer's own drive (it
                       holds the location databank C:\FileLoc), and a drive
                       that every computer maps to the shared folder under
                       the same letter holds the input files and the node
                       files, e.g. OVK_DRIVES='C=/srv/ovk/a;S=/mnt/cluster'
  OVK_PROGRAM_FOLDER   the folder of the service's log, ovk-console.log
                       (the previous run's log is kept as ovk-console.log.x);
                       by default the folder of this program

  C:\FileLoc           OVKC PO Input        this computer's input file, on
                                            the shared drive
                       OVKC Data variables  this computer's data-variables
                                            databank
                       OVKC Cluster Nodes   the shared folder of node files
                       STATUS               the STATUS databank, whose
                                            "Local ID" is this computer's ID
                                            (optional: by default the
                                            temporary folder's STATUS)

The folders must exist. The node file (cluster nodes folder + "\" + ID) is
written at start with the input file's path as "PO Input"; the other
services send only to an input file on the drive of the cluster-nodes
folder, so give it as a path on that drive. While the service carries out
the entries of its input file it keeps them beside it, in the input file's
name + ".taken" (and how far it got in + ".carried"); a service that was
killed carries the rest out at its next start.

Example, computer A of a cluster sharing /mnt/cluster:

  $ export OVK_DRIVES='C=/srv/ovk/a;S=/mnt/cluster'
  $ ovk-db set 'C:\FileLoc' 'OVKC PO Input' 'S:\Queues\A.POF'
  $ ovk-db set 'C:\FileLoc' 'OVKC Data variables' 'C:\OVK\Data.dat'
  $ ovk-db set 'C:\FileLoc' 'OVKC Cluster Nodes' 'S:\Nodes'
  $ ovk-db set 'C:\FileLoc' 'STATUS' 'C:\OVK\STATUS'
  $ ovk-db set 'C:\OVK\STATUS' 'Local ID' 'A'
  $ OVK_PROGRAM_FOLDER=/srv/ovk/a/log ovk-console

Exit status: 0 stopped by a signal, 1 incomplete setup, 2 wrong call.
)";

// Writes the bytes as they are, with no newline added.
void Print(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Carries entries while there are any, and sleeps until a change or the poll
// interval between them, until a stop is requested; refreshes the node file
// on time meanwhile, also while a flood keeps it busy.
void Serve(const Console::Setup& setup) {
  // The node-file deadline uses the monotonic clock and is checked at the top of every pass, so a
  // steady run of carried entries, which skip the wait, still refreshes the file on time.
  Platform::Env& env = Platform::Current();
  constexpr long long RefreshNanos =
      Declarations::kNodeRefreshSeconds * 1000000000LL;
  long long nextRefresh = env.MonotonicNanos() + RefreshNanos;
  Platform::FolderWatch watch(Console::InputFolder(setup));
  File::QueueDrain drain(File::ResolvePath(setup.input));
  // Entries taken by an earlier run that was killed are carried out before any new ones.
  Console::CarryTakenEntries(setup, drain);
  bool stuck = false;
  while (!Platform::StopRequested()) {
    if (env.MonotonicNanos() >= nextRefresh) {
      Console::Refresh(setup);
      nextRefresh = env.MonotonicNanos() + RefreshNanos;
    }
    const Console::Step step = Console::CarryEntries(setup, drain);
    // After a carried step the loop goes straight on without waiting, and the stuck state is
    // cleared.
    if (step == Console::Step::Carried) {
      stuck = false;
      continue;
    }
    // The message is logged only when the service becomes stuck, so a lasting stuck state logs
    // once; any other step resets the flag.
    if (step == Console::Step::Stuck && !stuck)
      Console::Log("Could not take the entries of " + setup.input +
                   "; trying again at every change and poll");
    stuck = step == Console::Step::Stuck;
    // Sleeps until the input folder changes or the time given by PollWait runs out.
    watch.Wait(Console::PollWait(setup, env.MonotonicNanos()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A version request is answered first, before the help and argument checks.
  if (Version::Answered(argc, argv, "ovk-console")) return 0;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    Print(stdout, Usage);
    return 0;
  }
  // Any argument other than the help forms is a wrong call.
  if (argc != 1) {
    Print(stderr, Usage);
    return 2;
  }
  // Signals are caught before setup, so a stop ends Serve through StopRequested and still reaches
  // Withdraw.
  Platform::CatchStopSignals();
  File::ResetLog(Console::LogName, true);
  Console::LogLockGiveUps();
  const Console::Setup setup = Console::ReadSetup();
  // A bad setup is logged and printed and ends with status 1 before Announce, so no node file is
  // written.
  if (const std::string fault = Console::SetupFault(setup); !fault.empty()) {
    Console::Log("Not started: " + fault);
    Print(stderr, "ovk-console: " + fault + "\n");
    return 1;
  }
  Console::Log("Started for computer [" + setup.id + "]; input " + setup.input +
               ", data variables " + setup.variables + ", cluster nodes " +
               setup.nodes);
  // Announce, Serve and Withdraw run in this order; Withdraw runs only once Serve returns after a
  // stop request.
  Console::KeepToSharedDrive(setup);
  Console::Announce(setup);
  Serve(setup);
  Console::Withdraw(setup);
  Console::Log("Stopped");
  return 0;
}
