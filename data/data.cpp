#include "data/data.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "data/store.h"
#include "data/text.h"
#include "file/file.h"

namespace Data {

using Platform::FileSignature;
using Store::state;
using Text::Trim;

namespace Store {

State& state() {
  static State s;
  return s;
}

void Log(const std::string& text) {
  if (state().logging) WriteDatabankLog(text);
}

void LogNotWritten(const std::string& databank, const std::string& operation) {
  ++state().notWritten;
  WriteDatabankLog("!!! Database " + databank + " " + operation +
                   " NOT WRITTEN. Databank left as it was.");
}

std::unique_ptr<Platform::LockedFile> OpenForWrite(
    const std::string& databank, const std::string& path,
    std::optional<SwapLock>* cluster) {
  Platform::Env& env = Platform::Current();
  CheckSharedDrive(path);
  if (Platform::FolderMount(path).localLocksOnly && !cluster->has_value()) {
    // A databank not yet made has a swap name of its own (no file word):
    // it is made first, empty, so the writers of every computer take the
    // one swap of the existing file. One that another computer is
    // replacing is missing for a moment (LookPastRewrite): made then, it
    // would stand empty before the readers until the rename.
    if (!LookPastRewrite(path, [&] { return env.FileExists(path, nullptr); }))
      env.CreateExclusive(path, "");
    cluster->emplace(databank, SwapLock::Mode::Wait);
    // Without the lock the write is not made: the caller logs it.
    if ((*cluster)->busy()) return nullptr;
  }
  return env.OpenLocked(path, true);
}

bool AppendLine(Platform::LockedFile& file, std::string_view content,
                const std::string& line) {
  // A lone CR at the end becomes CR LF: the new line's own first byte must
  // not be what completes that line end (a key may begin with LF).
  std::string_view lineEnd = content.empty() || content.ends_with("\r\n") ? ""
                             : content.back() == '\r'                     ? "\n"
                                                      : "\r\n";
  return file.Append(std::string(lineEnd) + line + "\r\n");
}

// A CR inside a key or value would end the line early and let the rest of
// the text stand as a line of its own; LF is an ordinary character.
std::string WithoutCarriageReturns(const std::string& text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r')
      result += text[i];
    else if (i + 1 >= text.size() || text[i + 1] != '\n')
      result += '\n';
  }
  return result;
}

}  // namespace Store

namespace {

std::string LogPath() {
  return Platform::ProgramFolder() + "\\Database_IO.log";
}

// Finds the entry lines of one key: compares the line's first characters
// with the key regardless of case, without looking for the "=" of lines
// that start otherwise (most lines of a scan).
class KeyMatcher {
 public:
  explicit KeyMatcher(std::string_view trimmedKey)
      : key_(trimmedKey),
        possible_(!trimmedKey.empty() &&
                  trimmedKey.find_first_of("=\r") == std::string_view::npos) {}

  // True when the line's key is the key; `value` then receives the trimmed
  // text after the first "=".
  bool Matches(std::string_view line, std::string_view* value = nullptr) const {
    if (!possible_) return false;
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (line.size() - i < key_.size() || !key_.Matches(line.data() + i))
      return false;
    const size_t equals = EqualsAfterKey(line, i + key_.size());
    if (equals == std::string_view::npos) return false;
    if (value) *value = Text::TrimView(line.substr(equals + 1));
    return true;
  }

  // Where the first entry line of the key stands in a content.
  struct Place {
    size_t lineStart = 0;
    size_t equals = 0;   // of the line's first "="
    size_t lineEnd = 0;  // its CR, or the end of the content
    std::string_view Value(std::string_view content) const {
      return Text::TrimView(content.substr(equals + 1, lineEnd - equals - 1));
    }
  };

  // The first line of `content` whose key is the key, as Matches on each
  // line in turn would find it, without splitting the content into lines.
  // False when no line holds the key.
  bool FindFirst(std::string_view content, Place* place) const {
    if (!possible_) return false;
    bool found = false;
    Store::ForEachKeyPlace(
        key_, content, [&](size_t start, size_t at, size_t lineEnd) {
          const size_t equals = EqualsAfterKey(content, at + key_.size());
          if (equals == std::string_view::npos) return true;
          *place = Place{start, equals, lineEnd};
          found = true;
          return false;
        });
    return found;
  }

  // Whether a line of the key in `content` holds a value that is not blank.
  bool AnyValueIn(std::string_view content) const {
    if (!possible_) return false;
    bool any = false;
    Store::ForEachKeyPlace(
        key_, content, [&](size_t start, size_t at, size_t lineEnd) {
          const size_t equals = EqualsAfterKey(content, at + key_.size());
          any = equals != std::string_view::npos &&
                !Place{start, equals, lineEnd}.Value(content).empty();
          return !any;
        });
    return any;
  }

 private:
  // The "=" that follows a key ending before `end`, blanks between; npos
  // when anything else follows (a line end included).
  static size_t EqualsAfterKey(std::string_view text, size_t end) {
    while (end < text.size() && text[end] == ' ') ++end;
    return end < text.size() && text[end] == '=' ? end : std::string_view::npos;
  }

  Text::CaselessKey key_;
  bool possible_;  // a key holding "=" or a line end is on no line
};

// How Set goes about one write, decided from the file's content.
struct WritePlan {
  enum Kind { Recorded, Append, Inscribe, Rewrite } kind = Append;
  bool foundOther = false;  // the key stands with another value
  size_t offset = 0;        // of the old value's room, for Inscribe
  size_t room = 0;
};

// Whether every line before `end` ends in CR LF, as the store writes them.
bool LinesEndInCrLf(std::string_view content, size_t end) {
  for (size_t cr = content.find('\r'); cr < end;
       cr = content.find('\r', cr + 1))
    if (cr + 1 >= content.size() || content[cr + 1] != '\n') return false;
  return true;
}

WritePlan PlanWrite(std::string_view content, const std::string& key,
                    const std::string& value) {
  WritePlan plan;
  KeyMatcher::Place place;
  if (!KeyMatcher(key).FindFirst(content, &place)) return plan;  // Append
  if (Text::EqualsIgnoringCase(place.Value(content), Trim(value))) {
    plan.kind = WritePlan::Recorded;
    return plan;
  }
  plan.foundOther = true;
  plan.room = place.lineEnd - place.equals - 1;
  plan.offset = place.equals + 1;
  // A file not written by the store (other line ends) is rewritten rather
  // than patched at a position it may not have.
  plan.kind =
      value.size() <= plan.room && LinesEndInCrLf(content, place.lineStart)
          ? WritePlan::Inscribe
          : WritePlan::Rewrite;
  return plan;
}

constexpr const char* StandardMethod =
    "Doesn't fit in or is empty (using standard method). ";

// The lines a rewrite keeps: not blank, not beginning with "=", no entry
// whose value is blank, and not a line of `key`. A value may end with "="
// ("a=b="): such a line is an entry like any other and stays.
Store::LineFilter KeepAllBut(const std::string& key) {
  return [matcher = KeyMatcher(key)](std::string_view line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos || line[first] == '=') return false;
    // A value is blank when the line's first "=" is its last character
    // but blanks: looked at from the end, which most lines settle at once.
    const size_t last = line.find_last_not_of(' ');
    if (line[last] == '=' && line.find('=', first) == last) return false;
    return !matcher.Matches(line);
  };
}

// The line a rewrite appends; none for an empty value, and "key=" for a value
// of blanks, which removes the key.
std::string RewrittenLine(const std::string& key, const std::string& value) {
  return value.empty() ? "" : key + "=" + Trim(value) + "\r\n";
}

// Writes the bytes of `value` that differ from the old value in place and
// counts them in `inscribed`; false when the write failed.
bool Inscribe(Platform::LockedFile& file, const std::string& content,
              const WritePlan& plan, const std::string& value,
              long long* inscribed) {
  std::string_view old(content.data() + plan.offset, plan.room);
  size_t first = 0, last = 0;
  long long differing = 0;
  for (size_t i = 0; i < plan.room; ++i) {
    if (old[i] == value[i]) continue;
    if (differing++ == 0) first = i;
    last = i;
  }
  if (differing == 0) return true;
  if (!file.WriteAt(static_cast<long long>(plan.offset + first),
                    std::string_view(value).substr(first, last - first + 1)))
    return false;
  *inscribed = differing;
  return true;
}

bool SameKey(const std::string& cached, const std::string& key) {
  return Text::TrimView(cached) == Text::TrimView(key);
}

void StoreValue(Store::Ring<Store::ValueEntry>& cache, const std::string& path,
                const FileSignature& signature, const std::string& key,
                const std::string& value) {
  cache.Store({true, Trim(path), signature, false, Trim(key), value}, path);
}

const Store::ValueEntry* FindValue(const Store::Ring<Store::ValueEntry>& cache,
                                   const std::string& path,
                                   const FileSignature& signature,
                                   const std::string& key) {
  const std::string_view trimmedPath = Text::TrimView(path);
  return cache.Find([&](const Store::ValueEntry& e) {
    return e.path == trimmedPath && e.signature == signature &&
           SameKey(e.key, key);
  });
}

// A databank larger than this is read afresh by every query that misses
// the caches rather than kept in memory.
constexpr size_t LargestKeptContent = size_t(4) << 20;

// The content of the databank at `path` and the signature it answers for.
// With `*signature` known (length 0 or more): the copy kept by an earlier
// query while that is still the file's, otherwise read from the file. With
// none known (length -1): read from the file, and `*signature` becomes the
// file's as it was opened, which spares a call before it when no kept copy
// could answer. Kept for later queries either way. Null when it cannot be
// read (with none known, the length stays -1 when no file is there). The
// result is valid until the next call.
const std::string* DatabankContent(const std::string& path,
                                   FileSignature* signature,
                                   std::string* buffer) {
  Store::State& s = state();
  const std::string_view trimmedPath = Text::TrimView(path);
  if (!s.cacheOff && signature->length >= 0) {
    auto* hit = s.contents.Find([&](const Store::ContentEntry& e) {
      return e.path == trimmedPath && e.signature == *signature;
    });
    if (hit) return &hit->content;
  }
  FileSignature opened;
  const bool read = Store::ReadPastRewrite(path, buffer, &opened);
  if (signature->length < 0) *signature = opened;
  if (!read) return nullptr;
  // Content that does not match the signature changed while it was read;
  // an empty one has nothing to scan.
  if (s.cacheOff || buffer->empty() || buffer->size() > LargestKeptContent ||
      static_cast<long long>(buffer->size()) != signature->length)
    return buffer;
  s.contents.Store(
      {true, std::string(trimmedPath), *signature, false, std::move(*buffer)},
      path);
  return &s.contents.entries[size_t(s.contents.last)].content;
}

}  // namespace

namespace Store {
const std::string* KeptContent(const std::string& path,
                               FileSignature* signature, std::string* buffer) {
  return DatabankContent(path, signature, buffer);
}

bool MayAnswerFrom(const std::string& path) {
  const State& s = state();
  if (s.cacheOff) return false;
  const std::string_view trimmedPath = Text::TrimView(path);
  auto ofFile = [&](const auto& e) { return e.path == trimmedPath; };
  return s.readCache.Find(ofFile) || s.writeCache.Find(ofFile) ||
         s.contents.Find(ofFile);
}
}  // namespace Store

// ------------------------------------------------------------------ paths

std::string ResolveDatabankPath(const std::string& databank) {
  // No name names no file, and needs no initialisation to say so.
  if (databank.empty()) return "";
  Store::State& s = state();
  if (!s.cacheOff && s.memoFilled && databank == s.memoName) return s.memoPath;
  if (s.tempFolder.empty() && !s.initialising) InitDatabankAccess();
  std::string path = databank;
  if (!s.runPath.empty() && databank.find(':') == std::string::npos)
    path = s.runPath + "\\" + databank;
  if (!path.empty() && path[0] == '\\') path = s.tempFolder + path;
  if (!s.cacheOff) {
    s.memoName = databank;
    s.memoPath = path;
    s.memoFilled = true;
  }
  return path;
}

std::vector<std::string> CheckSharedDrive(const std::string& path) {
  Store::State& s = state();
  const std::string folder = path.substr(0, path.rfind('\\'));
  if (!s.checkedFolders.insert(Text::UpperCase(folder)).second) return {};
  const Platform::MountInfo& mount = Platform::FolderMount(path);
  if (!mount.network) return {};
  std::vector<std::string> warnings;
  if (s.tempFolder.empty() && !s.initialising) InitDatabankAccess();
  if (!Platform::FolderMount(s.tempFolder + "\\").network)
    warnings.push_back(
        folder + " lies on a network drive (" + mount.type + " " +
        mount.source + ") but the temporary folder " + s.tempFolder +
        " does not: its swap files are no lock for the other computers. "
        "Give every computer of the cluster a \"Temporary path\" on the "
        "shared drive.");
  if (std::string warning = Platform::MountWarning(mount);
      !warning.empty() && s.warnedMounts.insert(mount.mountPoint).second)
    warnings.push_back(warning);
  for (const std::string& warning : warnings)
    WriteDatabankLog("!!! " + warning);
  return warnings;
}

// ---------------------------------------------------------------- reading

std::string Query(const std::string& databank, const std::string& key) {
  if (databank.empty() || key.empty()) return "";
  Store::State& s = state();
  const std::string path = ResolveDatabankPath(databank);
  const std::string_view trimmedKey = Text::TrimView(key);
  // "Database " + name + serial + " Query [" + key + "] ==>> " + outcome,
  // built only while logging is on (callers test s.logging before building
  // the outcome): most queries are cache hits.
  auto log = [&](const std::string& serial, const std::string& outcome) {
    Store::Log("Database " + Trim(databank) + serial + " Query [" +
               std::string(trimmedKey) + "] ==>> " + outcome);
  };
  auto notFound = [&] {
    if (s.logging) log(" serial ", "DATABANK NOT FOUND!!");
    return std::string();
  };
  if (path.empty()) return notFound();
  // Only a cache that holds an entry of this file can answer; without one
  // the file's signature is the one it has as it is read.
  const bool cached = Store::MayAnswerFrom(path);
  FileSignature signature;
  if (cached) {
    if (!Store::DatabankSignature(path, &signature)) return notFound();
    if (!s.writeCacheOff) {
      if (auto* hit = FindValue(s.writeCache, path, signature, key)) {
        std::string value = Trim(hit->value);
        if (s.logging) log("", "DeCached from write cache [" + value + "]");
        return value;
      }
    }
    if (auto* hit = FindValue(s.readCache, path, signature, key)) {
      if (s.logging) log("", "DeCached from read cache [" + hit->value + "]");
      return hit->value;
    }
  }
  // A length read from another computer's attribute cache may be stale.
  auto empty = [&] {
    return signature.length == 0 && Platform::Settled(signature);
  };
  if (cached && empty()) return "";

  int fileNumber;
  bool found = false;
  std::string result;
  {
    Platform::FileNumber number;
    fileNumber = number.value();
    std::string buffer;
    const std::string* content = DatabankContent(path, &signature, &buffer);
    if (signature.length < 0) return notFound();
    if (!cached && empty()) return "";
    if (content) {
      KeyMatcher::Place place;
      found = KeyMatcher(trimmedKey).FindFirst(*content, &place);
      if (found) result = place.Value(*content);
    }
  }
  // Another writer may give the key a value meanwhile: the cache then
  // keeps nothing, and the next query reads it.
  if (found && result.empty() &&
      !Store::RemoveWhileEmpty(databank, key, &signature))
    signature = FileSignature{};
  if (!s.cacheOff) StoreValue(s.readCache, path, signature, key, result);
  if (s.logging)
    log(" serial " + std::to_string(fileNumber), "[" + result + "]");
  return result;
}

// ---------------------------------------------------------------- writing

void Set(const std::string& databank, const std::string& keyAsPassed,
         const std::string& valueAsPassed) {
  if (Text::TrimView(databank).empty() || Text::TrimView(keyAsPassed).empty())
    return;
  const std::string key = Store::WithoutCarriageReturns(keyAsPassed);
  std::string value = Store::WithoutCarriageReturns(valueAsPassed);
  if (key.find('=') != std::string::npos) {
    Store::Log("Database " + databank + " Set [" + key +
               "] refused: a key cannot hold \"=\"");
    return;
  }
  const std::string path = ResolveDatabankPath(databank);
  if (path.empty() || path.back() == '\\') return;

  Store::State& s = state();
  Platform::Env& env = Platform::Current();
  const std::string trimmedKey = Trim(key), trimmedValue = Trim(value);
  const bool useWriteCache = !s.cacheOff && !s.writeCacheOff;
  Store::SetOutcome outcome;
  if (trimmedValue.empty()) {
    outcome.methods = "Removing. ";
    outcome.standardMethod = true;
  } else {
    // The file's signature is taken only once an entry could match.
    const std::string trimmedPath = Trim(path);
    FileSignature now;
    bool looked = false, exists = false;
    auto fileIs = [&](const FileSignature& signature) {
      if (!looked) {
        looked = true;
        exists = env.Signature(path, &now);
      }
      return exists && signature == now;
    };
    const Store::ValueEntry* hit =
        useWriteCache ? s.writeCache.Find([&](const Store::ValueEntry& e) {
          return e.path == trimmedPath && SameKey(e.key, key) &&
                 Text::TrimView(e.value) == trimmedValue && fileIs(e.signature);
        })
                      : nullptr;
    if (hit) {
      Store::Log("Database " + trimmedPath + " Set [" + trimmedKey +
                 "] ==>> DeCached from write cache [" + Trim(hit->value) +
                 "] value already recorded");
      return;
    }
    // Scan and write under the file's lock, so nobody rewrites it between
    // the decision and the write.
    Store::HeldDatabank held;
    Store::HoldForWrite(databank, path, false, &held);
    outcome = Store::WriteHeld(databank, held, key, value);
  }
  Store::FinishSet(databank, path, keyAsPassed, key, value, outcome);
}

namespace Store {

void HoldForWrite(const std::string& databank, const std::string& path,
                  bool takeSwap, HeldDatabank* held) {
  if (takeSwap) {
    held->swap.emplace(databank, SwapLock::Mode::Wait);
    if (held->swap->busy()) return;
  }
  held->file = OpenForWrite(databank, path, &held->swap);
  held->read = held->file && held->file->ReadAll(&held->content);
}

namespace {
void TakeRewrite(const RewriteResult& rewrite, SetOutcome* outcome) {
  outcome->rewrite = rewrite;
  outcome->after = rewrite.signature;
  outcome->haveSignature = rewrite.signature.length >= 0;
  outcome->failed = rewrite.failed;
  outcome->reached = rewrite.written;
}
}  // namespace

SetOutcome WriteHeld(const std::string& databank, HeldDatabank& held,
                     const std::string& key, std::string& value) {
  SetOutcome outcome;
  std::string& methods = outcome.methods;
  if (!held.read) {
    outcome.failed = true;  // cannot be opened for writing, or read
    return outcome;
  }
  Platform::LockedFile& file = *held.file;
  const std::string& content = held.content;
  const std::string trimmedKey = Trim(key);
  WritePlan plan = PlanWrite(content, trimmedKey, value);
  if (plan.foundOther) methods += "Overwriting existant. ";
  switch (plan.kind) {
    case WritePlan::Recorded:
      methods = " Value already recorded. Aborting write.";
      break;
    case WritePlan::Append:
      methods += "Appending. ";
      outcome.failed = !AppendLine(file, content, key + "=" + value);
      break;
    case WritePlan::Inscribe:
      methods += "Inscribing. ";
      if (value.size() < plan.room) {
        value.resize(plan.room, ' ');
        methods +=
            "String enlarged (to " + std::to_string(plan.room) + " bytes). ";
      }
      outcome.failed =
          !Inscribe(file, content, plan, value, &outcome.inscribed);
      break;
    case WritePlan::Rewrite: {
      methods += StandardMethod;
      auto rewrite = [&](const SwapLock& swap) {
        TakeRewrite(
            RewriteHeld(file, content, true, swap, KeepAllBut(trimmedKey),
                        RewrittenLine(trimmedKey, value)),
            &outcome);
        return outcome;
      };
      if (held.swap) return rewrite(*held.swap);
      // While the file is held, the swap is only tried: waiting for it
      // here could wait on a writer that waits for this file.
      SwapLock swap(databank, SwapLock::Mode::TryOnce, file.StoredName());
      if (!swap.busy()) return rewrite(swap);
      outcome.standardMethod = true;
      break;
    }
  }
  outcome.haveSignature = file.Signature(&outcome.after);
  outcome.reached = plan.kind != WritePlan::Recorded &&
                    !outcome.standardMethod && !outcome.failed;
  return outcome;
}

void FinishSet(const std::string& databank, const std::string& path,
               const std::string& keyAsPassed, const std::string& key,
               const std::string& value, SetOutcome& outcome) {
  State& s = state();
  if (outcome.standardMethod) {
    if (!outcome.methods.ends_with(StandardMethod))
      outcome.methods += StandardMethod;
    const std::string trimmedKey = Trim(key);
    TakeRewrite(Rewrite(databank, path, KeepAllBut(trimmedKey),
                        RewrittenLine(trimmedKey, value)),
                &outcome);
  }
  // A value that did not reach the file must not be answered from the cache.
  if (!s.cacheOff && !s.writeCacheOff && outcome.haveSignature &&
      !outcome.failed)
    StoreValue(s.writeCache, path, outcome.after, key, value);
  if (s.logging) {  // the four lines are costly to build
    Log("Database " + databank + " serial " +
        std::to_string(outcome.rewrite.newFileNumber) + " Set [" + keyAsPassed +
        "], [" + value + "]");
    Log(" Methods: " + outcome.methods);
    Log(" Swap serial " + std::to_string(outcome.rewrite.swapFileNumber) +
        " Set");
    Log(" Bytes inscribed " + std::to_string(outcome.inscribed));
  }
  if (outcome.failed) LogNotWritten(databank, "Set [" + keyAsPassed + "]");
}

bool RemoveWhileEmpty(const std::string& databank, const std::string& key,
                      FileSignature* signature) {
  Log("Database " + databank + " serial 0 RemoveEntry [" + key + "]");
  const std::string path = ResolveDatabankPath(databank);
  const std::string cleanKey = WithoutCarriageReturns(key);
  if (path.empty() || path.back() == '\\') return false;
  SetOutcome outcome;
  outcome.methods = std::string("Removing. ") + StandardMethod;
  bool valueless = false;
  {
    HeldDatabank held;
    HoldForWrite(databank, path, true, &held);
    if (!held.read) {
      outcome.failed = true;
    } else {
      std::string value;
      // Every entry whose value is empty goes, as in any rewrite, and
      // nothing else: a later line of the key that holds a value stays.
      if (FirstValue(held.content, cleanKey, &value) && value.empty())
        TakeRewrite(RewriteHeld(*held.file, held.content, true, *held.swap,
                                KeepAllBut(""), ""),
                    &outcome);
      valueless =
          !KeyMatcher(Text::TrimView(cleanKey)).AnyValueIn(held.content);
      // Only a key left without a value may be answered from the caches.
      if (!valueless)
        outcome.haveSignature = false;
      else if (!outcome.haveSignature)
        outcome.haveSignature = held.file->Signature(&outcome.after);
    }
  }
  FinishSet(databank, path, key, cleanKey, "", outcome);
  if (!valueless || outcome.failed || !outcome.haveSignature) return false;
  if (signature) *signature = outcome.after;
  return true;
}

bool FirstValue(std::string_view content, const std::string& key,
                std::string* value) {
  KeyMatcher::Place place;
  if (!KeyMatcher(Text::TrimView(key)).FindFirst(content, &place)) {
    value->clear();
    return false;
  }
  *value = place.Value(content);
  return true;
}

MoveOutcome MoveHeld(HeldDatabank& held, const std::string& key,
                     std::string& value, const std::string& movedKey) {
  MoveOutcome outcome;
  SetOutcome &set = outcome.set, &removal = outcome.removal;
  removal.methods = std::string("Removing. ") + StandardMethod;
  if (!held.read) {
    set.failed = removal.failed = true;
    return outcome;
  }
  Platform::LockedFile& file = *held.file;
  std::string content = held.content;
  const std::string trimmedKey = Trim(key);
  const WritePlan plan = PlanWrite(content, trimmedKey, value);
  if (plan.foundOther) set.methods += "Overwriting existant. ";
  // The lines of the moved entry go in the rewrite, and with them those of
  // `key` when its value does not fit its room: its line is then appended.
  Store::LineFilter keep = KeepAllBut(Trim(movedKey));
  std::string appended;
  switch (plan.kind) {
    case WritePlan::Recorded:
      set.methods = " Value already recorded. Aborting write.";
      break;
    case WritePlan::Inscribe:
      set.methods += "Inscribing. ";
      if (value.size() < plan.room) {
        value.resize(plan.room, ' ');
        set.methods +=
            "String enlarged (to " + std::to_string(plan.room) + " bytes). ";
      }
      set.failed = !Inscribe(file, content, plan, value, &set.inscribed);
      content.replace(plan.offset, plan.room, value);
      break;
    case WritePlan::Append:
    case WritePlan::Rewrite:
      set.methods += StandardMethod;
      keep = [keepMoved = std::move(keep),
              keepKey = KeepAllBut(trimmedKey)](std::string_view line) {
        return keepMoved(line) && keepKey(line);
      };
      appended = RewrittenLine(trimmedKey, value);
      break;
  }
  // A value not written must not cost the entry it was to replace.
  if (set.failed) {
    removal.failed = true;
    return outcome;
  }
  TakeRewrite(RewriteHeld(file, content, true, *held.swap, keep, appended),
              &removal);
  if (!appended.empty()) {
    TakeRewrite(removal.rewrite, &set);
  } else {
    set.haveSignature = removal.haveSignature;
    set.after = removal.after;
    set.reached = plan.kind == WritePlan::Inscribe;
  }
  return outcome;
}

}  // namespace Store

void RemoveEntry(const std::string& databank, const std::string& key) {
  Store::Log("Database " + databank + " serial 0 RemoveEntry [" + key + "]");
  Set(databank, key, "");
}

std::string KeyOfLine(const std::string& line) {
  size_t equals = line.find('=');
  return equals == std::string::npos ? "" : Trim(line.substr(0, equals));
}

std::string ValueOfLine(const std::string& line) {
  size_t equals = line.find('=');
  return Trim(equals == std::string::npos ? line : line.substr(equals + 1));
}

// ------------------------------------------------------- state and caches

void InvalidateCaches(const std::string& text) {
  const std::string t = Text::UpperCase(Trim(text));
  auto is = [&](const std::string& field) {
    return Text::UpperCase(Trim(field)) == t;
  };
  Store::State& s = state();
  auto value = [&](const Store::ValueEntry& e) {
    return is(e.path) || is(e.key);
  };
  s.readCache.EmptyWhere(value);
  s.writeCache.EmptyWhere(value);
  s.lineCache.EmptyWhere(
      [&](const Store::LineEntry& e) { return is(e.name) || is(e.entry.Key); });
  s.serialCache.EmptyWhere(
      [&](const Store::SerialEntry& e) { return is(e.name) || is(e.key); });
  s.countCache.EmptyWhere(
      [&](const Store::CountEntry& e) { return is(e.name); });
  // A key's file is not known here, and whoever invalidates a key wants its
  // next read to go to the file: no kept content may answer it.
  s.contents.Reset();
}

void ResetCaches() {
  Store::State& s = state();
  s.readCache.Reset();
  s.writeCache.Reset();
  s.lineCache.Reset();
  s.serialCache.Reset();
  s.countCache.Reset();
  s.contents.Reset();
}

void InitDatabankAccess() {
  Store::State& s = state();
  s.initialising = true;
  std::string folder = Query(LocationDatabank, "Temporary path");
  bool writeBack = folder.empty();
  if (writeBack) folder = FallbackTempFolder();
  s.tempFolder = folder;
  if (writeBack) Set(LocationDatabank, "Temporary path", s.tempFolder);
  s.runPath = Platform::ProgramFolder();
  Store::Log("Innitialized databank access with tempdir [" + s.tempFolder +
             "], runpath [" + s.runPath + "]");
  Store::Log("   ");
  s.initialising = false;
}

std::string FallbackTempFolder() {
  Platform::Env& env = Platform::Current();
  for (const char* variable : {"OVK", "TEMP", "TMP"}) {
    std::string folder = env.Variable(variable);
    // A host folder is stored as the system sees it, so that the other
    // computers of the cluster can read it.
    if (!folder.empty())
      return folder[0] == '/' ? Platform::SystemPath(folder) : folder;
  }
  return Platform::ProgramFolder();
}

std::string TempFolder() { return state().tempFolder; }
std::string RunPath() { return state().runPath; }
void SetCacheOff(bool off) { state().cacheOff = off; }
void SetWriteCacheOff(bool off) { state().writeCacheOff = off; }

void ResetForTesting() { state() = Store::State{}; }

// ------------------------------------------------------------------- log

Stamp TakeStamp() {
  Platform::Env::Time t = Platform::Current().Now();
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", t.month, t.day, t.year);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour, t.minute,
                t.second);
  // The fraction to seven decimals at most, without trailing zeros: .25
  std::string fraction;
  if (long tenthsOfMicros = t.nanosecond / 100; tenthsOfMicros > 0) {
    char digits[24];
    std::snprintf(digits, sizeof digits, ".%07ld", tenthsOfMicros);
    fraction = digits;
    while (fraction.back() == '0') fraction.pop_back();
  }
  return Stamp{date, time, fraction};
}

std::string LogRecord(const std::string& text) {
  Stamp stamp = TakeStamp();
  return stamp.date + " " + stamp.time + stamp.fraction + "| " + text + "\r\n";
}

void WriteDatabankLog(const std::string& text) {
  Platform::Current().AppendToFile(LogPath(), LogRecord(text));
}

void RotateDatabankLog(bool keepPrevious) {
  File::ResetLog("Database_IO.log", keepPrevious);
  state().logging = true;
}

bool DatabankLogging() { return state().logging; }

long long WritesNotMade() { return state().notWritten; }

}  // namespace Data
