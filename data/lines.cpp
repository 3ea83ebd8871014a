// Access to a databank line by line, through the line and line-count caches.
#include <string>

#include "data/data.h"
#include "data/store.h"
#include "data/text.h"

namespace Data {

using Platform::FileSignature;
using Store::state;
using Text::Trim;

namespace {

// The signature of a databank that has something to read; false for a
// missing, empty or folder path.
bool NonEmptySignature(const std::string& path, FileSignature* signature) {
  return !path.empty() && path.back() != '\\' &&
         Store::DatabankSignature(path, signature) && signature->length > 0;
}

}  // namespace

long long NumberOfLines(const std::string& databank) {
  Store::State& s = state();
  const std::string path = ResolveDatabankPath(databank);
  FileSignature signature;
  if (!NonEmptySignature(path, &signature)) return 0;
  if (!s.cacheOff) {
    auto* hit = s.countCache.Find([&](const Store::CountEntry& e) {
      return e.name == databank && e.signature == signature;
    });
    if (hit) return hit->lines;
  }
  std::string content;
  int fileNumber;
  if (!Store::ReadForScan(path, &content, &fileNumber)) return 0;
  const long long count = Store::CountLines(content);
  if (!s.cacheOff)
    s.countCache.Store({true, databank, signature, false, count}, path);
  Store::Log("Database " + databank + " serial " + std::to_string(fileNumber) +
             "(number of lines) ==>> [" + std::to_string(count) + "]");
  return count;
}

DatabankEntry QueryByLineNumber(const std::string& databank,
                                long long lineNumber) {
  Store::State& s = state();
  const std::string path = ResolveDatabankPath(databank);
  FileSignature signature;
  if (!NonEmptySignature(path, &signature)) return {};
  if (!s.cacheOff) {
    auto* hit = s.lineCache.Find([&](const Store::LineEntry& e) {
      return e.name == databank && e.signature == signature &&
             e.line == lineNumber;
    });
    if (hit) {
      Store::Log("Database " + databank + " Query by linenumber [" +
                 std::to_string(lineNumber) + "] ==>> DeCached [" +
                 hit->entry.Key + " = " + hit->entry.Value + "]");
      return hit->entry;
    }
  }
  std::string content;
  int fileNumber;
  if (!Store::ReadForScan(path, &content, &fileNumber)) return {};
  DatabankEntry entry;
  bool found = false;
  long long number = 0;
  Platform::ForEachLine(content, [&](const Platform::Line& line) {
    if (++number != lineNumber) return true;
    size_t equals = line.text.find('=');
    // A line without "=" is never found, though reading goes on to the end.
    if (equals == std::string_view::npos) return true;
    entry = {Trim(line.text.substr(0, equals)),
             Trim(line.text.substr(equals + 1))};
    found = true;
    return false;
  });
  if (!found && !s.cacheOff) {
    // The count as NumberOfLines gives it, so its answer never depends on
    // which of the two filled the cache.
    s.countCache.Store(
        {true, databank, signature, false, Store::CountLines(content)}, path);
  }
  if (!s.cacheOff)
    s.lineCache.Store({true, databank, signature, false, lineNumber, entry},
                      path);
  Store::Log("Database " + databank + " serial " + std::to_string(fileNumber) +
             " QueryByLineNumber [" + std::to_string(lineNumber) + "] ==>> [" +
             entry.Key + "=" + entry.Value + "]");
  return entry;
}

}  // namespace Data
