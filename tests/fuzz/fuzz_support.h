// What the fuzz targets share: a temporary drive root made once per process
// under a clock that stands still, the reading and writing of its files, and
// the way a target reports a broken property.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace Fuzz {

// Real files, and a clock that stands at 12-31-2003 14:03:27.25; a sleep
// returns at once, moving the clock that waits measure on.
class StillClock : public Platform::Env {
 public:
  Time Now() override;
  long long MonotonicNanos() override { return monotonic; }
  void Sleep(int milliseconds) override {
    monotonic += milliseconds * 1000000LL;
  }
  long long monotonic = 0;
};

// The host folder of the drive root (Testing::CreateDriveRoot), made on the
// first call: drives C: and S:, the location databank naming the temporary
// folder C:\TEMP, a program folder, and a clock standing at
// 12-31-2003 14:03:27.25. Removed when the process ends.
const std::string& Root();

// Whole content of a host file, "" when it is missing.
std::string ReadHost(const std::string& host);
void WriteHost(const std::string& host, std::string_view bytes);

// A broken property: prints what and the input's parts, then aborts, which
// the fuzzer and the replay both report as a failure.
[[noreturn]] void Fail(const std::string& what);

// The text with every byte that does not print shown as \xHH.
std::string Shown(std::string_view text);

// The targets' own readings of the format, written apart from the code under
// test so that they check it rather than repeat it: the text without leading
// and trailing spaces, and its lines split at CR LF or a lone CR.
std::string TrimSpaces(std::string_view text);
std::vector<std::string> LinesOf(std::string_view content);

}  // namespace Fuzz
