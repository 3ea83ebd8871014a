/*
 * Collects what a failed demo-cluster test shows: the script's output and errors, then each
 * computer's ovk-console.log under its own heading. Missing files add nothing.
 */
#include "tests/support/demo_cluster.h"

namespace Testing {

std::string DemoClusterTest::Diagnostics() const {
  std::string text = "\n--- demo-cluster.sh:\n" + ReadHost(root + "/demo.out") +
                     ReadHost(root + "/demo.err");
  for (const char* id : Computers)
    text += std::string("\n--- ovk-console.log of ") + id + ":\n" +
            ReadHost(demo + "/" + id + "/program/ovk-console.log");
  return text;
}

}  // namespace Testing
