// A fresh drive root with the STATUS client and the File module as at process
// start, and helpers to read and write the STATUS databank and its log.
#pragma once

#include <string>

#include "data/data.h"
#include "file/file.h"
#include "status/status.h"
#include "tests/support/test_root.h"

namespace Testing {

class StatusTest : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    File::ResetForTesting();
    STATUS::ResetForTesting();
  }
  void TearDown() override {
    STATUS::ResetForTesting();
    File::ResetForTesting();
    TestRoot::TearDown();
  }

  // Points the location databank's "STATUS" entry at C:\STATUS.
  std::string UseStatusAt(const std::string& path = "C:\\STATUS") {
    Data::Set(Data::LocationDatabank, "STATUS", path);
    return path;
  }
  std::string StatusLog() { return ReadHost(Host(Program() + "\\STATUS.log")); }
};

}  // namespace Testing
