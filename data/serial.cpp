// Serial lists (K1, K2, ... KN) and the searches over keys and values.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/data.h"
#include "data/store.h"
#include "data/text.h"

namespace Data {

using Platform::FileSignature;
using Store::state;
using Text::Trim;

namespace {

FileSignature SignatureOrNone(const std::string& path) {
  FileSignature signature;
  if (!Platform::Current().Signature(path, &signature)) signature = {};
  return signature;
}

// Calls `visit` with the key and value of every line holding "=", untrimmed.
template <class Visit>
void ForEachEntryLine(std::string_view content, Visit&& visit) {
  Platform::ForEachLine(content, [&](const Platform::Line& line) {
    size_t equals = line.text.find('=');
    if (equals != std::string_view::npos)
      visit(line.text.substr(0, equals), line.text.substr(equals + 1));
    return true;
  });
}

// The number i when `key` is serialKey + i of a list of `count` entries, as
// Query would match it (trimmed, regardless of case); 0 otherwise.
long long NumberInList(const std::string& key, const std::string& serialKey,
                       long long count) {
  // Trimming serialKey + "1" trims the key's front only; the "1" stays.
  std::string prefix = Trim(serialKey + "1");
  prefix.pop_back();
  const std::string trimmed = Trim(key);
  if (trimmed.size() <= prefix.size() ||
      !Text::EqualsIgnoringCase(
          std::string_view(trimmed).substr(0, prefix.size()), prefix))
    return 0;
  const std::string digits = trimmed.substr(prefix.size());
  if (digits[0] == '0' || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  long long number = std::stoll(digits);
  return number <= count ? number : 0;
}

// True when the entry of `key` (its first line, as Query reads it) holds
// `value`, compared as FindSerial compares.
bool HoldsValue(const std::string& databank, const std::string& key,
                const std::string& value) {
  return Text::EqualsIgnoringCase(Query(databank, key), Trim(value));
}

// The key of the last line of `content` whose value is `value` and whose
// key contains `serialKey` (both trimmed, regardless of case), as it stands
// there, trimmed; "" when there is none.
std::string LastKeyHolding(std::string_view content,
                           const std::string& serialKey,
                           const std::string& value) {
  std::string result;
  const std::string wantedKey = Trim(serialKey), wantedValue = Trim(value);
  ForEachEntryLine(content, [&](std::string_view key, std::string_view val) {
    std::string trimmedKey = Trim(key);
    if (Text::EqualsIgnoringCase(Trim(val), wantedValue) &&
        Text::ContainsIgnoringCase(trimmedKey, wantedKey))
      result = std::move(trimmedKey);
  });
  return result;
}

// The first number from `first` on whose entry is absent or empty, querying
// each in turn (through the read cache).
long long FirstFreeByQueries(const std::string& databank,
                             const std::string& serialKey, long long first) {
  long long n = first;
  while (!Trim(Query(databank, serialKey + std::to_string(n))).empty()) ++n;
  return n;
}

// The first number from `first` on whose entry is absent or empty in the
// databank's content `text`, in one pass: the first line of each number
// tells whether its entry is held, as the query of that number would read
// it. `*endsAtEmpty`, when asked, tells whether an empty entry stands there.
long long FirstFreeIn(std::string_view text, const std::string& serialKey,
                      long long first, bool* endsAtEmpty = nullptr) {
  // The key as a query takes it: its front trimmed; the number stays.
  std::string prefix = Trim(serialKey + "1");
  prefix.pop_back();
  if (text.empty() || prefix.find_first_of("=\r") != std::string::npos) {
    if (endsAtEmpty) *endsAtEmpty = false;
    return first;
  }
  enum State : char { Unseen, Empty, Held };
  // A list longer than the content has lines cannot be held.
  const size_t longest = text.size() / 2 + 1;
  // By number - first. A string's own room holds the first 15 without an
  // allocation; a number never seen reads as Unseen, which ends the list.
  std::string entries(std::min<size_t>(longest, 15), Unseen);
  // `key`, trimmed, begins with the prefix regardless of case.
  auto note = [&](std::string_view key, std::string_view value) {
    if (key.size() <= prefix.size() || key[prefix.size()] == '0' ||
        key.size() - prefix.size() > 18)
      return;
    long long number = 0;
    for (char c : key.substr(prefix.size())) {
      if (c < '0' || c > '9') return;
      number = number * 10 + (c - '0');
    }
    if (number < first || size_t(number - first) >= longest) return;
    const size_t at = size_t(number - first);
    if (entries.size() <= at) entries.resize(at + 1, Unseen);
    if (entries[at] == Unseen)
      entries[at] = Text::TrimView(value).empty() ? Empty : Held;
  };
  if (prefix.empty()) {
    ForEachEntryLine(text, [&](std::string_view key, std::string_view value) {
      note(Text::TrimView(key), value);
    });
  } else {
    // Only where the key's text stands can an entry of the list begin: the
    // places are searched for, as a query searches, not every line split.
    Store::ForEachKeyPlace(Text::CaselessKey(prefix), text,
                           [&](size_t, size_t at, size_t lineEnd) {
                             const std::string_view line =
                                 text.substr(at, lineEnd - at);
                             const size_t equals = line.find('=');
                             if (equals != std::string_view::npos)
                               note(Text::TrimView(line.substr(0, equals)),
                                    line.substr(equals + 1));
                             return true;
                           });
  }
  size_t at = 0;
  while (at < entries.size() && entries[at] == Held) ++at;
  if (endsAtEmpty) *endsAtEmpty = at < entries.size() && entries[at] == Empty;
  return first + (long long)at;
}

// The same over the databank's content, read in one pass. An empty entry
// the count stops at is removed, as its query removes it. `signature` is
// the file's, taken just before, or of length -1 when none was: it is then
// the file's as it is read. With logging on the numbers are queried one by
// one, so that each query writes its line.
long long FirstFreeFrom(const std::string& databank,
                        const std::string& serialKey, long long first,
                        FileSignature* signature) {
  if (state().logging) return FirstFreeByQueries(databank, serialKey, first);
  const std::string path = ResolveDatabankPath(databank);
  if (path.empty() || signature->length == 0) return first;
  std::string buffer;
  const std::string* content = Store::KeptContent(path, signature, &buffer);
  if (!content) return first;
  bool endsAtEmpty;
  const long long n = FirstFreeIn(*content, serialKey, first, &endsAtEmpty);
  if (endsAtEmpty)
    Store::RemoveWhileEmpty(databank, serialKey + std::to_string(n), nullptr);
  return n;
}

// The number an append takes, decided while it holds the databank: the
// serial cache's, kept for the file as it is held, or else counted in the
// held content.
long long NumberUnderLock(const std::string& databank,
                          const std::string& serialKey,
                          Store::HeldDatabank& held) {
  Store::State& s = state();
  FileSignature signature;
  bool looked = false, known = false;
  auto* hit = s.cacheOff ? nullptr
                         : s.serialCache.Find([&](const Store::SerialEntry& e) {
                             if (e.name != databank || e.key != serialKey)
                               return false;
                             if (!looked) {
                               looked = true;
                               known = held.file->Signature(&signature);
                             }
                             return known && e.signature == signature;
                           });
  if (hit) return hit->next;
  return FirstFreeIn(held.content, serialKey, 1);
}

}  // namespace

long long NextSerial(const std::string& databank,
                     const std::string& serialKey) {
  Store::State& s = state();
  const std::string path = ResolveDatabankPath(databank);
  auto ofList = [&](const Store::SerialEntry& e) {
    return e.name == databank && e.key == serialKey;
  };
  // The signature before the count: a change while it counts then leaves an
  // entry that never answers rather than one that answers wrongly. Taken
  // first only when a cache could answer (or the count queries number by
  // number); otherwise the count's read takes it as it opens the file.
  FileSignature counted;
  long long n = 1;
  if (!s.cacheOff &&
      (s.logging || s.serialCache.Find(ofList) || Store::MayAnswerFrom(path))) {
    counted = SignatureOrNone(path);
    auto* hit = s.serialCache.Find([&](const Store::SerialEntry& e) {
      return ofList(e) && e.signature == counted;
    });
    if (hit && counted.length >= 0) return hit->next;
    // No file: only the logged queries count, each saying so.
    if (counted.length >= 0 || s.logging)
      n = FirstFreeFrom(databank, serialKey, 1, &counted);
  } else {
    n = FirstFreeFrom(databank, serialKey, 1, &counted);
  }
  if (!s.cacheOff)
    s.serialCache.Store({true, databank, counted, false, serialKey, n}, path);
  return n;
}

void AppendSerial(const std::string& databank, const std::string& serialKey,
                  const std::string& value) {
  Store::Log("Database " + databank + " Append serial [" + serialKey + "] [" +
             value + "]");
  const std::string path = ResolveDatabankPath(databank);
  const std::string key = Store::WithoutCarriageReturns(serialKey);
  // Nothing is written (a blank value, a key that Set refuses, no file to
  // name): Set says so in its lines.
  if (Text::TrimView(value).empty() || Text::TrimView(databank).empty() ||
      key.find('=') != std::string::npos || path.empty() ||
      path.back() == '\\') {
    Set(databank, serialKey + std::to_string(NextSerial(databank, serialKey)),
        value);
    return;
  }
  Store::State& s = state();
  // With logging on the list is counted before as ever, number by number,
  // so that its queries write their lines; the number itself is decided
  // under the lock below.
  if (s.logging) NextSerial(databank, serialKey);
  // The count and the write go under one hold of the databank's lock, so
  // that two appenders, in two processes or on two computers, never take
  // one number. A write that turns out to need a rewrite while another
  // writer holds the swap file is made again with the swap taken first.
  for (const bool takeSwap : {false, true}) {
    std::string written = Store::WithoutCarriageReturns(value);
    long long n = 0, next = 0;
    Store::SetOutcome outcome;
    {
      Store::HeldDatabank held;
      Store::HoldForWrite(databank, path, takeSwap, &held);
      if (held.read) n = NumberUnderLock(databank, serialKey, held);
      outcome =
          Store::WriteHeld(databank, held, key + std::to_string(n), written);
      if (outcome.standardMethod && !takeSwap) continue;
      // Entries beyond a gap join the list once the gap is filled: counting
      // on keeps the next append from overwriting them. Only the entry of n
      // differs from the held content.
      if (outcome.reached) next = FirstFreeIn(held.content, serialKey, n + 1);
    }
    // A databank that could not be held is named in Set's lines by the
    // number a count finds.
    if (n == 0) n = NextSerial(databank, serialKey);
    Store::FinishSet(databank, path, serialKey + std::to_string(n),
                     key + std::to_string(n), written, outcome);
    // Only a write that reached the file takes n; the cache then answers
    // for the file as this append left it.
    if (s.cacheOff || s.writeCacheOff || !outcome.reached) return;
    if (s.logging) FirstFreeByQueries(databank, serialKey, n + 1);
    if (outcome.haveSignature)
      s.serialCache.Store(
          {true, databank, outcome.after, false, serialKey, next}, path);
    return;
  }
}

void SimpleAddSerial(const std::string& databank, const std::string& serialKey,
                     const std::string& value, long long number) {
  const std::string key =
      Store::WithoutCarriageReturns(Trim(serialKey) + std::to_string(number));
  RemoveEntry(databank, key);
  int fileNumber = 0;
  bool failed = false;
  const std::string path = ResolveDatabankPath(databank);
  if (key.find('=') == std::string::npos && !path.empty() &&
      path.back() != '\\') {
    Platform::FileNumber held;
    // Under the file's lock, like every write, so a rewrite cannot drop it.
    std::optional<Store::SwapLock> cluster;
    std::unique_ptr<Platform::LockedFile> file =
        Store::OpenForWrite(databank, path, &cluster);
    std::string content;
    if (file && file->ReadAll(&content)) {
      if (Store::AppendLine(*file, content,
                            key + "=" + Store::WithoutCarriageReturns(value)))
        fileNumber = held.value();
    }
    failed = fileNumber == 0;
  }
  Store::Log("Database " + databank + " serial " + std::to_string(fileNumber) +
             " SimpleAddSerial [" + serialKey + "], [" + value + "]");
  if (failed) Store::LogNotWritten(databank, "SimpleAddSerial [" + key + "]");
}

std::string FindSerial(const std::string& databank,
                       const std::string& serialKey, const std::string& value) {
  std::string result, content;
  int fileNumber;
  if (Store::ReadForScan(ResolveDatabankPath(databank), &content, &fileNumber))
    result = LastKeyHolding(content, serialKey, value);
  Store::Log("Database " + databank + " serial " + std::to_string(fileNumber) +
             " FindSerial ==>> [" + result + "]");
  return result;
}

int FindSerialNumber(const std::string& databank, const std::string& serialKey,
                     const std::string& value) {
  const std::string key = FindSerial(databank, serialKey, value);
  if (key.size() <= serialKey.size()) return 0;
  return Text::LeadingWholeNumber(
      std::string_view(key).substr(serialKey.size()));
}

void RemoveSerial(const std::string& databank, const std::string& serialKey,
                  const std::string& value) {
  // With logging on the list is read first as ever, entry by entry, so that
  // its reads write their lines; what moves is decided under the lock below.
  if (state().logging) {
    const long long count = NextSerial(databank, serialKey) - 1;
    if (count == 1) {
      HoldsValue(databank, serialKey + "1", value);
    } else if (count > 1) {
      const std::string key = FindSerial(databank, serialKey, value);
      if (NumberInList(key, serialKey, count) != 0 &&
          HoldsValue(databank, key, value))
        Query(databank, serialKey + std::to_string(count));
    }
  }
  const std::string path = ResolveDatabankPath(databank);
  FileSignature signature;
  if (Text::TrimView(databank).empty() || path.empty() || path.back() == '\\' ||
      !Store::DatabankSignature(path, &signature) || signature.length == 0)
    return;
  // The count, the search and the move go under one hold of the databank's
  // lock, its swap taken first for the rewrite: an append meanwhile would
  // stand past the entry the move empties, out of the list.
  std::string key, movedKey, moved;
  Store::MoveOutcome outcome;
  {
    Store::HeldDatabank held;
    Store::HoldForWrite(databank, path, true, &held);
    if (!held.read) {
      Store::LogNotWritten(databank, "RemoveSerial [" + serialKey + "]");
      return;
    }
    const long long count = FirstFreeIn(held.content, serialKey, 1) - 1;
    if (count == 0) return;
    // A key that merely contains the serial key, or a later line of a key
    // whose entry holds something else, must not be written over.
    key = count == 1 ? serialKey + "1"
                     : LastKeyHolding(held.content, serialKey, value);
    std::string heldValue;
    if (NumberInList(key, serialKey, count) == 0 ||
        !Store::FirstValue(held.content, key, &heldValue) ||
        !Text::EqualsIgnoringCase(heldValue, Trim(value)))
      return;
    movedKey = serialKey + std::to_string(count);
    Store::FirstValue(held.content, movedKey, &moved);
    moved = Store::WithoutCarriageReturns(moved);
    outcome = Store::MoveHeld(held, key, moved, movedKey);
  }
  // The lines of a Set of the moved value, unless the list's only entry
  // went, and of the removal.
  if (key != movedKey)
    Store::FinishSet(databank, path, key, key, moved, outcome.set);
  Store::Log("Database " + databank + " serial 0 RemoveEntry [" + movedKey +
             "]");
  Store::FinishSet(databank, path, movedKey, movedKey, "", outcome.removal);
}

void RemoveAllSerials(const std::string& databank, const std::string& text) {
  const std::string path = ResolveDatabankPath(databank);
  const bool existed =
      !path.empty() && Platform::Current().FileExists(path, nullptr);
  const std::string wanted = Trim(text);
  Store::RewriteResult rewrite = Store::Rewrite(
      databank, path,
      [&](std::string_view line) {
        size_t equals = line.find('=');
        return equals == std::string_view::npos ||
               !Text::ContainsIgnoringCase(Trim(line.substr(0, equals)),
                                           wanted);
      },
      "");
  if (!existed) {
    Store::Log("Database " + databank + " serial 0 RemoveAllSerials [" + text +
               "] DATABANK NOT FOUND!!");
    return;
  }
  Store::Log("Database " + databank + " serial " +
             std::to_string(rewrite.newFileNumber) + " RemoveAllSerials [" +
             text + "]");
  Store::Log("Swap serial " + std::to_string(rewrite.swapFileNumber) +
             " RemoveAllSerials");
  if (rewrite.failed)
    Store::LogNotWritten(databank, "RemoveAllSerials [" + text + "]");
}

std::string FindEntry(const std::string& databank, const std::string& text) {
  std::string result, content;
  int fileNumber;
  if (Store::ReadForScan(ResolveDatabankPath(databank), &content,
                         &fileNumber)) {
    const std::string wanted = Trim(text);
    ForEachEntryLine(content, [&](std::string_view key, std::string_view val) {
      if (Text::ContainsIgnoringCase(val, wanted)) result = Trim(key);
    });
  }
  Store::Log("Database " + databank + " serial " + std::to_string(fileNumber) +
             " FindEntry [" + text + "] ==>> [" + result + "]");
  return result;
}

int NumberAfterPrefix(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) >= 'A')
    ++start;
  return Text::LeadingWholeNumber(std::string_view(text).substr(start));
}

}  // namespace Data
