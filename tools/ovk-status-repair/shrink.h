// How ovk-status-repair shrinks the STATUS databank, apart from its main()
// so the rules can be tested on their own.
#pragma once

#include <string>

namespace StatusRepair {

// Rewrites the STATUS databank `databank` (a full path) once, through the
// store's lock-and-replace rewrite, keeping every entry that counts: the
// first line of each key stays, blank lines, lines without "=", and lines
// with an empty key or value (which read as absent) go. When that does not
// bring it below Status::ReleaseThreshold, the information entries of the
// applications registered as not running go too; their registration entries
// (running, last login date, last login time, path), "Local ID", "Pulse" and
// every entry of a running application stay. Returns the length afterwards
// (-1 when the file cannot be measured).
long long ShrinkStatusDatabank(const std::string& databank);

}  // namespace StatusRepair
