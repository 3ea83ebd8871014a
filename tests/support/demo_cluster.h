// The demo cluster (scripts/demo-cluster.sh) as the integration tests start
// it: its computers, its folder, and what a failed test shows of it.
#pragma once

#include <string>

#include "tests/support/test_root.h"

namespace Testing {

class DemoClusterTest : public TestRoot {
 public:
  static constexpr const char* Computers[] = {"Win_Tavel", "Win_Brisko",
                                              "Win_Mardel"};

 protected:
  // The script's output (demo.out and demo.err under the test's root, where
  // the tests send it) and every computer's service log.
  std::string Diagnostics() const;

  // The cluster's folder (OVK_DEMO_HOME), set by the test before it starts
  // the script.
  std::string demo;
};

}  // namespace Testing
