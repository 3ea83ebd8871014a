// A fresh drive root with the console link, the File module and the STATUS
// client as at process start, a clock that stands still at
// 12-31-2003 14:03:27.25, a computer "NODE-A" and its console service's
// input interface file.
#pragma once

#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "io/io.h"
#include "platform/platform.h"
#include "status/status.h"
#include "tests/support/test_root.h"

namespace Testing {

class ConsoleTest : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    File::ResetForTesting();
    STATUS::ResetForTesting();
    IO::ResetForTesting();
    Data::Set(Data::LocationDatabank, "STATUS", status);
    Data::Set(Data::LocationDatabank, "OVKC PO Input", input);
    SetLocalID("NODE-A");
    Platform::SetCurrent(&clock);
  }
  void TearDown() override {
    IO::ResetForTesting();
    STATUS::ResetForTesting();
    File::ResetForTesting();
    TestRoot::TearDown();
  }

  // Records (or, with "", removes) this computer's ID.
  void SetLocalID(const std::string& id) { Data::Set(status, "Local ID", id); }

  std::string ConsoleLog() {
    return ReadHost(Host(Program() + "\\Console_use.log"));
  }
  std::string Input() { return ReadHost(Host(input)); }

  // An entry as the fixed clock stamps it.
  static std::string Entry(const std::string& text) {
    return Header + "\r\n" + text + "\r\n";
  }
  // A log record at the fixed clock's time.
  static std::string Record(const std::string& text) {
    return "12-31-2003 14:03:27.25| " + text + "\r\n";
  }
  static std::string Records(const std::vector<std::string>& texts) {
    std::string records;
    for (const std::string& text : texts) records += Record(text);
    return records;
  }

  static inline const std::string Header =
      "--- Entry by CFP Default on 12-31-2003 14:03:27.25";
  const std::string status = "C:\\STATUS";
  const std::string input = "C:\\Input.POF";
  FixedClockEnv clock;
};

}  // namespace Testing
