#include "tests/support/test_root.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/support/drive_root.h"

namespace Testing {

void FixedClockEnv::Sleep(int milliseconds) { Advance(milliseconds / 1000.0); }

void FixedClockEnv::Advance(double seconds) {
  double total = now.hour * 3600.0 + now.minute * 60 + now.second +
                 now.nanosecond / 1e9 + seconds;
  // Tests stay within one day.
  now.hour = int(total / 3600);
  now.minute = int(std::fmod(total, 3600) / 60);
  now.second = int(std::fmod(total, 60));
  now.nanosecond = long(std::llround((total - std::floor(total)) * 1e9));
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
  for (int i = 0; i < 1000; ++i) {
    if (!Platform::Default().Signature(systemPath, &signature) ||
        Platform::Settled(signature))
      return;
    usleep(1000);
  }
}

std::string TestRoot::Program() const { return Platform::ProgramFolder(); }

}  // namespace Testing
