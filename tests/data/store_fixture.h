// A databank in a fresh drive root, the store initialised and its log on,
// under a clock that stands still: for tests of the store's operations and
// their log lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "data/data.h"
#include "tests/support/test_root.h"

namespace Testing {

class StoreTest : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    Platform::SetCurrent(&clock);
    std::filesystem::create_directories(root + "/C/Data");
    Data::InitDatabankAccess();
    Data::RotateDatabankLog(false);
  }

  std::string HostOf(const std::string& databank) const {
    return root + "/C/Data/" + databank.substr(databank.rfind('\\') + 1);
  }
  // Writes the databank and lets its time stamp fall behind the clock, so the
  // caches may answer for it as for any file not changed this instant.
  void Write(const std::string& content) {
    WriteHost(HostOf(db), content);
    Settle(db);
  }
  std::string Content() const { return ReadHost(HostOf(db)); }
  bool Exists() const { return std::filesystem::exists(HostOf(db)); }

  // The texts of the I/O log's records, without their time stamps; the log
  // starts afresh with each call.
  std::vector<std::string> TakeLog() {
    const std::string path = root + "/prog/Database_IO.log";
    std::string log = ReadHost(path);
    std::filesystem::remove(path);
    std::vector<std::string> texts;
    for (size_t start = 0; start < log.size();) {
      size_t end = log.find("\r\n", start);
      std::string record = log.substr(start, end - start);
      size_t bar = record.find("| ");
      texts.push_back(bar == std::string::npos ? record
                                               : record.substr(bar + 2));
      start = end == std::string::npos ? log.size() : end + 2;
    }
    return texts;
  }

  FixedClockEnv clock;
  const std::string db = "C:\\Data\\db.dat";
};

}  // namespace Testing
