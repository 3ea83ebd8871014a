// What the store's Google Benchmark programs share: a databank on a drive of
// its own, and the loop of a benchmark of writes that keeps the file's size.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace Bench {

// A drive C: of its own under a new temporary folder, a location databank
// naming C:\TEMP as the temporary folder, and the store set up on it.
// Removed on destruction.
struct StoreGround {
  std::string root;
  std::string host;                        // the databank's host path
  const char* databank = "C:\\bench.dat";  // and its system path

  StoreGround();
  ~StoreGround();
  StoreGround(const StoreGround&) = delete;
  StoreGround& operator=(const StoreGround&) = delete;

  // Writes the databank's whole content and empties the store's caches,
  // then waits until the file's time stamp lies behind the clock, so that
  // the caches may answer.
  void Write(const std::string& content) const;
  // The bare reference of a write in place: the databank read, the value
  // of "k" found, the file opened and `value` (of the old value's length)
  // written there with pwrite.
  void BareInscribe(std::string_view value) const;
};

// The bare reference read of the store benchmarks: open, fstat, one read of
// the file's length, close.
std::string BareRead(const std::string& path);
// The content of a databank rewritten as the store rewrites the key "k":
// the line "k=..." dropped and "k=`value`" added at the end.
std::string WithKeyRewritten(std::string content, const std::string& value);
// The bare reference rewrite of the store benchmarks, the same work as the
// store's rewrite of the key "k" with the bare calls: the file read and
// rewritten (WithKeyRewritten), the result written to `beside` and renamed
// over the file.
// With `careful`, a careful save: the new file flushed to the disk before
// its rename and the folder after it.
void BareRewrite(const std::string& path, const std::string& beside,
                 const std::string& value, bool careful = false);

// The value of the i-th write in place: two of the same length in turn.
inline const char* InPlaceValue(bool odd) {
  return odd ? "bbbbbbbbbb" : "cccccccccc";
}

// Runs `write(i)` for each iteration i (from 1) of a benchmark of writes,
// and `refill()`, untimed, before every `every`-th, so the file keeps near
// its size.
template <class Refill, class Write>
void RefilledWrites(benchmark::State& state, int every, Refill&& refill,
                    Write&& write) {
  int i = 0;
  for (auto _ : state) {
    if (i++ % every == 0) {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
    write(i);
  }
}

// The value of the i-th rewrite of a run of `every`: each one longer than
// the last, so it never fits where the one before stood.
inline std::string RewriteValue(int i, int every) {
  return std::string(size_t(10 + i % every), 'r');
}

}  // namespace Bench
