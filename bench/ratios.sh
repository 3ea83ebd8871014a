#!/usr/bin/env bash
# Runs a Google Benchmark program and prints, for each pair SYSTEM:BARE, the
# median times and their ratio. Both sides run in the same process, so the
# ratio holds on a shared, noisy machine where absolute times do not.
#
#   bench/ratios.sh build/bench/bench_store QueryCached:BareStat ...
#
# Wall times by default; BENCH_TIME=cpu takes the processor time of the
# benchmark's thread, which other programs on a busy machine disturb less.
set -euo pipefail
column=3
[ "${BENCH_TIME:-real}" = cpu ] && column=4
program=$1
shift
csv=$("$program" --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.1 --benchmark_format=csv 2>/dev/null)
printf '%-28s %12s %-28s %12s %7s\n' system "median ns" "bare calls" "median ns" ratio
for pair in "$@"; do
  a=${pair%%:*} b=${pair##*:}
  ta=$(printf '%s\n' "$csv" | awk -F, -v n="\"${a}_median\"" -v c=$column '$1==n {print $c}')
  tb=$(printf '%s\n' "$csv" | awk -F, -v n="\"${b}_median\"" -v c=$column '$1==n {print $c}')
  awk -v a="$a" -v b="$b" -v ta="$ta" -v tb="$tb" \
    'BEGIN { printf "%-28s %12.0f %-28s %12.0f %7.2f\n", a, ta, b, tb, ta / tb }'
done
