// ovk-doctor's checks of one computer's set-up and of its view of the
// cluster. Each check says OK, WARN or FAIL, what it found, and for anything
// not OK one line on how to fix it.
//
// The doctor changes nothing that the other programs keep: it reads the
// databanks without the STATUS size guard (which may start a program) and
// writes nothing into them but the keys its own round trips bring back,
// which it removes again. Its probes (a file created and deleted to see that
// a folder is writable, and to read the shared drive's clock) are named
// ".ovk-doctor.*.probe".
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace Doctor {

enum class Status { Ok, Warn, Fail };

struct Result {
  std::string check;  // what was checked: "drive S:", "local ID", ...
  Status status;
  std::string detail;  // what was found
  std::string fix;     // how to fix it; "" when OK
};

class Report {
 public:
  void Ok(const std::string& check, const std::string& detail);
  void Warn(const std::string& check, const std::string& detail,
            const std::string& fix);
  void Fail(const std::string& check, const std::string& detail,
            const std::string& fix);
  const std::vector<Result>& results() const { return results_; }
  bool Failed() const;

 private:
  std::vector<Result> results_;
};

// This computer as its location and STATUS databanks name it. A key that is
// missing gives the default the programs use, or "".
struct Computer {
  std::string id;         // "Local ID" of the STATUS databank
  std::string input;      // "OVKC PO Input": the console service's queue
  std::string variables;  // "OVKC Data variables"
  std::string nodes;      // "OVKC Cluster Nodes"
  std::string status;     // "STATUS", or the temporary folder's STATUS
  std::string temp;       // "Temporary path", or the fallback of the store
};

Computer ReadComputer();

// The drive map, the location databank's keys and their folders, the
// temporary folder, and the STATUS databank with its local ID and pulse.
void CheckSetup(const Computer& computer, Report* report);

// The shared drive (the drive of the cluster-nodes folder): its file system
// and the mount options that matter, and the free space there and on C:.
void CheckSharedDrive(const Computer& computer, Report* report);
// What CheckSharedDrive says of the mount that holds the cluster-nodes
// folder.
void JudgeMount(const Platform::MountInfo& mount, const Computer& computer,
                Report* report);

// The time on the shared drive, from a probe file's modification time: the
// liveness rule and the waits compare times across computers.
struct DriveClock {
  bool known = false;
  long long now = 0;  // the drive's clock, seconds since 1970
};
DriveClock CheckClock(const Computer& computer, Report* report);

// The own console service (its node file fresh, its queue drained), the
// uniqueness of the local ID, and every computer of the cluster: its node
// file and a round trip of a harmless request, waiting at most
// `waitSeconds` for the answers.
void CheckCluster(const Computer& computer, const DriveClock& clock,
                  int waitSeconds, Report* report);

// The report for people: one line a check, a fix line under each that is
// not OK, and a closing count; with `quiet` only the checks that are not OK.
std::string FormatText(const Report& report, bool quiet);
// The same as one JSON object: {"computer": ..., "checks": [{"check",
// "status", "detail", "fix"}...], "ok", "warn", "fail"} (the counts of all
// checks, also with `quiet`). Bytes above 127 (the cluster's code page) are
// written as \u00XX.
std::string FormatJson(const Report& report, const Computer& computer,
                       bool quiet);

}  // namespace Doctor
