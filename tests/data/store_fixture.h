// A databank in a fresh drive root, the store initialised and its log on,
// under a clock that stands still: for tests of the store's operations and
// their log lines.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/data.h"
#include "tests/support/test_root.h"

namespace Testing {

// Runs `write` in another process just before this one first takes a swap
// file, and waits for it: a writer that comes in between what this process
// read and the rewrite it then makes.
class WriterBetweenEnv : public FixedClockEnv {
 public:
  std::function<void()> write;
  bool LinkNoReplace(const std::string& from, const std::string& to) override {
    if (write && to.find("\\DSP.") != std::string::npos) {
      const std::function<void()> now = std::move(write);
      write = nullptr;
      const pid_t writer = fork();
      if (writer == 0) {
        now();
        _exit(0);
      }
      if (writer > 0) waitpid(writer, nullptr, 0);
    }
    return FixedClockEnv::LinkNoReplace(from, to);
  }
};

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
