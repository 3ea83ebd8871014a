#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs each for a fixed time.
#
#   tests/fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS per target (60 by default); all targets unless some are named.
# The corpus of tests/fuzz/corpus/<target>/ is read, never written: inputs
# the fuzzer finds go to build-fuzz/found/<target>/, a failing input to
# build-fuzz/artifacts/. A failing input, once fixed, belongs in the corpus
# as a regression case (the test command replays the corpora).
set -euo pipefail

seconds=${1:-60}
[ $# -gt 0 ] && shift
project=$(cd "$(dirname "$0")/../.." && pwd)
build=$project/build-fuzz
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(databank interface_file leading_number console_command my_task)

if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$project" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVK_FUZZ=ON \
    -DOVK_BUILD_TESTS=OFF -DOVK_BUILD_BENCH=OFF
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

failed=0
for target in "${targets[@]}"; do
  mkdir -p "$build/found/$target" "$build/artifacts"
  echo "== $target: $seconds s"
  dictionary=()
  [ -f "$project/tests/fuzz/$target.dict" ] &&
    dictionary=(-dict="$project/tests/fuzz/$target.dict")
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" \
    -max_len=4096 -print_final_stats=1 "${dictionary[@]}" \
    -artifact_prefix="$build/artifacts/$target-" \
    "$build/found/$target" "$project/tests/fuzz/corpus/$target" \
    2>"$build/$target.log"; then
    failed=1
    echo "$target FAILED: see $build/$target.log and $build/artifacts/"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE' \
    "$build/$target.log" || true
done
exit "$failed"
