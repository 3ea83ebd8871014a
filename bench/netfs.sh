#!/usr/bin/env bash
# The cluster on network drives, side by side with a local folder, in one
# run: for each kind of drive, computers A and B reach S: over their own
# mount (tests/netfs/netfs.sh: a private sshd or smbd on 127.0.0.1, sshfs or
# smbnetfs), with their temporary folder on S:, and the same programs run
# that measure the local cluster:
#
#   bench_console  round trip A->B->A at the default poll; the idle console
#                  service's processor time while it polls
#   bench_fetch    the window's six-part fetch at pulse 1000 and 100
#   bench_store    Data::Query and Data::Set against the bare calls, with
#                  the store's folders on A's mount
#
#   bench/netfs.sh [quick] [KIND...]   KIND: local sftp sftp-nocache smb
#
# Needs a build with the benchmarks (cmake --build build) and the packages
# of scripts/install-deps.sh. A kind that cannot be mounted here is reported
# and left out. Takes several minutes; not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bench

trips=40 pause=200 fetches=10 fetches100=30 repetitions=3
if [ "${1:-}" = quick ]; then
  trips=10 fetches=3 fetches100=6 repetitions=2
  shift
fi
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(local sftp sftp-nocache smb)

folder=$(mktemp -d "${TMPDIR:-/tmp}/ovk-bench-netfs.XXXXXX")
cleanup() {
  [ ! -f "$folder/drive/mounts" ] || tests/netfs/netfs.sh down "$folder/drive"
  rm -rf "$folder"
}
trap cleanup EXIT

# The summary lines of a program, indented under its kind.
summary() { grep -E "$1" | sed 's/^/    /' || true; }
# Runs a program with a time limit and says so when it did not end well.
measure() {
  local status=0
  timeout 900 "$@" 2>&1 || status=$?
  [ "$status" -eq 0 ] || echo "${1##*/} ended with status $status"
}

store_filter='^(Query|QueryCached|QueryUncachedLastKey|SetInPlace|SetAppend|SetRewrite|Bare[A-Za-z]*)$'

for kind in "${kinds[@]}"; do
  echo "== $kind"
  unset OVK_BENCH_SHARED_A OVK_BENCH_SHARED_B
  store_root=${TMPDIR:-/tmp}
  if [ "$kind" != local ]; then
    status=0
    tests/netfs/netfs.sh up "$kind" "$folder/drive" --owner $$ >/dev/null ||
      status=$?
    if [ "$status" -ne 0 ]; then
      echo "    no $kind drive here (exit status $status)"
      continue
    fi
    # shellcheck disable=SC1091
    . "$folder/drive/env"
    export OVK_BENCH_SHARED_A="$NETFS_A" OVK_BENCH_SHARED_B="$NETFS_B"
    store_root=$NETFS_A
  fi
  measure "$bin/bench_console" "$trips" "$pause" |
    summary 'round trip|idle|no answer|did not start|ended with'
  measure "$bin/bench_fetch" "$fetches" "$fetches100" |
    summary '^round trip|^fetch|did not|ended with'
  TMPDIR=$store_root measure "$bin/bench_store" \
    --benchmark_filter="$store_filter" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true |
    summary '_median|ended with'
  [ "$kind" = local ] || tests/netfs/netfs.sh down "$folder/drive"
done
