// The databank reader and Data::Set on arbitrary file contents, with a model
// check. The input is a key length byte (with its top bit set, the key is
// instead one of the file's own keys, picked by the low bits), a value length
// byte, the key, the value, and the rest as the databank's content. Checked:
//   - Query of every key of the file gives the value of its first line;
//   - after Set(key, value), Query(key) gives the value trimmed (its CRs
//     stored as LF), or "" for a blank value, and every other key reads as
//     before; a blank key, or a key holding "=", changes nothing;
//   - the lines that are no entries stay, blank ones aside;
// each through the caches and again from the file alone.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/data.h"
#include "data/text.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Fuzz::LinesOf;
using Fuzz::TrimSpaces;

const std::string Databank = "C:\\db.dat";

// Key (as stored, trimmed) and value of the first line of each key, keyed by
// the key in upper case.
struct Model {
  std::map<std::string, std::pair<std::string, std::string>> entries;
  std::vector<std::string> order;     // upper-case keys in file order
  std::multiset<std::string> others;  // lines that are no entries
  // Keys whose first line has a blank value and which stand again further
  // down with a value: absent, until any rewrite drops the blank line and
  // the later one is found. A file the store writes never holds such a key.
  std::set<std::string> unsettled;
};

Model ModelOf(std::string_view content) {
  Model model;
  for (const std::string& line : LinesOf(content)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      if (!TrimSpaces(line).empty()) model.others.insert(line);
      continue;
    }
    std::string key = TrimSpaces(line.substr(0, equals));
    std::string upper = Text::UpperCase(key);
    std::string value = TrimSpaces(line.substr(equals + 1));
    if (key.empty()) continue;
    if (model.entries.count(upper)) {
      if (model.entries[upper].second.empty() && !value.empty())
        model.unsettled.insert(upper);
      continue;
    }
    model.entries[upper] = {key, value};
    model.order.push_back(upper);
  }
  return model;
}

std::string ValueIn(const Model& model, const std::string& upperKey) {
  auto it = model.entries.find(upperKey);
  return it == model.entries.end() ? "" : it->second.second;
}

// CR LF becomes LF, a lone CR too: how the store keeps a text on one line.
std::string CarriageReturnsAsLineFeeds(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r')
      result += text[i];
    else if (i + 1 >= text.size() || text[i + 1] != '\n')
      result += '\n';
  return result;
}

std::string Host() { return Fuzz::Root() + "/C/db.dat"; }

// Every key of `expected` reads as there, except `skip` (upper case).
void CheckReads(const Model& expected, const std::string& skip,
                const std::string& when) {
  int checked = 0;
  for (const std::string& upper : expected.order) {
    if (upper == skip || expected.unsettled.count(upper)) continue;
    if (++checked > 64) break;
    const auto& [key, value] = expected.entries.at(upper);
    const std::string read = Data::Query(Databank, key);
    if (read != value)
      Fuzz::Fail(when + ": [" + Fuzz::Shown(key) + "] reads [" +
                 Fuzz::Shown(read) + "], not [" + Fuzz::Shown(value) +
                 "]; file: " + Fuzz::Shown(Fuzz::ReadHost(Host())));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Fuzz::Root();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bool fileKey = (data[0] & 0x80) != 0;
  size_t at = 2;
  const size_t keyLength =
      fileKey ? 0 : std::min<size_t>(data[0] % 24, size - at);
  std::string key = input.substr(at, keyLength);
  at += keyLength;
  const size_t valueLength = std::min<size_t>(data[1] % 64, size - at);
  const std::string value = input.substr(at, valueLength);
  const std::string content = input.substr(at + valueLength);

  Data::ResetCaches();
  Fuzz::WriteHost(Host(), content);
  const Model before = ModelOf(content);
  if (fileKey && !before.order.empty())
    key = before.entries.at(before.order[data[0] % before.order.size()]).first;

  // The reader. A key found empty is removed from the file on the way.
  CheckReads(before, "", "reading");
  const std::string read = Fuzz::ReadHost(Host());
  Model current = ModelOf(read);
  for (const std::string& upper : before.order)
    if (!before.unsettled.count(upper) &&
        ValueIn(current, upper) != ValueIn(before, upper))
      Fuzz::Fail("reading changed [" + Fuzz::Shown(upper) + "]");
  if (current.others != before.others)
    Fuzz::Fail("reading dropped a line that is no entry");

  // The writer.
  const std::string storedKey = CarriageReturnsAsLineFeeds(key);
  const std::string upperKey = Text::UpperCase(TrimSpaces(storedKey));
  Data::Set(Databank, key, value);
  const std::string written = Fuzz::ReadHost(Host());
  if (upperKey.empty() || storedKey.find('=') != std::string::npos) {
    if (written != read) Fuzz::Fail("a refused key changed the file");
    return 0;
  }
  const std::string expectedValue =
      TrimSpaces(CarriageReturnsAsLineFeeds(value));
  for (int pass = 0; pass < 2; ++pass) {
    const std::string when = pass == 0 ? "after Set" : "after Set, uncached";
    const std::string got = Data::Query(Databank, storedKey);
    if (got != expectedValue)
      Fuzz::Fail(when + ": [" + Fuzz::Shown(storedKey) + "] reads [" +
                 Fuzz::Shown(got) + "], not [" + Fuzz::Shown(expectedValue) +
                 "]; file: " + Fuzz::Shown(Fuzz::ReadHost(Host())));
    CheckReads(current, upperKey, when);
    Data::ResetCaches();
  }
  if (ModelOf(Fuzz::ReadHost(Host())).others != current.others)
    Fuzz::Fail("Set dropped a line that is no entry");
  return 0;
}
