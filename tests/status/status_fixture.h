// A fresh drive root with the STATUS client and the File module as at process
// start, a clock on which a test plays other programs, and helpers for the
// STATUS databank and its log.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "platform/platform.h"
#include "status/status.h"
#include "tests/support/test_root.h"

namespace Testing {

// A fixed clock that moves only when the code under test sleeps. Actions
// scheduled with At run once the clock has moved that many seconds; a started
// program is recorded and played by `onStart` instead of being run.
class ScriptedEnv : public FixedClockEnv {
 public:
  void At(double seconds, std::function<void()> action) {
    actions.push_back({seconds, std::move(action)});
  }
  void Sleep(int milliseconds) override {
    FixedClockEnv::Sleep(milliseconds);
    slept += milliseconds;
    elapsed = slept / 1000.0;
    for (auto& a : actions)
      if (a.action && elapsed >= a.seconds) std::exchange(a.action, nullptr)();
  }
  bool StartProgram(const std::string& program,
                    const std::vector<std::string>& arguments,
                    int windowStyle) override {
    started.push_back({program, arguments, windowStyle});
    if (onStart) onStart();
    return true;
  }

  struct Start {
    std::string program;
    std::vector<std::string> arguments;
    int windowStyle;
  };
  std::vector<Start> started;
  std::function<void()> onStart;
  double elapsed = 0;   // seconds slept so far
  long long slept = 0;  // the same in milliseconds, summed exactly

 private:
  struct Timed {
    double seconds;
    std::function<void()> action;
  };
  std::vector<Timed> actions;
};

class StatusTest : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    unsetenv("OVK_STATUS_WAIT_SECONDS");
    File::ResetForTesting();
    STATUS::ResetForTesting();
  }
  void TearDown() override {
    Platform::SetMessageBoxHook(nullptr);
    Platform::SetProcessEventsHook(nullptr);
    Platform::SetWaitDialogHooks({});
    unsetenv("OVK_STATUS_WAIT_SECONDS");
    STATUS::ResetForTesting();
    File::ResetForTesting();
    TestRoot::TearDown();
  }

  // Points the location databank's "STATUS" entry at `path`.
  std::string UseStatusAt(const std::string& path = "C:\\STATUS") {
    Data::Set(Data::LocationDatabank, "STATUS", path);
    return path;
  }
  std::string StatusLog() { return ReadHost(Host(Program() + "\\STATUS.log")); }
  // The texts of the STATUS log's records, without their time stamps.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    // Held here: the lines are views into it.
    const std::string log = StatusLog();
    for (const Platform::Line& line : Platform::SplitLines(log)) {
      size_t bar = line.text.find("| ");
      texts.emplace_back(bar == std::string_view::npos
                             ? line.text
                             : line.text.substr(bar + 2));
    }
    return texts;
  }
  bool Logged(const std::string& text) {
    for (const std::string& t : LogTexts())
      if (t == text) return true;
    return false;
  }
  // `head` followed by filler entries up to exactly `size` bytes.
  static std::string DatabankOfSize(std::string head, size_t size) {
    for (int n = 0; head.size() < size; ++n) {
      std::string line = "Filler " + std::to_string(n) + "=";
      size_t room = size - head.size();
      if (room < line.size() + 3) {  // too short for another entry: pad
        head.insert(head.rfind('\r'), room, ' ');
        break;
      }
      line.append(std::min<size_t>(room - line.size() - 2, 60), 'x');
      head += line + "\r\n";
    }
    return head;
  }
};

}  // namespace Testing
