// A fresh drive root with the File module as at process start, a clock that
// stands still at 12-31-2003 14:03:27.25, and helpers for queues and logs.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file/file.h"
#include "tests/support/test_root.h"

namespace Testing {

class FileTest : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    File::ResetForTesting();
    Platform::SetCurrent(&clock);
  }
  void TearDown() override {
    File::ResetForTesting();
    TestRoot::TearDown();
  }

  std::string CfpLog() { return ReadHost(Host(Program() + "\\CFP_use.log")); }
  // Switches interface logging on once the lazy initialisation has run, so
  // the log holds only what the test does.
  void StartInterfaceLog() {
    File::InitInterfaceFileAccess();
    File::RotateInterfaceLog(false);
  }
  // The host files of a folder, sorted.
  static std::vector<std::string> FilesIn(const std::string& hostFolder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(hostFolder, ignored))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The queue every test uses, on drive C:.
  const std::string queue = "C:\\Queue.POF";
  std::string QueueHost() { return root + "/C/Queue.POF"; }

  FixedClockEnv clock;
};

// The header line this system writes at the fixed clock's time.
inline const std::string FixedHeader =
    "--- Entry by CFP Default on 12-31-2003 14:03:27.25";

}  // namespace Testing
