// A fresh temporary drive root for each test, so no test touches the user's
// files, and an environment with a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace Testing {

// An Env whose clocks stand still until the test moves them; Sleep advances
// both instead of waiting, Advance the calendar clock alone (a clock set by
// hand). Files are real.
class FixedClockEnv : public Platform::Env {
 public:
  Time now{2003, 12, 31, 14, 3, 27, 250000000};
  long long monotonic = 1000000000000LL;
  Time Now() override { return now; }
  long long MonotonicNanos() override { return monotonic; }
  void Sleep(int milliseconds) override;
  void Advance(double seconds);
};

// Counts the reads of whole files (a look for a file that is not there is
// none); everything else is the real thing.
class ReadCountingEnv : public FixedClockEnv {
 public:
  bool ReadFileShared(const std::string& path, std::string* content,
                      Platform::FileSignature* opened = nullptr) override {
    const bool read = Env::ReadFileShared(path, content, opened);
    reads += read;
    return read;
  }
  int reads = 0;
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
  // Writes a file that a killed writer would have left: last changed
  // `ageSeconds` ago and, when `locked`, held locked (as a live writer holds
  // its file) through the descriptor returned; -1 otherwise.
  static int WriteLeftover(const std::string& hostPath, int ageSeconds,
                           bool locked);
  // Waits (really, a few milliseconds at most) until the file's last change
  // lies in an earlier clock tick, so the caches may answer for it.
  static void Settle(const std::string& systemPath);

  std::string root;  // host folder of this test
};

}  // namespace Testing
