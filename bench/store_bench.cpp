// The store against the bare system calls that do the same work, on a 30 KB
// databank of about 600 keys. Each pair runs in the same process, so the
// ratio holds on a noisy machine where absolute times do not.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "bench/store_ground.h"
#include "bench/support.h"
#include "data/data.h"
#include "platform/platform.h"

namespace {

struct Setup : Bench::StoreGround {
  std::string lastKey;

  // About 600 keys of about 50 bytes: 30 KB.
  void Fill() {
    std::string content;
    for (int i = 0; i < 600; ++i) {
      lastKey = "Report" + std::to_string(1000 + i) + " title";
      content += lastKey + "=Engine test number " + std::to_string(i) +
                 " of the plant\r\n";
    }
    Write(content + "k=aaaaaaaaaa\r\n");
  }
};

Setup& Bench() {
  static Setup setup;
  return setup;
}

// ------------------------------------------------------------ cached query

void QueryCached(benchmark::State& state) {
  Bench().Fill();
  Data::Query(Bench().databank, Bench().lastKey);
  for (auto _ : state)
    benchmark::DoNotOptimize(Data::Query(Bench().databank, Bench().lastKey));
}
BENCHMARK(QueryCached);

void BareStat(benchmark::State& state) {
  Bench().Fill();
  struct stat st;
  for (auto _ : state)
    benchmark::DoNotOptimize(stat(Bench().host.c_str(), &st));
}
BENCHMARK(BareStat);

// ---------------------------------------------------------- uncached query

void QueryUncachedLastKey(benchmark::State& state) {
  Bench().Fill();
  for (auto _ : state) {
    Data::ResetCaches();
    benchmark::DoNotOptimize(Data::Query(Bench().databank, Bench().lastKey));
  }
}
BENCHMARK(QueryUncachedLastKey);

void BareReadAndScan(benchmark::State& state) {
  Bench().Fill();
  const std::string needle = "\r\n" + Bench().lastKey + "=";
  for (auto _ : state) {
    std::string content = Bench::BareRead(Bench().host);
    benchmark::DoNotOptimize(content.find(needle));
  }
}
BENCHMARK(BareReadAndScan);

// ------------------------------------------------------------ set in place

void SetInPlace(benchmark::State& state) {
  Bench().Fill();
  bool odd = false;
  for (auto _ : state) {
    Data::Set(Bench().databank, "k", Bench::InPlaceValue(odd = !odd));
  }
}
BENCHMARK(SetInPlace);

void BareReadAndPwrite(benchmark::State& state) {
  Bench().Fill();
  bool odd = false;
  for (auto _ : state) Bench().BareInscribe(Bench::InPlaceValue(odd = !odd));
}
BENCHMARK(BareReadAndPwrite);

// ---------------------------------------------------------- set by append

constexpr int WritesPerRefill = 500;  // keeps the file near 30 KB

template <class Write>
void WritesOnRefilledDatabank(benchmark::State& state, Write&& write) {
  Bench::RefilledWrites(
      state, WritesPerRefill, [] { Bench().Fill(); }, write);
}

std::string RewriteValue(int i) {
  return Bench::RewriteValue(i, WritesPerRefill);
}

void SetAppend(benchmark::State& state) {
  WritesOnRefilledDatabank(state, [](int i) {
    Data::Set(Bench().databank, "new key " + std::to_string(i), "value");
  });
}
BENCHMARK(SetAppend);

// The same append to a serial list: the number is found under the lock the
// write holds, from the serial cache or a count of the content read there.
void AppendSerial(benchmark::State& state) {
  WritesOnRefilledDatabank(state, [](int) {
    Data::AppendSerial(Bench().databank, "new key ", "value");
  });
}
BENCHMARK(AppendSerial);

void BareReadAndAppend(benchmark::State& state) {
  WritesOnRefilledDatabank(state, [](int i) {
    std::string content = Bench::BareRead(Bench().host);
    benchmark::DoNotOptimize(content.find("\r\nnew key "));
    std::string line = "new key " + std::to_string(i) + "=value\r\n";
    // Read and write, as the store opens it: smbnetfs cannot write through
    // a write-only descriptor.
    int fd = open(Bench().host.c_str(), O_RDWR | O_APPEND);
    benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    close(fd);
  });
}
BENCHMARK(BareReadAndAppend);

// --------------------------------------------------------- set by rewrite

void SetRewrite(benchmark::State& state) {
  WritesOnRefilledDatabank(
      state, [](int i) { Data::Set(Bench().databank, "k", RewriteValue(i)); });
}
BENCHMARK(SetRewrite);

void BareWriteBesideAndRename(benchmark::State& state) {
  const std::string beside = Bench().host + ".new";
  WritesOnRefilledDatabank(state, [&](int i) {
    Bench::BareRewrite(Bench().host, beside, RewriteValue(i));
  });
}
BENCHMARK(BareWriteBesideAndRename);

// A careful save: the same, with the new file flushed to the disk before
// its rename and the folder after it, as the store's rewrite does.
void BareCarefulSave(benchmark::State& state) {
  const std::string beside = Bench().host + ".new";
  WritesOnRefilledDatabank(state, [&](int i) {
    Bench::BareRewrite(Bench().host, beside, RewriteValue(i), true);
  });
}
BENCHMARK(BareCarefulSave);

// The store's rewrite protocol done with bare calls, without the store's
// own work around it (paths, the plan, the line filter, caches): the
// databank locked and checked to be the file at its path, the temporary
// folder searched for the swap name in any letter case, the swap linked,
// the new content written beside the databank (locked, its permissions
// set), flushed and renamed over it, the folder flushed, the swap deleted.
// On a network mount both files are closed before the rename and the
// databank is opened again after it, as the store does: an SMB server
// renames no file that is open.
// What it costs beyond BareCarefulSave is the price of the lock and of
// never showing a half-written databank; what Set costs beyond it is the
// store's own.
void BareLockedRewrite(benchmark::State& state) {
  const std::string temp = Bench().root + "/C/TEMP";
  const std::string swap = temp + "/DSP.C.bench.dat.TMP";
  const std::string& host = Bench().host;
  const bool network = Platform::FolderMount(Bench().databank).network;
  WritesOnRefilledDatabank(state, [&](int i) {
    int fd = open(host.c_str(), O_RDWR | O_CLOEXEC);
    struct stat held, named;
    if (fd < 0 || fstat(fd, &held) != 0) {
      state.SkipWithError(
          ("the databank cannot be opened: " + std::string(strerror(errno)))
              .c_str());
      if (fd >= 0) close(fd);
      return;
    }
    flock(fd, LOCK_EX);
    stat(host.c_str(), &named);
    std::string content(size_t(held.st_size), '\0');
    content.resize(size_t(
        std::max<ssize_t>(0, pread(fd, content.data(), content.size(), 0))));
    content = Bench::WithKeyRewritten(std::move(content), RewriteValue(i));
    int folder = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char entries[16384];
    while (getdents64(folder, entries, sizeof entries) > 0) {
    }
    close(folder);
    link(host.c_str(), swap.c_str());
    std::string beside = Bench().root + "/C/.new.XXXXXX";
    int next = mkostemp(beside.data(), O_CLOEXEC);
    flock(next, LOCK_EX);
    fchmod(next, held.st_mode & 07777);
    benchmark::DoNotOptimize(write(next, content.data(), content.size()));
    fsync(next);
    if (network) {
      close(next);
      close(fd);
      next = fd = -1;
    }
    if (rename(beside.c_str(), host.c_str()) != 0) {
      state.SkipWithError(("the rename over the databank failed: " +
                           std::string(strerror(errno)))
                              .c_str());
      unlink(beside.c_str());
    }
    int root =
        open((Bench().root + "/C").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(root);
    close(root);
    if (network) {
      next = open(host.c_str(), O_RDWR | O_CLOEXEC);
      flock(next, LOCK_EX);
    } else {
      close(fd);
    }
    fstat(next, &named);
    unlink(swap.c_str());
    close(next);
  });
}
BENCHMARK(BareLockedRewrite);

// The older move-and-copy protocol: rename to the swap file, copy back line
// by line into a new file, delete the swap. Cheaper, but a reader sees the
// databank missing and a killed writer loses it.
void BareMoveAndCopy(benchmark::State& state) {
  Bench().Fill();
  const std::string swap = Bench().root + "/C/TEMP/DSP.C.bench.dat.TMP";
  for (auto _ : state) {
    if (rename(Bench().host.c_str(), swap.c_str()) != 0) {
      state.SkipWithError(
          ("the databank cannot be moved: " + std::string(strerror(errno)))
              .c_str());
      break;
    }
    std::string content = Bench::BareRead(swap);
    // Read and write: smbnetfs cannot write through a write-only descriptor.
    int fd = open(Bench().host.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    benchmark::DoNotOptimize(write(fd, content.data(), content.size()));
    close(fd);
    unlink(swap.c_str());
  }
}
BENCHMARK(BareMoveAndCopy);

}  // namespace

BENCHMARK_MAIN();
