#include "tools/ovk-status-repair/shrink.h"

#include <set>
#include <string_view>
#include <vector>

#include "data/data.h"
#include "data/store.h"
#include "data/text.h"
#include "platform/platform.h"
#include "status/status.h"

namespace StatusRepair {
namespace {

// Suffixes of the registration entries, upper case, each with its blank.
constexpr std::string_view RegistrationSuffixes[] = {
    " RUNNING", " LAST LOGIN DATE", " LAST LOGIN TIME", " PATH"};
constexpr std::string_view RunningSuffix = " RUNNING";

// The key of an entry that counts, in upper case (keys match regardless of
// case); "" for a line that is no entry or reads as absent.
std::string EntryKey(std::string_view line) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return "";
  std::string key = Text::Trim(line.substr(0, equals));
  if (key.empty() || Text::Trim(line.substr(equals + 1)).empty()) return "";
  return Text::UpperCase(key);
}

struct Entry {
  std::string key;  // upper case
  std::string value;
};

// The first line of each key, in order: the lines the store reads.
std::vector<Entry> CountingEntries(std::string_view content,
                                   long long* length) {
  std::vector<Entry> entries;
  std::set<std::string> seen;
  *length = 0;
  Platform::ForEachLine(content, [&](const Platform::Line& line) {
    std::string key = EntryKey(line.text);
    if (!key.empty() && seen.insert(key).second) {
      entries.push_back(
          {key, Text::Trim(line.text.substr(line.text.find('=') + 1))});
      *length += static_cast<long long>(line.text.size()) + 2;
    }
    return true;
  });
  return entries;
}

bool StartsWithApp(const std::string& key, const std::set<std::string>& apps) {
  for (const std::string& app : apps)
    if (key.size() > app.size() + 1 && key.compare(0, app.size(), app) == 0 &&
        key[app.size()] == ' ')
      return true;
  return false;
}

bool IsRegistrationKey(const std::string& key,
                       const std::set<std::string>& apps) {
  for (std::string_view suffix : RegistrationSuffixes)
    if (key.ends_with(suffix) &&
        apps.count(key.substr(0, key.size() - suffix.size())))
      return true;
  return false;
}

// The information entries of applications registered as not running. A key
// that could also belong to a running application is kept.
std::set<std::string> DroppableInformation(const std::vector<Entry>& entries) {
  std::set<std::string> running, stopped;
  for (const Entry& e : entries)
    if (e.key.ends_with(RunningSuffix)) {
      std::string app = e.key.substr(0, e.key.size() - RunningSuffix.size());
      (Text::UpperCase(e.value) == "YES" ? running : stopped).insert(app);
    }
  std::set<std::string> all = running;
  all.insert(stopped.begin(), stopped.end());
  std::set<std::string> dropped;
  for (const Entry& e : entries)
    if (e.key != "LOCAL ID" && e.key != "PULSE" &&
        StartsWithApp(e.key, stopped) && !StartsWithApp(e.key, running) &&
        !IsRegistrationKey(e.key, all))
      dropped.insert(e.key);
  return dropped;
}

}  // namespace

long long ShrinkStatusDatabank(const std::string& databank) {
  Platform::Env& env = Platform::Current();
  const std::string path = Data::ResolveDatabankPath(databank);
  bool planned = false;
  std::set<std::string> seen, dropped;
  Data::Store::Rewrite(
      databank, path,
      [&](std::string_view line) {
        if (!planned) {
          // The rewrite calls this while it holds the databank's locks, so
          // the file read here is exactly the content being rewritten.
          planned = true;
          std::string content;
          long long length = 0;
          if (env.ReadFile(path, &content)) {
            std::vector<Entry> entries = CountingEntries(content, &length);
            if (length >= STATUS::ReleaseThreshold)
              dropped = DroppableInformation(entries);
          }
        }
        std::string key = EntryKey(line);
        return !key.empty() && seen.insert(key).second && !dropped.count(key);
      },
      "");
  return env.FileLength(path);
}

}  // namespace StatusRepair
