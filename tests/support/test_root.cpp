#include "tests/support/test_root.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/data.h"
#include "file/file.h"
#include "io/io.h"
#include "status/status.h"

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

void TestRoot::SetUp() {
  char pattern[] = "/tmp/ovk-test.XXXXXX";
  root = mkdtemp(pattern);
  for (const char* folder : {"C", "S", "prog", "tmp"})
    std::filesystem::create_directories(root + "/" + folder);
  std::string drives = "C=" + root + "/C;S=" + root + "/S";
  setenv("OVK_DRIVES", drives.c_str(), 1);
  setenv("OVK_PROGRAM_FOLDER", (root + "/prog").c_str(), 1);
  setenv("TEMP", (root + "/tmp").c_str(), 1);
  unsetenv("OVK");
  unsetenv("TMP");
  Platform::ResetDrives();
  Platform::ResetProgramFolder();
  Platform::SetCurrent(nullptr);
  ResetModules();
}

void TestRoot::ResetModules() {
  Data::ResetForTesting();
  File::ResetForTesting();
  IO::ResetForTesting();
  STATUS::ResetForTesting();
}

void TestRoot::TearDown() {
  Platform::SetCurrent(nullptr);
  ResetModules();
  std::error_code ignored;
  std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                               ignored);
  std::filesystem::remove_all(root, ignored);
}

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
