// The console service of one computer "NODE-A" whose cluster also holds the
// node file of "NODE-B", carried step by step in this process.
#pragma once

#include <filesystem>
#include <string>

#include "tests/io/io_fixture.h"
#include "tools/ovk-console/service.h"

namespace Testing {

class ServiceTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    std::filesystem::create_directories(root + "/S/Nodes");
    Data::Set(Data::LocationDatabank, "OVKC Data variables", variables);
    Data::Set(Data::LocationDatabank, "OVKC Cluster Nodes", "S:\\Nodes");
    setup = Console::ReadSetup();
  }

  // Appends an entry to NODE-A's input file.
  void Send(const std::string& text) { File::WriteEntry(setup.input, text); }
  // Carries entries until the input file holds none (bounded, so a service
  // that never empties it fails instead of hanging).
  void CarryAll() {
    File::QueueDrain drain(File::ResolvePath(setup.input));
    for (int n = 0; n < 100; ++n)
      if (Console::CarryEntries(setup, drain) == Console::Step::Idle) return;
    ADD_FAILURE() << "the input file never ran empty";
  }
  std::string Variable(const std::string& key) {
    return Data::Query(variables, key);
  }
  std::string ServiceLog() {
    return ReadHost(Host(Program() + "\\" + Console::LogName));
  }
  bool Logged(const std::string& text) {
    return ServiceLog().find("| " + text + "\r\n") != std::string::npos;
  }
  // NODE-B's node file with the given flag, naming its input file.
  void NodeB(const std::string& flag) {
    WriteHost(root + "/S/Nodes/NODE-B",
              "INTERNAL FLAG=" + flag + "\r\nPO Input=" + inputB + "\r\n");
  }
  std::string InputB() { return ReadHost(Host(inputB)); }

  const std::string variables = "C:\\Vars.dat";
  const std::string inputB = "S:\\B.POF";
  Console::Setup setup;
};

}  // namespace Testing
