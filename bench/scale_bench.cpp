// The store at scale: each operation on databanks of 1 KB, 30 KB and 1 MB
// (lines of about 50 bytes: 20, 600 and 20,000 keys) beside the bare system
// calls that do the same work on the same file. Each pair runs in the same
// process, so the ratio holds on a noisy machine where absolute times do not
// (bench/ratios.sh prints the medians and ratios of pairs).
//
// clang-format off
//   Query             the last key, caches emptied first   read, find
//   QueryCached       the last key, from the read cache    stat
//   SetInPlace        a value of the same length           read, find, pwrite
//   SetAppend         a new key                            read, find, append
//   SetRewrite        a value longer than the room         read, drop the
//                                                          line, write beside,
//                                                          rename
//   NextSerial        a list of 10 at the end, caches      read, one pass
//                     emptied
//   QueryByLineNumber the last line, caches emptied        read, count lines
// clang-format on
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bench/store_ground.h"
#include "bench/support.h"
#include "data/data.h"

namespace {

constexpr int SerialLength = 10;

struct Setup : Bench::StoreGround {
  std::string lastKey;
  long long lines = 0;

  // Lines of about 50 bytes up to `bytes`, then a serial list of ten
  // ("Node1" to "Node10") and the key "k" with a value of ten letters.
  void Fill(long long bytes) {
    std::string content;
    content.reserve(size_t(bytes) + 1024);
    lines = 0;
    for (int i = 0; (long long)content.size() < bytes - 400; ++i, ++lines) {
      lastKey = "Report" + std::to_string(10000 + i) + " title";
      content += lastKey + "=Engine test number " + std::to_string(i) +
                 " of the plant\r\n";
    }
    for (int n = 1; n <= SerialLength; ++n, ++lines)
      content +=
          "Node" + std::to_string(n) + "=node " + std::to_string(n) + "\r\n";
    content += "k=aaaaaaaaaa\r\n";
    ++lines;
    Write(content);
  }
};

Setup& Bench() {
  static Setup setup;
  return setup;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 10)->Arg(30 << 10)->Arg(1 << 20);
}

// ------------------------------------------------------------------ query

void Query(benchmark::State& state) {
  Bench().Fill(state.range(0));
  for (auto _ : state) {
    Data::ResetCaches();
    benchmark::DoNotOptimize(Data::Query(Bench().databank, Bench().lastKey));
  }
}
BENCHMARK(Query)->Apply(Sizes);

void BareReadAndFind(benchmark::State& state) {
  Bench().Fill(state.range(0));
  const std::string needle = "\r\n" + Bench().lastKey + "=";
  for (auto _ : state) {
    std::string content = Bench::BareRead(Bench().host);
    benchmark::DoNotOptimize(content.find(needle));
  }
}
BENCHMARK(BareReadAndFind)->Apply(Sizes);

void QueryCached(benchmark::State& state) {
  Bench().Fill(state.range(0));
  Data::Query(Bench().databank, Bench().lastKey);
  for (auto _ : state)
    benchmark::DoNotOptimize(Data::Query(Bench().databank, Bench().lastKey));
}
BENCHMARK(QueryCached)->Apply(Sizes);

void BareStat(benchmark::State& state) {
  Bench().Fill(state.range(0));
  struct stat st;
  for (auto _ : state)
    benchmark::DoNotOptimize(stat(Bench().host.c_str(), &st));
}
BENCHMARK(BareStat)->Apply(Sizes);

// ---------------------------------------------------------------- writing

void SetInPlace(benchmark::State& state) {
  Bench().Fill(state.range(0));
  bool odd = false;
  for (auto _ : state)
    Data::Set(Bench().databank, "k", Bench::InPlaceValue(odd = !odd));
}
BENCHMARK(SetInPlace)->Apply(Sizes);

void BareReadAndPwrite(benchmark::State& state) {
  Bench().Fill(state.range(0));
  bool odd = false;
  for (auto _ : state) Bench().BareInscribe(Bench::InPlaceValue(odd = !odd));
}
BENCHMARK(BareReadAndPwrite)->Apply(Sizes);

constexpr int WritesPerRefill = 200;  // keeps the file near its size

template <class Write>
void WritesOnRefilledDatabank(benchmark::State& state, Write&& write) {
  const long long bytes = state.range(0);
  Bench::RefilledWrites(
      state, WritesPerRefill, [&] { Bench().Fill(bytes); }, write);
}

std::string RewriteValue(int i) {
  return Bench::RewriteValue(i, WritesPerRefill);
}

void SetAppend(benchmark::State& state) {
  WritesOnRefilledDatabank(state, [](int i) {
    Data::Set(Bench().databank, "new key " + std::to_string(i), "value");
  });
}
BENCHMARK(SetAppend)->Apply(Sizes);

void BareReadAndAppend(benchmark::State& state) {
  WritesOnRefilledDatabank(state, [](int i) {
    std::string content = Bench::BareRead(Bench().host);
    const std::string line = "new key " + std::to_string(i) + "=value\r\n";
    benchmark::DoNotOptimize(content.find("\r\n" + line.substr(0, 10)));
    int fd = open(Bench().host.c_str(), O_WRONLY | O_APPEND);
    benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    close(fd);
  });
}
BENCHMARK(BareReadAndAppend)->Apply(Sizes);

void SetRewrite(benchmark::State& state) {
  WritesOnRefilledDatabank(
      state, [](int i) { Data::Set(Bench().databank, "k", RewriteValue(i)); });
}
BENCHMARK(SetRewrite)->Apply(Sizes);

void BareWriteBesideAndRename(benchmark::State& state) {
  const std::string beside = Bench().host + ".new";
  WritesOnRefilledDatabank(state, [&](int i) {
    Bench::BareRewrite(Bench().host, beside, RewriteValue(i));
  });
}
BENCHMARK(BareWriteBesideAndRename)->Apply(Sizes);

// ------------------------------------------------------------ serial lists

void NextSerial(benchmark::State& state) {
  Bench().Fill(state.range(0));
  for (auto _ : state) {
    Data::ResetCaches();
    benchmark::DoNotOptimize(Data::NextSerial(Bench().databank, "Node"));
  }
}
BENCHMARK(NextSerial)->Apply(Sizes);

// One read and one pass that notes the numbers of the list present.
void BareReadAndMarkNumbers(benchmark::State& state) {
  Bench().Fill(state.range(0));
  for (auto _ : state) {
    std::string content = Bench::BareRead(Bench().host);
    bool present[64] = {};
    for (size_t at = content.find("\r\nNode"); at != std::string::npos;
         at = content.find("\r\nNode", at + 6)) {
      int n = atoi(content.c_str() + at + 6);
      if (n > 0 && n < 64) present[n] = true;
    }
    int next = 1;
    while (next < 64 && present[next]) ++next;
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BareReadAndMarkNumbers)->Apply(Sizes);

// ----------------------------------------------------------- line numbers

void QueryByLineNumber(benchmark::State& state) {
  Bench().Fill(state.range(0));
  for (auto _ : state) {
    Data::ResetCaches();
    benchmark::DoNotOptimize(
        Data::QueryByLineNumber(Bench().databank, Bench().lines));
  }
}
BENCHMARK(QueryByLineNumber)->Apply(Sizes);

void BareReadAndCountLines(benchmark::State& state) {
  Bench().Fill(state.range(0));
  const long long wanted = Bench().lines;
  for (auto _ : state) {
    std::string content = Bench::BareRead(Bench().host);
    const char* p = content.data();
    const char* end = p + content.size();
    for (long long line = 1; line < wanted && p; ++line) {
      p = static_cast<const char*>(memchr(p, '\r', size_t(end - p)));
      if (p) p += 2;
    }
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BareReadAndCountLines)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
