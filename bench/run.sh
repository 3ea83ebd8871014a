#!/usr/bin/env bash
# Runs every measure of the system beside its reference, in one go, and
# prints the table of figures (Markdown) at the end; the programs' own lines
# come first. Each ratio is of two figures measured in the same run, which
# holds on a busy machine where absolute times do not. Takes a few minutes;
# not part of the test run.
#
#   bench/run.sh            everything
#   bench/run.sh quick      fewer repetitions, shorter idle and trace spans
#
# Needs a build (cmake -S . -B build -G Ninja && cmake --build build), Xvfb
# and strace for the window (scripts/install-deps.sh installs them), and git
# for the command-line comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bench
table=$(mktemp)
trap 'rm -f "$table"' EXIT

pairs=10 idle=30 trace=10 fetches=10 fetches100=30 cli=200 entries=10000
if [ "${1:-}" = quick ]; then
  pairs=4 idle=10 trace=4 fetches=4 fetches100=10 cli=40 entries=2000
fi

# Prints a program's lines and keeps its table rows.
run() {
  echo "== $*"
  local out
  out=$("$@" 2>&1)
  printf '%s\n' "$out" | grep -v '^|' || true
  printf '%s\n' "$out" | grep '^|' >>"$table" || true
}

# The store at scale: pairs of Google Benchmark runs in one process,
# processor time of the benchmark's thread.
scale() {
  local pairs=() size
  for size in 1024 30720 1048576; do
    pairs+=(Query/$size:BareReadAndFind/$size QueryCached/$size:BareStat/$size
      SetInPlace/$size:BareReadAndPwrite/$size
      SetAppend/$size:BareReadAndAppend/$size
      SetRewrite/$size:BareWriteBesideAndRename/$size
      NextSerial/$size:BareReadAndMarkNumbers/$size
      QueryByLineNumber/$size:BareReadAndCountLines/$size)
  done
  echo "== bench/ratios.sh $bin/bench_scale (processor time)"
  local out
  out=$(BENCH_TIME=cpu bench/ratios.sh "$bin/bench_scale" "${pairs[@]}")
  echo "$out"
  echo "$out" | awk '
      NR == 1 { next }
      {
        split($1, name, "/"); split($3, bare, "/")
        size = name[2] == 1024 ? "1 KB" : name[2] == 30720 ? "30 KB" : "1 MB"
        note = "none set"
        if (name[1] == "Query")
          note = "a search from the top, by design (caches emptied)"
        if (name[1] == "QueryCached") note = "a signature, no read"
        if (name[1] == "NextSerial")
          note = "one query per number (11 here), each a search, by design"
        if (name[1] == "QueryByLineNumber")
          note = "reads from the top to its line, by design"
        if (name[1] == "SetRewrite") {
          rewrite[name[2]] = $2
          note = "grows no faster than the file"
        }
        printf "| store %s, %s | %.1f µs | %.1f µs %s | %.2f | %s |\n",
          name[1], size, $2 / 1000, $4 / 1000, bare[1], $5, note
      }
      END {
        # 30 KB to 1 MB is 34 times the bytes.
        if (rewrite[30720] > 0 && rewrite[1048576] > 0) {
          growth = rewrite[1048576] / rewrite[30720]
          printf "| store SetRewrite, 1 MB beside 30 KB | %.1f times the time | 34.1 times the bytes | %.2f | rewrite grows no faster than the file (%s) |\n",
            growth, growth / 34.1, growth <= 34.1 ? "met" : "MISSED"
        }
      }' >>"$table"
}

# The windows on a virtual display of their own, so nothing else draws there.
run xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$bin/bench_window" "$pairs" "$idle" "$trace"
run "$bin/bench_fetch" "$fetches" "$fetches100"
scale
run "$bin/bench_cli" "$cli"
run "$bin/bench_cluster" 200 "$entries"

echo
echo "| Measure | Figure | Reference (same run) | Ratio | Goal |"
echo "|---|---|---|---:|---|"
cat "$table"
