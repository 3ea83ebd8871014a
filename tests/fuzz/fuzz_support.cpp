#include "tests/fuzz/fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/data.h"
#include "platform/platform.h"

namespace Fuzz {
namespace {

class StillClock : public Platform::Env {
 public:
  Time Now() override { return Time{2003, 12, 31, 14, 3, 27, 250000000}; }
  void Sleep(int) override {}
};

std::string MakeRoot() {
  char pattern[] = "/tmp/ovk-fuzz.XXXXXX";
  const std::string root = mkdtemp(pattern);
  for (const char* folder : {"C/TEMP", "prog"})
    std::filesystem::create_directories(root + "/" + folder);
  setenv("OVK_DRIVES", ("C=" + root + "/C").c_str(), 1);
  setenv("OVK_PROGRAM_FOLDER", (root + "/prog").c_str(), 1);
  unsetenv("OVK");
  unsetenv("TEMP");
  unsetenv("TMP");
  Platform::ResetDrives();
  Platform::ResetProgramFolder();
  static StillClock clock;
  Platform::SetCurrent(&clock);
  WriteHost(root + "/C/FileLoc", "Temporary path=C:\\TEMP\r\n");
  Data::InitDatabankAccess();
  return root;
}

}  // namespace

const std::string& Root() {
  static const std::string root = MakeRoot();
  static const bool removedAtExit = [] {
    return std::atexit([] {
             std::error_code ignored;
             std::filesystem::remove_all(root, ignored);
           }) == 0;
  }();
  (void)removedAtExit;
  return root;
}

std::string ReadHost(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteHost(const std::string& host, std::string_view bytes) {
  std::ofstream(host, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), std::streamsize(bytes.size()));
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "PROPERTY BROKEN: %s\n", what.c_str());
  std::abort();
}

std::string Shown(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127 && c != '\\') {
      shown += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  return shown;
}

}  // namespace Fuzz
