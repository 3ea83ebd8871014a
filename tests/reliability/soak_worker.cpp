// ovk-soak-worker: the processes of the soak test (tests/soak.sh). Each
// command is one role: a writer of a shared databank and of the STATUS
// databank, a reader that watches both for a missing or half-written file, a
// writer or the owner of a queue, and the final check. The drive map, the
// program folder and the location databank come from the environment the
// script sets up.
//
// Every value the writers store checks itself ("<n>/<fill>/<n>", the fill one
// letter chosen by n), so a reader can tell a torn value from a whole one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/data.h"
#include "data/store.h"
#include "data/text.h"
#include "file/file.h"
#include "platform/platform.h"
#include "status/status.h"

namespace {

using Arguments = std::vector<std::string>;

const char* const SentinelKey = "Soak sentinel";
const char* const SentinelValue = "present";
// The serial list that every writer appends to, on both computers.
const char* const SharedListKey = "Soak shared: s";

// ------------------------------------------------------------------ values

std::string SoakValue(long long n, size_t length) {
  return std::to_string(n) + "/" + std::string(length, char('a' + n % 26)) +
         "/" + std::to_string(n);
}

bool IsSoakValue(std::string_view value) {
  size_t first = value.find('/'), last = value.rfind('/');
  if (first == std::string_view::npos || first == last || first == 0)
    return false;
  std::string_view head = value.substr(0, first), tail = value.substr(last + 1);
  std::string_view fill = value.substr(first + 1, last - first - 1);
  if (head != tail || fill.empty()) return false;
  for (char c : head)
    if (c < '0' || c > '9') return false;
  const char letter = char('a' + std::atoll(std::string(head).c_str()) % 26);
  for (char c : fill)
    if (c != letter) return false;
  return true;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "ovk-soak-worker: %s\n", what.c_str());
}

// ----------------------------------------------------------------- writer

// Expected final state, one line per key: databank tag ("D" shared, "S"
// STATUS), key, value ("" for absent), separated by tabs. A value appended
// to the serial list that all writers share is announced under the tag "L"
// and the list's key: its number is the store's choice.
void PrintExpected(char tag, const std::string& key, const std::string& value) {
  std::printf("%c\t%s\t%s\n", tag, key.c_str(), value.c_str());
}

// write DB ID OPERATIONS SEED: sets values that fit in place and values that
// do not, removes keys, appends to and clears a serial list of its own,
// appends to the list all writers share, reads its own keys back, and
// registers with information in the STATUS databank. Prints the state it
// left.
int Write(const Arguments& a) {
  const std::string db = a[0], id = a[1];
  const long long operations = std::atoll(a[2].c_str());
  std::mt19937_64 random(std::strtoull(a[3].c_str(), nullptr, 10));
  constexpr int Keys = 12;
  const std::string app = "Soak" + id, serialKey = "W" + id + ": s";
  std::map<std::string, std::string> model;
  std::vector<std::string> serial, shared;
  std::string information;
  int mismatches = 0;

  STATUS::RegisterApplication(app);
  for (long long op = 0; op < operations; ++op) {
    const std::string key = "W" + id + ": k" + std::to_string(random() % Keys);
    const long long n = std::atoll(id.c_str()) * 10000000 + op;
    const int dice = int(random() % 100);
    if (dice < 35) {  // short: in place once the key has room
      model[key] = SoakValue(n, 1 + random() % 6);
      Data::Set(db, key, model[key]);
    } else if (dice < 55) {  // long: mostly a rewrite
      model[key] = SoakValue(n, 20 + random() % 70);
      Data::Set(db, key, model[key]);
    } else if (dice < 65) {
      model[key] = "";
      Data::RemoveEntry(db, key);
    } else if (dice < 75) {
      serial.push_back(SoakValue(n, 1 + random() % 30));
      Data::AppendSerial(db, serialKey, serial.back());
    } else if (dice < 78) {
      serial.clear();
      Data::RemoveAllSerials(db, serialKey);
    } else if (dice < 83) {
      shared.push_back(SoakValue(n, 1 + random() % 30));
      Data::AppendSerial(db, SharedListKey, shared.back());
    } else if (dice < 92) {
      const std::string read = Data::Query(db, key);
      if (read != model[key]) {
        ++mismatches;
        Fail("writer " + id + " read [" + read + "] under [" + key +
             "], wrote [" + model[key] + "]");
      }
    } else if (dice < 97) {
      information = SoakValue(n, random() % 2 ? 2 : 40);
      STATUS::RegisterInformation(app, "op", information);
    } else {
      STATUS::GetPulse();
    }
  }
  STATUS::UnregisterApplication(app);

  for (const auto& [key, value] : model) PrintExpected('D', key, value);
  for (size_t i = 0; i < serial.size(); ++i)
    PrintExpected('D', serialKey + std::to_string(i + 1), serial[i]);
  // The list ends at its first gap: the number after it must be free.
  PrintExpected('D', serialKey + std::to_string(serial.size() + 1), "");
  for (const std::string& value : shared)
    PrintExpected('L', SharedListKey, value);
  PrintExpected('S', app + " running", "No");
  PrintExpected('S', app + " op", information);
  PrintExpected('S', "Pulse", "1000");
  return mismatches == 0 ? 0 : 1;
}

// ------------------------------------------------------------------ reader

// What is wrong with a databank's content as a reader finds it; "" when it
// is whole: present, every line ended by CR LF, the sentinel first, and (for
// the shared databank) every other line an entry with a whole value.
std::string ContentFault(const std::string& content,
                         bool valuesCheckThemselves) {
  if (content.empty()) return "missing or empty";
  if (!content.ends_with("\r\n")) return "last line without its line end";
  bool first = true;
  std::string fault;
  Platform::ForEachLine(content, [&](const Platform::Line& line) {
    const std::string text(line.text);
    if (line.endLength != 2 || text.find('\n') != std::string::npos)
      fault = "a line not ended by CR LF: " + text;
    else if (text.find('=') == std::string::npos)
      fault = "a line without \"=\": " + text;
    else if (first && Data::KeyOfLine(text) != SentinelKey)
      fault = "the sentinel is not the first line: " + text;
    else if (!first && valuesCheckThemselves &&
             !IsSoakValue(Data::ValueOfLine(text)))
      fault = "a damaged value: " + text;
    first = false;
    return fault.empty();
  });
  return fault;
}

// Whether the folder of `databank` answers now. A FUSE client whose link to
// the file server is down (smbnetfs, for some seconds after it killed its
// server process) answers nothing, the folder included. The folder is
// opened: a look at its attributes may be answered from the kernel's cache.
bool FolderAnswers(const std::string& databank) {
  const std::string folder =
      Platform::HostPath(databank.substr(0, databank.rfind('\\') + 1));
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// read DB STATUS STOPFILE: reads both databanks whole and through the store
// until STOPFILE exists; prints the number of passes and of reads that found
// a databank unreadable while its mount answered nothing at all. Exit status
// 1 when any read found a databank half written, or missing (or its
// sentinel gone) while the mount answered.
int Read(const Arguments& a) {
  const std::string db = a[0], status = a[1], stop = a[2];
  Platform::Env& env = Platform::Current();
  long long passes = 0, unreadable = 0, faults = 0;
  while (!env.FileExists(stop, nullptr)) {
    ++passes;
    for (const std::string& databank : {db, status}) {
      // A read that fails while the mount answers nothing tells the truth:
      // the databank cannot be read. The mount is asked before and after,
      // as its silence may begin or end during the read. Content read is
      // judged whatever the mount did meanwhile.
      const bool silentBefore = !FolderAnswers(databank);
      // Read as the store reads it: a databank that another computer is
      // replacing is waited for while its swap file is held.
      std::string content, fault, failed;
      int number;
      if (!Data::Store::ReadForScan(Data::ResolveDatabankPath(databank),
                                    &content, &number))
        failed = "missing";
      else if (fault = ContentFault(content, databank == db);
               fault.empty() &&
               Data::Query(databank, SentinelKey) != SentinelValue)
        failed = "the sentinel read through the store is gone";
      if (!failed.empty()) {
        if (silentBefore || !FolderAnswers(databank))
          ++unreadable;
        else
          fault = failed;
      }
      if (!fault.empty() && faults++ < 5)
        Fail("reader saw " + databank + " " + fault);
    }
  }
  std::printf("%lld %lld\n", passes, unreadable);
  return faults == 0 ? 0 : 1;
}

// ------------------------------------------------------------------- queue

std::string EntryText(long long index) {
  return "soak entry " + std::to_string(index) + " " +
         SoakValue(index, size_t(3 + index % 50));
}

// queue-write QUEUE ID COUNT: appends COUNT entries tagged with the source
// "Q" + ID.
int QueueWrite(const Arguments& a) {
  const long long count = std::atoll(a[2].c_str());
  for (long long i = 0; i < count; ++i)
    File::WriteEntry(a[0], File::TagSource("Q" + a[1], EntryText(i)));
  return 0;
}

// queue-own QUEUE WRITERS COUNT STOPFILE: takes entries off the queue until
// every writer's COUNT entries have arrived (or STOPFILE exists and the queue
// is empty), checking that each arrives once, whole, and in its writer's
// order. Prints the number of entries taken.
int QueueOwn(const Arguments& a) {
  const std::string queue = a[0], stop = a[3];
  const long long writers = std::atoll(a[1].c_str());
  const long long count = std::atoll(a[2].c_str());
  std::map<std::string, long long> next;  // per source, the index expected
  long long taken = 0, faults = 0;
  Platform::Env& env = Platform::Current();
  while (taken < writers * count) {
    const bool stopping = env.FileExists(stop, nullptr);
    const std::string top = File::ReadTopEntry(queue);
    if (top.empty()) {
      if (stopping) break;
      env.Sleep(1);
      continue;
    }
    File::DeleteTopEntry(queue);
    ++taken;
    const File::SourcedMessage message = File::SplitSource(top);
    long long& expected = next[message.Source];
    if (message.Message != EntryText(expected) && faults++ < 5)
      Fail("owner took [" + message.Message + "] from " + message.Source +
           ", expected entry " + std::to_string(expected));
    ++expected;
  }
  for (long long w = 0; w < writers; ++w)
    if (next["Q" + std::to_string(w)] != count && faults++ < 10)
      Fail("owner took " + std::to_string(next["Q" + std::to_string(w)]) +
           " entries of writer " + std::to_string(w) + ", not " +
           std::to_string(count));
  if (next.size() != size_t(writers)) ++faults;
  std::printf("%lld\n", taken);
  return faults == 0 ? 0 : 1;
}

// ------------------------------------------------------------------- check

struct Expected {
  std::map<std::string, std::string> shared, status;  // upper-case keys
  std::multiset<std::string> listed;  // appended to the shared list
};

bool ReadExpected(const std::string& file, Expected* expected) {
  FILE* in = std::fopen(file.c_str(), "r");
  if (!in) return false;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, in)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    if (tab1 != 1 || tab2 == std::string::npos) continue;
    if (line[0] == 'L') {
      expected->listed.insert(line.substr(tab2 + 1));
      continue;
    }
    auto& map = line[0] == 'S' ? expected->status : expected->shared;
    map[Text::UpperCase(line.substr(2, tab2 - 2))] = line.substr(tab2 + 1);
  }
  std::fclose(in);
  return true;
}

// The number of an entry of the shared list ("SOAK SHARED: S12" gives 12),
// 0 for any other key.
long long SharedListNumber(const std::string& upperKey) {
  const std::string prefix = Text::UpperCase(SharedListKey);
  if (!upperKey.starts_with(prefix)) return 0;
  const std::string digits = upperKey.substr(prefix.size());
  if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::atoll(digits.c_str());
}

// Whether a key the writers did not announce may stand in the databank.
bool MayStand(const std::string& upperKey, bool status) {
  if (upperKey == Text::UpperCase(SentinelKey)) return true;
  if (!status && SharedListNumber(upperKey) > 0) return true;
  return status && upperKey.starts_with("SOAK") &&
         (upperKey.ends_with(" LAST LOGIN DATE") ||
          upperKey.ends_with(" LAST LOGIN TIME") ||
          upperKey.ends_with(" PATH"));
}

int CheckDatabank(const std::string& databank,
                  const std::map<std::string, std::string>& expected,
                  bool status) {
  std::string content;
  if (!Platform::Current().ReadFile(databank, &content)) {
    Fail(databank + " is missing");
    return 1;
  }
  int faults = 0;
  auto fault = [&](const std::string& what) {
    if (faults++ < 20) Fail(databank + ": " + what);
  };
  if (std::string f = ContentFault(content, !status); !f.empty()) fault(f);
  std::map<std::string, std::string> found;
  Platform::ForEachLine(content, [&](const Platform::Line& line) {
    const std::string text(line.text);
    const std::string key = Text::UpperCase(Data::KeyOfLine(text));
    if (found.count(key)) fault("the key stands on two lines: " + key);
    found[key] = Data::ValueOfLine(text);
    if (!expected.count(key) && !MayStand(key, status))
      fault("a line nobody wrote: " + text);
    return true;
  });
  for (const auto& [key, value] : expected) {
    auto it = found.find(key);
    const std::string stored = it == found.end() ? "" : it->second;
    if (stored != value)
      fault("[" + key + "] holds [" + stored + "], last written [" + value +
            "]");
  }
  return faults;
}

// The shared list holds every value appended to it once, under the numbers
// from 1 to their count: no append took another's number.
int CheckSharedList(const std::string& databank,
                    const std::multiset<std::string>& appended) {
  std::string content;
  if (!Platform::Current().ReadFile(databank, &content)) return 1;
  std::map<long long, std::string> list;
  Platform::ForEachLine(content, [&](const Platform::Line& line) {
    const std::string text(line.text);
    if (long long n = SharedListNumber(Text::UpperCase(Data::KeyOfLine(text))))
      list[n] = Data::ValueOfLine(text);
    return true;
  });
  std::multiset<std::string> stored;
  for (const auto& [n, value] : list) stored.insert(value);
  int faults = 0;
  for (const std::string& value : appended)
    if (stored.count(value) != 1 && faults++ < 20)
      Fail(databank + ": the shared list holds [" + value + "] " +
           std::to_string(stored.count(value)) + " times");
  const long long last = list.empty() ? 0 : list.rbegin()->first;
  if (list.size() != appended.size() || last != (long long)list.size()) {
    ++faults;
    Fail(databank + ": the shared list holds " + std::to_string(list.size()) +
         " entries numbered up to " + std::to_string(last) + "; " +
         std::to_string(appended.size()) + " were appended");
  }
  return faults;
}

// check DB STATUS EXPECTED...: the databanks hold exactly the last values
// the writers announced, each key on one line, every line whole, and the
// shared list every value appended to it.
int Check(const Arguments& a) {
  Expected expected;
  for (size_t i = 2; i < a.size(); ++i)
    if (!ReadExpected(a[i], &expected)) {
      Fail("cannot read " + a[i]);
      return 1;
    }
  int faults = CheckDatabank(a[0], expected.shared, false) +
               CheckDatabank(a[1], expected.status, true) +
               CheckSharedList(a[0], expected.listed);
  std::printf("%zu keys and %zu shared list entries checked\n",
              expected.shared.size() + expected.status.size(),
              expected.listed.size());
  return faults == 0 ? 0 : 1;
}

// --------------------------------------------------------------- commands

struct Command {
  const char* name;
  size_t minimum;  // arguments
  int (*run)(const Arguments&);
};

const Command Commands[] = {
    {"write", 4, Write},
    {"read", 3, Read},
    {"queue-write", 3, QueueWrite},
    {"queue-own", 4, QueueOwn},
    {"check", 3, Check},
};

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments(argv + std::min(argc, 2), argv + argc);
  for (const Command& command : Commands)
    if (argc >= 2 && std::string(argv[1]) == command.name &&
        arguments.size() >= command.minimum)
      return command.run(arguments);
  std::fprintf(stderr,
               "usage: ovk-soak-worker write DB ID OPERATIONS SEED\n"
               "       ovk-soak-worker read DB STATUS STOPFILE\n"
               "       ovk-soak-worker queue-write QUEUE ID COUNT\n"
               "       ovk-soak-worker queue-own QUEUE WRITERS COUNT STOPFILE\n"
               "       ovk-soak-worker check DB STATUS EXPECTED...\n");
  return 2;
}
