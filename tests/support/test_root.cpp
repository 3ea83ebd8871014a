/*
 * Implements the fixed test clock and the per-test drive root. FixedClockEnv moves only when slept
 * or advanced, and TestRoot makes the root in SetUp and removes it in TearDown. Helpers read,
 * write, age and lock host files.
 */
#include "tests/support/test_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/support/drive_root.h"

namespace Testing {

void FixedClockEnv::Sleep(int milliseconds) {
  monotonic += milliseconds * 1000000LL;
  Advance(milliseconds / 1000.0);
}

void FixedClockEnv::Advance(double seconds) {
  // Seconds since midnight: for example, 14:03:27.25 plus 0.5 gives 50607.75, which splits into
  // 14:03:27 and 750000000 ns.
  double total = now.hour * 3600.0 + now.minute * 60 + now.second +
                 now.nanosecond / 1e9 + seconds;
  // Tests stay within one day.
  now.hour = int(total / 3600);
  now.minute = int(std::fmod(total, 3600) / 60);
  now.second = int(std::fmod(total, 60));
  now.nanosecond = long(std::llround((total - std::floor(total)) * 1e9));
  // Rounding a fraction just under one can give a full second, so the value is clamped.
  if (now.nanosecond >= 1000000000) now.nanosecond = 999999999;
}

void TestRoot::SetUp() { root = CreateDriveRoot(); }

void TestRoot::TearDown() { RemoveDriveRoot(root); }

std::string TestRoot::Host(const std::string& systemPath) const {
  return Platform::HostPath(systemPath);
}

std::string TestRoot::ReadHost(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void TestRoot::WriteHost(const std::string& hostPath,
                         const std::string& bytes) {
  std::ofstream(hostPath, std::ios::binary | std::ios::trunc) << bytes;
}

void TestRoot::Settle(const std::string& systemPath) {
  Platform::FileSignature signature;
  // At most 1000 polls, one millisecond apart; a missing file also ends the wait.
  for (int i = 0; i < 1000; ++i) {
    if (!Platform::Default().Signature(systemPath, &signature) ||
        Platform::Settled(signature))
      return;
    usleep(1000);
  }
}

int TestRoot::WriteLeftover(const std::string& hostPath, int ageSeconds,
                            bool locked) {
  WriteHost(hostPath, "partial");
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= ageSeconds;
  // Access and modification times are both set to now minus the age.
  times[1] = times[0];
  utimensat(AT_FDCWD, hostPath.c_str(), times, 0);
  if (!locked) return -1;
  // O_CLOEXEC keeps the descriptor out of programs this process starts. The caller holds the
  // descriptor, and with it the lock.
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  flock(fd, LOCK_EX);
  return fd;
}

std::string TestRoot::Program() const { return Platform::ProgramFolder(); }

}  // namespace Testing
