#!/usr/bin/env bash
# Soak test: many processes of the system on one shared databank, the STATUS
# databank and one queue, at once.
#
#   tests/soak.sh [--netfs KIND] [short|long|OPERATIONS]   KIND: as tests/netfs/netfs.sh
#
# Eight writers (six ovk-soak-worker processes and two loops of ovk-db
# calls, one process per call) set values that fit in place and values that
# do not, remove keys, append to and clear serial lists, append to one list
# they all share, and register in the STATUS databank, OPERATIONS times each.
# Two readers read both databanks in a loop meanwhile, as the store reads
# them, and must never find one missing or half written. At the
# same time six queue writers append OPERATIONS entries each (at most 2000:
# every removal rewrites the whole queue, so a backlog costs time with its
# square) while one owner takes them off. Afterwards every key must hold the last value written to
# it, no key may stand on two lines, no line may be damaged, every queue
# entry must have arrived exactly once and in its writer's order, every
# value appended to the shared list must stand in it once under a number of
# its own, and no swap file may be left behind.
#
# The processes run on two computers, A and B, each with its own drive C:,
# half of them on each; the files lie on their shared drive S:, which is
# also the cluster's temporary folder. With --netfs, S: is a network drive
# (tests/netfs/netfs.sh) that each computer reaches over its own mount;
# otherwise it is one local folder.
#
# "short" (the default, run by ctest) is 150 operations per process; "long"
# is 20000. Binaries are taken from build/ unless OVK_DB and OVK_SOAK_WORKER
# name them. OVK_SOAK_KEEP names a folder that receives, at the end, what
# the run leaves to diagnose it: the processes' output, both computers'
# logs, and the drive's server and client logs and export. Exit status 0
# when everything holds, 77 when no network drive can be mounted here.
set -euo pipefail

netfs=""
if [ "${1:-}" = --netfs ]; then
  netfs=${2:-}
  shift 2 || true
fi
mode=${1:-short}
case $mode in
  short) operations=150 ;;
  long) operations=20000 ;;
  *[!0-9]* | '') echo "usage: $0 [--netfs sftp|sftp-nocache|smb] [short|long|OPERATIONS]" >&2; exit 2 ;;
  *) operations=$mode ;;
esac
entries=$((operations < 2000 ? operations : 2000))

project=$(cd "$(dirname "$0")/.." && pwd)
ovk_db=${OVK_DB:-$project/build/tools/ovk-db}
worker=${OVK_SOAK_WORKER:-$project/build/tests/ovk-soak-worker}
for program in "$ovk_db" "$worker"; do
  [ -x "$program" ] || { echo "soak: $program is not built" >&2; exit 2; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/ovk-soak.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${OVK_SOAK_KEEP:-}" ]; then
    mkdir -p "$OVK_SOAK_KEEP"
    cp -a "$root/out" "$root/A" "$root/B" "$OVK_SOAK_KEEP/" || true
    [ -z "$netfs" ] || cp -a "$root/drive/server" "$root/drive/client" \
      "$root/drive/export" "$OVK_SOAK_KEEP/" || true
  fi
  [ -z "$netfs" ] || "$project/tests/netfs/netfs.sh" down "$root/drive" || true
  rm -rf "$root"
}
trap cleanup EXIT

# S: as the server holds it, and as computers A and B reach it.
if [ -n "$netfs" ]; then
  drive_status=0
  "$project/tests/netfs/netfs.sh" up "$netfs" "$root/drive" --owner $$ \
    >/dev/null || drive_status=$?
  [ "$drive_status" -eq 0 ] || exit "$drive_status"
  . "$root/drive/env"
  shared=$NETFS_EXPORT
  declare -A view=([A]=$NETFS_A [B]=$NETFS_B)
else
  shared=$root/S
  declare -A view=([A]=$shared [B]=$shared)
fi
mkdir -p "$shared/soak" "$shared/TEMP" "$root/out"
unset OVK TMP
for computer in A B; do
  mkdir -p "$root/$computer/C" "$root/$computer/prog"
  printf 'Temporary path=S:\\TEMP\r\nSTATUS=S:\\soak\\STATUS\r\n' \
    >"$root/$computer/C/FileLoc"
done
# Makes the rest of this (sub)shell computer $1.
on() {
  export OVK_DRIVES="C=$root/$1/C;S=${view[$1]}" \
    OVK_PROGRAM_FOLDER="$root/$1/prog" TEMP="${view[$1]}/TEMP"
}
on A
printf 'Soak sentinel=present\r\n' >"$shared/soak/shared.dat"
printf 'Soak sentinel=present\r\n' >"$shared/soak/STATUS"
db='S:\soak\shared.dat'
status='S:\soak\STATUS'
queue='S:\soak\soak.POF'
stop="$shared/stop"
stop_system='S:\stop'

# A writer made of ovk-db calls: sets and removes keys "D<id>: k<n>" with
# self-checking values and appends to the shared list, then prints the state
# it left, as the workers do.
ovk_db_writer() {
  local id=$1 count=$2 op key n length letter value
  local -A last=()
  local -a listed=()
  RANDOM=$((id * 7919))
  for ((op = 0; op < count; op++)); do
    key="D$id: k$((RANDOM % 8))"
    n=$(((id + 50) * 10000000 + op))
    length=$((RANDOM % 2 ? 1 + RANDOM % 5 : 20 + RANDOM % 60))
    printf -v letter "\\$(printf '%03o' $((97 + n % 26)))"
    printf -v value '%*s' "$length" ''
    value="$n/${value// /$letter}/$n"
    if ((RANDOM % 5 == 0)); then
      "$ovk_db" rm "$db" "$key"
      last[$key]=
    elif ((RANDOM % 8 == 0)); then
      "$ovk_db" append-serial "$db" 'Soak shared: s' "$value"
      listed+=("$value")
    else
      "$ovk_db" set "$db" "$key" "$value"
      last[$key]=$value
    fi
  done
  for key in "${!last[@]}"; do printf 'D\t%s\t%s\n' "$key" "${last[$key]}"; done
  for value in "${listed[@]}"; do printf 'L\tSoak shared: s\t%s\n' "$value"; done
}

# Process n runs on computer A when n is even, on B when it is odd.
computer_of=(A B A B A B A B)
started=$SECONDS
readers=()
for r in 1 2; do
  (on "${computer_of[r]}"; exec "$worker" read "$db" "$status" "$stop_system") \
    >"$root/out/reader$r" &
  readers+=($!)
done
pids+=("${readers[@]}")

(on B; exec "$worker" queue-own "$queue" 6 "$entries" "$stop_system") \
  >"$root/out/owner" &
owner=$!
pids+=("$owner")

writers=()
for w in 0 1 2 3 4 5; do
  (on "${computer_of[w]}"; exec "$worker" write "$db" "$w" "$operations" "$((w + 1))") \
    >"$root/out/expected.w$w" &
  writers+=($!)
  (on "${computer_of[w + 1]}"; exec "$worker" queue-write "$queue" "$w" "$entries") &
  writers+=($!)
done
for d in 1 2; do
  (on "${computer_of[d]}"; ovk_db_writer "$d" "$operations") \
    >"$root/out/expected.d$d" &
  writers+=($!)
done
pids+=("${writers[@]}")

failed=0
for pid in "${writers[@]}"; do wait "$pid" || failed=1; done
touch "$stop"
for pid in "${readers[@]}" "$owner"; do wait "$pid" || failed=1; done
pids=()

"$worker" check "$db" "$status" "$root"/out/expected.* || failed=1
leftovers=$(find "$shared" "$root/A" "$root/B" \( -name 'DSP.*' -o -name 'CFP.*' -o -name '.ovk-new.*' \) -print)
if [ -n "$leftovers" ]; then
  echo "soak: files left behind: $leftovers" >&2
  failed=1
fi

# A reader's passes, and its reads of a databank while the mount answered
# nothing (a FUSE client that lost its link to the server for a while).
passes() {
  local passes unreadable
  read -r passes unreadable <"$1"
  echo "$passes${unreadable:+, $unreadable reads unanswered}"
}

echo "soak${netfs:+ on $netfs}: 8 writers x $operations operations, 2 readers" \
  "($(passes "$root/out/reader1") and $(passes "$root/out/reader2") passes)," \
  "6 queue writers x $entries entries, $(cat "$root/out/owner") taken," \
  "$((SECONDS - started)) s"
# A mount that hung was ended by the drive's harness: say which.
if [ -n "$netfs" ] && [ -s "$root/drive/client/hung.log" ]; then
  cat "$root/drive/client/hung.log" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "soak: passed" || echo "soak: FAILED" >&2
exit "$failed"
