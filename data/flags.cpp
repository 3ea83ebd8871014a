// The existence flags of a databank, its deletion, and free numbered names.
#include <cstdio>
#include <memory>
#include <string>

#include "data/data.h"
#include "data/store.h"
#include "data/text.h"

namespace Data {

namespace {

const char* const FlagKey = "INTERNAL FLAG";
const char* const StampKey = "TDS";

std::string CreatedContent(const Platform::Env::Time& t) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d %02d-%02d-%04d", t.hour,
                t.minute, t.second, t.month, t.day, t.year);
  return std::string(FlagKey) + " = EXISTS!\r\n" + StampKey + " = " + stamp +
         "\r\n";
}

}  // namespace

void EnsureDatabank(const std::string& databank) {
  Platform::Env& env = Platform::Current();
  const std::string path = ResolveDatabankPath(databank);
  if (path.empty() || path.back() == '\\') return;
  // Created in one step, so a databank another process made meanwhile is
  // completed below instead of being overwritten.
  if (!env.FileExists(path, nullptr) &&
      env.CreateExclusive(path, CreatedContent(env.Now())))
    return;
  if (!env.FileExists(path, nullptr)) return;
  Platform::FileSignature signature;
  if (Query(databank, StampKey).empty() && env.Signature(path, &signature))
    Set(databank, StampKey,
        Platform::ShortDateTime(
            Platform::LocalTime(signature.modifiedSeconds)));
  if (Query(databank, FlagKey) != "EXISTS!") Set(databank, FlagKey, "EXISTS!");
}

void DeleteDatabank(const std::string& databank) {
  Platform::Env& env = Platform::Current();
  const std::string path = ResolveDatabankPath(databank);
  if (path.empty() || !env.FileExists(path, nullptr)) return;
  if (Text::UpperCase(Text::Trim(Query(databank, "Unreal delete"))) == "YES") {
    Set(databank, FlagKey, "DELETED!");
    return;
  }
  // Under a rewrite's two locks: a rewrite under way puts its new file in
  // place first, and one that comes later finds no databank to bring back.
  Store::SwapLock swap(databank, Store::SwapLock::Mode::Wait);
  std::unique_ptr<Platform::LockedFile> file;
  if (!swap.busy()) file = env.OpenLocked(path, false);
  if (file && env.DeleteFile(path)) return;
  if (env.FileExists(path, nullptr))
    Store::LogNotWritten(databank, "DeleteDatabank");
}

std::string FreeNumberedName(const std::string& folder) {
  Platform::Env& env = Platform::Current();
  const std::string prefix =
      !folder.empty() && folder.back() == '\\' ? folder : folder + "\\";
  for (long long n = 1;; ++n) {
    std::string name = prefix + std::to_string(n);
    // A folder of that name takes the name as much as a file does.
    if (!env.FileExists(name, nullptr) && !env.FolderExists(name)) return name;
  }
}

}  // namespace Data
