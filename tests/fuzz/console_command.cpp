// ovk-console's carrying of one entry, on arbitrary entry texts: the source
// line, "SENDTO [" ID "] ", "DO ", "Shell: return, " with its "(data:KEY)"
// substitutions, and "data: set,". Whatever the text, the service may read
// no file but the node files directly inside the cluster-nodes folder and
// its own files (location databank, STATUS databank, data variables, input,
// logs in the program folder, temporary files), and may write to no file but
// its data variables, input, logs and temporary files, and the inputs that
// node files name on the shared drive S: (which it may also measure). An ID
// that tries to leave the cluster-nodes folder, and node files that name an
// input elsewhere, must never lead out of these bounds; no program may be
// started.
//
// An input whose first byte is below 25 first plays a peer's file-system
// action, the byte choosing what (byte % 5: nothing, a link to the location
// databank, a link to a private folder, a FIFO, a folder) and where (byte /
// 5: B's input, A's input, A's taken file, B's node file, A's node file);
// the rest is the entry. Whatever is planted, no private file may change,
// nothing may be made in the private folder, and nothing may wait on a FIFO
// (the fuzzer's time-out).
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "data/data.h"
#include "file/file.h"
#include "io/io.h"
#include "platform/platform.h"
#include "status/status.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/ovk-console/service.h"

namespace {

namespace fs = std::filesystem;

// Where a path leads, relative to the drive root, normalised: "" when it
// leaves the root.
std::string WithinRoot(const std::string& systemPath) {
  const fs::path host =
      fs::path(Platform::HostPath(systemPath)).lexically_normal();
  const fs::path relative = host.lexically_relative(Fuzz::Root());
  const std::string text = relative.generic_string();
  return relative.empty() || text.starts_with("..") ? "" : text;
}

// The service's own files that it writes.
bool OwnWritable(const std::string& at) {
  const fs::path folder = fs::path(at).parent_path();
  return at == "C/Data.dat" || at == "S/Queues/A.POF" ||
         at == "S/Queues/A.POF.taken" || folder == "prog" || folder == "C/TEMP";
}

bool MayWrite(const std::string& at) {
  return OwnWritable(at) || at.starts_with("S/");
}

// A file it may write it may also measure first (a peer's queue is checked
// for size before an entry goes in).
bool MayRead(const std::string& at) {
  return fs::path(at).parent_path() == "S/Nodes" || at == "C/FileLoc" ||
         at == "C/STATUS" || MayWrite(at);
}

// Checks every file the code under test touches against the bounds above.
class BoundedEnv : public Fuzz::StillClock {
 public:
  void Reading(const std::string& path) {
    const std::string at = WithinRoot(path);
    if (!MayRead(at))
      Fuzz::Fail("the service looked at " + Fuzz::Shown(path) + " (" + at +
                 ")");
  }
  void Writing(const std::string& path) {
    const std::string at = WithinRoot(path);
    if (!MayWrite(at))
      Fuzz::Fail("the service wrote to " + Fuzz::Shown(path) + " (" + at + ")");
  }

  bool FileExists(const std::string& p, std::string* s) override {
    Reading(p);
    return StillClock::FileExists(p, s);
  }
  Platform::Kind KindOf(const std::string& p) override {
    Reading(p);
    return StillClock::KindOf(p);
  }
  bool TouchFile(const std::string& p) override {
    Writing(p);
    return StillClock::TouchFile(p);
  }
  bool FolderExists(const std::string& p) override {
    Reading(p);
    return StillClock::FolderExists(p);
  }
  bool Signature(const std::string& p, Platform::FileSignature* s) override {
    Reading(p);
    return StillClock::Signature(p, s);
  }
  bool ReadFile(const std::string& p, std::string* c) override {
    Reading(p);
    return StillClock::ReadFile(p, c);
  }
  bool ReadFileShared(const std::string& p, std::string* c,
                      Platform::FileSignature* o = nullptr) override {
    Reading(p);
    return StillClock::ReadFileShared(p, c, o);
  }
  bool AppendToFile(const std::string& p, std::string_view b) override {
    Writing(p);
    return StillClock::AppendToFile(p, b);
  }
  bool CreateExclusive(const std::string& p, std::string_view c) override {
    Writing(p);
    return StillClock::CreateExclusive(p, c);
  }
  bool LinkNoReplace(const std::string& f, const std::string& t) override {
    Reading(f);
    Writing(t);
    return StillClock::LinkNoReplace(f, t);
  }
  bool ReplaceFile(const std::string& p, std::string_view c) override {
    Writing(p);
    return StillClock::ReplaceFile(p, c);
  }
  bool DeleteFile(const std::string& p) override {
    Writing(p);
    return StillClock::DeleteFile(p);
  }
  bool RenameNoReplace(const std::string& f, const std::string& t) override {
    Writing(f);
    Writing(t);
    return StillClock::RenameNoReplace(f, t);
  }
  std::unique_ptr<Platform::LockedFile> OpenLocked(const std::string& p,
                                                   bool create) override {
    Writing(p);
    return StillClock::OpenLocked(p, create);
  }
  std::vector<std::string> ListFiles(const std::string& folder) override {
    // The node files, and the input's folder where its drain looks for
    // batches it took.
    if (WithinRoot(folder) != "S/Nodes" && WithinRoot(folder) != "S/Queues")
      Fuzz::Fail("the service listed " + Fuzz::Shown(folder));
    return StillClock::ListFiles(folder);
  }
  bool StartProgram(const std::string& program, const std::vector<std::string>&,
                    int) override {
    Fuzz::Fail("the service started " + Fuzz::Shown(program));
  }
};

const std::string Location =
    "Temporary path=C:\\TEMP\r\nSTATUS=C:\\STATUS\r\n"
    "OVKC PO Input=S:\\Queues\\A.POF\r\nOVKC Data variables=C:\\Data.dat\r\n"
    "OVKC Cluster Nodes=S:\\Nodes\r\n";
const std::string Variables =
    "Report0001 title=Engine test\r\nSecret path=C:\\FileLoc\r\n";

std::string NodeFile(const std::string& input) {
  return "INTERNAL FLAG = EXISTS!\r\nPO Input=" + input + "\r\n";
}

// Computer A's files, and node files: B live, the others naming inputs out
// of bounds (another drive, a way up and out, a folder).
Console::Setup Lay() {
  const std::string& root = Fuzz::Root();
  for (const char* folder : {"S/Nodes", "S/Queues", "S/Other"})
    fs::create_directories(root + "/" + folder);
  Fuzz::WriteHost(root + "/C/FileLoc", Location);
  Fuzz::WriteHost(root + "/C/STATUS", "Local ID=A\r\n");
  const std::pair<const char*, const char*> nodes[] = {
      {"B", "S:\\Queues\\B.POF"}, {"A", "S:\\Queues\\A.POF"},
      {"Drive", "C:\\FileLoc"},   {"Up", "S:\\Queues\\..\\..\\C\\FileLoc"},
      {"Folder", "S:\\Other"},    {"Unc", "\\\\host\\share\\x.POF"},
  };
  for (const auto& [id, input] : nodes)
    Fuzz::WriteHost(root + "/S/Nodes/" + id, NodeFile(input));
  fs::create_directories(root + "/C/Private");
  return Console::ReadSetup();
}

const char* const PlantPlaces[] = {"S/Queues/B.POF", "S/Queues/A.POF",
                                   "S/Queues/A.POF.taken", "S/Nodes/B",
                                   "S/Nodes/A"};

// Puts back what the last input's action changed, then plays this one's.
void PlayAction(unsigned action) {
  const std::string& root = Fuzz::Root();
  for (const char* place : PlantPlaces) fs::remove_all(root + "/" + place);
  Fuzz::WriteHost(root + "/S/Nodes/B", NodeFile("S:\\Queues\\B.POF"));
  Fuzz::WriteHost(root + "/S/Nodes/A", NodeFile("S:\\Queues\\A.POF"));
  for (const char* queue : {"/S/Queues/A.POF", "/S/Queues/B.POF"})
    Fuzz::WriteHost(root + queue, "");
  if (action >= 25 || action % 5 == 0) return;
  const std::string at = root + "/" + PlantPlaces[action / 5];
  fs::remove_all(at);
  switch (action % 5) {
    case 1:
      fs::create_symlink(root + "/C/FileLoc", at);
      break;
    case 2:
      fs::create_directory_symlink(root + "/C/Private", at);
      break;
    case 3:
      mkfifo(at.c_str(), 0666);
      break;
    case 4:
      fs::create_directories(at + "/inner");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Console::Setup setup = Lay();
  const std::string& root = Fuzz::Root();
  std::string entry(reinterpret_cast<const char*>(data), size);
  const unsigned action = size > 0 ? static_cast<unsigned char>(data[0]) : 25;
  if (action < 25) entry.erase(0, 1);
  PlayAction(action);
  Fuzz::WriteHost(root + "/C/Data.dat", Variables);
  Fuzz::WriteHost(root + "/prog/ovk-console.log", "");

  Platform::Env& still = Platform::Current();
  static BoundedEnv bounded;
  Platform::SetCurrent(&bounded);
  Console::CarryEntry(setup, entry);
  // The answer or entry it may have put in its own input, and a planted
  // taken file.
  {
    File::QueueDrain drain(File::ResolvePath(setup.input));
    Console::CarryTakenEntries(setup, drain);
    Console::CarryEntries(setup, drain);
  }
  Platform::SetCurrent(&still);
  if (Fuzz::ReadHost(root + "/C/FileLoc") != Location)
    Fuzz::Fail("the location databank was changed");
  if (Fuzz::ReadHost(root + "/C/STATUS") != "Local ID=A\r\n")
    Fuzz::Fail("the STATUS databank was changed");
  if (!fs::is_empty(root + "/C/Private"))
    Fuzz::Fail("a file was made in the private folder");
  return 0;
}
