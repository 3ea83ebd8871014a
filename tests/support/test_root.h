// A fresh temporary drive root for each test, so no test touches the user's
// files, and an environment with a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace Testing {

// An Env whose clock stands still until the test moves it; Sleep advances it
// instead of waiting. Files are real.
class FixedClockEnv : public Platform::Env {
 public:
  Time now{2003, 12, 31, 14, 3, 27, 250000000};
  Time Now() override { return now; }
  void Sleep(int milliseconds) override;
  void Advance(double seconds);
};

// Lays out <tmp>/C (drive C:), <tmp>/S (drive S:) and <tmp>/prog (the program
// folder), points TEMP at nothing and resets the modules' state.
class TestRoot : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of a system path.
  std::string Host(const std::string& systemPath) const;
  // Whole content of a host file, "" when missing.
  static std::string ReadHost(const std::string& hostPath);
  static void WriteHost(const std::string& hostPath, const std::string& bytes);
  // The program folder as the system sees it.
  std::string Program() const;
  // Waits (really, a few milliseconds at most) until the file's last change
  // lies in an earlier clock tick, so the caches may answer for it.
  static void Settle(const std::string& systemPath);

  std::string root;  // host folder of this test
};

}  // namespace Testing
