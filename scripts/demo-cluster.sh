#!/usr/bin/env bash
# The demo cluster: three computers of one cluster of shared folders on this
# machine, each with its own drive C: and program folder, sharing one drive
# S: for the cluster-nodes folder and the input queues.
#
# usage: scripts/demo-cluster.sh [--as COMPUTER] [--fresh] [--netfs KIND]
#                                [--no-window]
#
# Sets the cluster up the first time (later runs leave it as it is; --fresh
# lays it out anew), starts the console service of each computer that is not
# running yet, opens the report window as COMPUTER (Win_Tavel unless given),
# fetches a report of another computer into it, and waits for the window to
# close. The last window of the cluster to close stops the services.
#
# --no-window keeps the services running without a window, until this
# script is stopped (Ctrl+C or SIGTERM): for ovk-doctor, ovk-send and ovk-db.
#
# --netfs serves the cluster's S: folder from a file server of this machine
# on 127.0.0.1 (a private sshd or smbd, tests/netfs/netfs.sh; KIND is sftp,
# sftp-nocache or smb), and each computer reaches it over its own FUSE mount
# (sshfs or smbnetfs), with its
# temporary folder on S: as in a real cluster. Windows opened while that
# drive is up use it too; the last window to close takes it down.
#
#   OVK_DEMO_HOME  the cluster's folder; default
#                  ${XDG_DATA_HOME:-~/.local/share}/ovk-report/demo
#   OVK_BUILD      the build folder holding app/ and tools/; default build/
set -euo pipefail

project="$(cd "$(dirname "$0")/.." && pwd)"
home="${OVK_DEMO_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/ovk-report/demo}"
build="${OVK_BUILD:-$project/build}"
computers=(Win_Tavel Win_Brisko Win_Mardel)

# The report each window starts on: one that the own computer lacks, on the
# computer that gave it a task.
declare -A start_from=([Win_Tavel]=Win_Brisko [Win_Brisko]=Win_Tavel
  [Win_Mardel]=Win_Tavel)
declare -A start_number=([Win_Tavel]=0002 [Win_Brisko]=0001
  [Win_Mardel]=0004)

usage() {
  sed -n '/^# usage:/,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'
}

me=Win_Tavel
fresh=false
with_window=true
netfs=""
while [ $# -gt 0 ]; do
  case "$1" in
    --as) me="${2:-}"; shift 2 || { usage >&2; exit 2; } ;;
    --fresh) fresh=true; shift ;;
    --no-window) with_window=false; shift ;;
    --netfs)
      netfs="${2:-}"
      shift 2 || { usage >&2; exit 2; }
      case "$netfs" in sftp | sftp-nocache | smb) ;; *) usage >&2; exit 2 ;; esac
      ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
if [ -z "$me" ] || [ -z "${start_from[$me]:-}" ]; then
  echo "No computer \"$me\" in the demo cluster; it has: ${computers[*]}" >&2
  exit 2
fi
if $with_window && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: run the window on a virtual one with  xvfb-run -a scripts/run.sh"
  exit 0
fi
for program in app/ovk-report tools/ovk-console tools/ovk-db tools/ovk-send \
  tools/ovk-status-repair; do
  [ -x "$build/$program" ] || { echo "Not built: $build/$program" >&2; exit 1; }
done

run="$home/run"
drive="$home/netfs"
netfs_script="$project/tests/netfs/netfs.sh"

# ------------------------------------------------------------ a computer

# Whether S: is served over the network now.
drive_up() { [ -f "$drive/mounts" ] && [ -f "$drive/env" ]; }

# The folder that computer $1 reaches S: through.
shared_of() {
  if drive_up; then
    sed -n "s/^NETFS_$1=//p" "$drive/env"
  else
    echo "$home/S"
  fi
}

# The command prefix that runs a program as computer $1, in `computer`:
# its drives and its program folder.
computer_of() {
  computer=(env "OVK_DRIVES=C=$home/$1/C;S=$(shared_of "$1")"
    "OVK_PROGRAM_FOLDER=$home/$1/program")
}
# Runs a program as computer $1.
as() {
  local -a computer
  computer_of "$1"
  "${computer[@]}" "${@:2}"
}
db() { as "$1" "$build/tools/ovk-db" "${@:2}"; }

# Writes one report through the store: computer, number, title, date stamp,
# information, problem, goal, tasks list. An empty part is left out.
report() {
  local id="$1" number="$2" part value
  local -a words=(title TDS information problem goal "to do")
  shift 2
  for part in "${words[@]}"; do
    value="$1"
    shift
    [ -z "$value" ] || db "$id" set 'C:\OVK\Variables.dat' \
      "Report$number $part" "$value"
  done
}

lay_computer() {
  local id="$1"
  mkdir -p "$home/$id/C/OVK" "$home/$id/C/Temp" "$home/$id/program"
  db "$id" set 'C:\FileLoc' 'Temporary path' 'C:\Temp'
  db "$id" set 'C:\FileLoc' 'STATUS' 'C:\OVK\STATUS'
  db "$id" set 'C:\FileLoc' 'Report settings' 'C:\OVK\Report.cfg'
  db "$id" set 'C:\FileLoc' 'OVKC Data variables' 'C:\OVK\Variables.dat'
  db "$id" set 'C:\FileLoc' 'OVKC Cluster Nodes' 'S:\Nodes'
  db "$id" set 'C:\FileLoc' 'OVKC PO Input' "S:\\Queues\\$id.POF"
  db "$id" set 'C:\OVK\STATUS' 'Local ID' "$id"
  db "$id" set 'C:\OVK\STATUS' 'Pulse' 1000
}

lay_reports() {
  report Win_Tavel 0001 "Console link" 12May03 \
    "Every computer runs a console service that carries the commands of the download dialog. Commands for another computer go through the input queues on the shared drive." \
    "A computer that was switched off without stopping its service is still offered in the download dialog." \
    "Every computer answers a download within a second." \
    "[Win_Tavel] Write the node file when the service starts. [Win_Brisko] Offer only live computers in the download dialog. [Win_Mardel] Measure the round trip between two computers. []"
  report Win_Tavel 0004 "Store benchmarks" 20May03 \
    "The databank store keeps five small caches; a query of an unchanged databank opens no file." \
    "" \
    "Figures for the slow disk of the test computer." \
    "[Win_Mardel] Run the benchmarks on the slow disk. [Win_Tavel] Write down the figures. []"
  report Win_Tavel 0007 "Holidays" 27May03 \
    "Win_Tavel is away for the first two weeks of August." "" "" \
    "[Win_Brisko] Take over the nightly builds in August. []"

  report Win_Brisko 0002 "Report window" 14May03 \
    "The main window shows one report; the task addressed to this computer is picked out of the tasks list, in red, and blinks while it has the focus." \
    "A long tasks list is hard to read in its small box." \
    "The window looks the same on every computer of the cluster." \
    "[Win_Tavel] Wire the download dialog to the console link. [Win_Brisko] Draw the new icons. [Win_Mardel] Check the colours on the old screens. []"
  report Win_Brisko 0005 "Icons" 22May03 \
    "Four sizes of the application icon: 16, 32, 48 and 256 pixels." "" \
    "Icons that read well at 16 pixels." \
    "[Win_Mardel] Try the icons on the task bar. [Win_Brisko] Redraw the small one. []"
  report Win_Brisko 0008 "Printer" 29May03 \
    "The printer in the corridor jams on thick paper." \
    "Nobody knows where the spare rollers are." "" \
    "[Win_Tavel] Order new rollers. []"

  report Win_Mardel 0003 "Test computer" 16May03 \
    "The test computer runs every new build for a day before it goes to the others." \
    "Its disk is slow, so the store's timings there are the worst case." \
    "A build a day on the test computer." \
    "[Win_Tavel] Send me the new build. [Win_Mardel] Install it on the test computer. [Win_Brisko] Look at the screenshots. []"
  report Win_Mardel 0006 "Backups" 24May03 \
    "The shared drive is copied to tape every night." "" "" \
    "[Win_Mardel] Check last night's tape. []"
  report Win_Mardel 0009 "Network" 30May03 \
    "The new switch is in." "Two computers lost the shared drive for an hour." \
    "No lost shared drive for a month." \
    "[Win_Brisko] Write down which cables were moved. [Win_Tavel] Test the queues after the next outage. []"
}

# Lays the cluster out, then marks it ready; a layout that was cut short is
# laid out again from nothing.
lay_cluster() {
  rm -rf "${home:?}"/Win_* "$home/S" "$home/ready"
  mkdir -p "$home/S/Nodes" "$home/S/Queues"
  local id
  for id in "${computers[@]}"; do lay_computer "$id"; done
  lay_reports
  touch "$home/ready"
  echo "Set up the demo cluster (${computers[*]}) under $home"
}

# ------------------------------------------------------------- processes

# Whether process $1 runs. A process that has ended but was not reaped yet
# (its parent may be an init that reaps late) has ended.
running() {
  local state
  state="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null)" &&
    [ -n "$state" ] && [ "${state:0:1}" != Z ]
}

# The process id in pid file $1 while that process runs: the program named
# $2, or the script named $3 (a window's session).
live() {
  local pid program
  pid="$(cat "$1" 2>/dev/null)" && [ -n "$pid" ] && running "$pid" || return 1
  program="$(basename "$(readlink "/proc/$pid/exe" 2>/dev/null)")"
  # A program rebuilt while it runs shows as "NAME (deleted)".
  if [ "${program% (deleted)}" = "$2" ] ||
    { [ -n "${3:-}" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null |
      grep -qF -- "$3"; }; then
    echo "$pid"
  else
    return 1
  fi
}
console_pid() { live "$run/$1.console.pid" ovk-console; }
window_pid() { live "$run/$1.window.pid" - demo-cluster.sh; }

. "$project/scripts/await.sh"

announced() {
  [ "$(db "$1" get "S:\\Nodes\\$1" 'INTERNAL FLAG')" = "EXISTS!" ] &&
    [ -n "$(console_pid "$1")" ]
}

# Starts a computer's console service in a session of its own, so that only
# the last window's stop ends it, and waits until it has announced itself.
start_console() {
  local id="$1"
  local -a computer
  computer_of "$id"
  "${computer[@]}" setsid "$build/tools/ovk-console" </dev/null 9>&- \
    >>"$home/$id/program/ovk-console.out" 2>&1 &
  echo $! >"$run/$id.console.pid"
  if ! await 200 announced "$id"; then
    echo "The console service of $id did not start; its log:" >&2
    cat "$home/$id/program/ovk-console.log" >&2 || true
    return 1
  fi
}

# How long a stopped process has to end: a service on a stalled network
# mount may wait seconds on a single call before it sees its stop.
stop_tenths=100

# Ends processes that may not be children of this shell: SIGTERM to all at
# once, then SIGKILL to those still there after stop_tenths. A process
# killed while a network mount keeps it waiting on a call ends only when
# that call returns (when the drive is taken down at the latest).
none_running() {
  local pid
  for pid in "$@"; do ! running "$pid" || return 1; done
}
stop_processes() {
  local pid
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  await "$stop_tenths" none_running "$@" && return 0
  for pid in "$@"; do
    running "$pid" || continue
    echo "Process $pid did not end within $((stop_tenths / 10)) s of SIGTERM; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# Stops every console service of the cluster, and the network drive when
# S: lies on one; returns once all of them have ended.
stop_services() {
  local id pid
  local -a pids=()
  for id in "${computers[@]}"; do
    if pid="$(console_pid "$id")"; then pids+=("$pid"); fi
    rm -f "$run/$id.console.pid"
  done
  stop_processes "${pids[@]}"
  ! drive_up || "$netfs_script" down "$drive"
  await "$stop_tenths" none_running "${pids[@]}" ||
    echo "Console services still running after the stop: ${pids[*]}" >&2
}

other_windows() {
  local id
  for id in "${computers[@]}"; do
    [ "$id" != "$me" ] && window_pid "$id" >/dev/null && return 0
  done
  return 1
}

# ------------------------------------------------------------ the window

# The start of a download of the report this window starts on, as the
# download dialog's Download does it: the number and the computer it comes
# from, and no part of an earlier report.
prepare_start_report() {
  local vars='C:\OVK\Variables.dat' part
  db "$me" set "$vars" ReportTMP "${start_number[$me]}"
  db "$me" set "$vars" 'ReportTMP author' "${start_from[$me]}"
  for part in title TDS information problem goal "to do"; do
    db "$me" rm "$vars" "ReportTMP $part"
  done
}

# The six requests of that download. They go out once the window's start-up
# preview (title and date stamp, asked of the own computer, which lacks the
# number) is in the queue, so that its empty answers come before the real
# ones instead of removing them.
preview_sent() {
  grep -qF "(data:Report${start_number[$me]} TDS)" \
    "$home/$me/program/Console_use.log" 2>/dev/null ||
    ! kill -0 "$window" 2>/dev/null
}
request_start_report() {
  local number="${start_number[$me]}" part
  local -a requests=()
  await 300 preview_sent ||
    echo "The window sent no preview request; fetching the report anyway" >&2
  for part in title TDS information problem goal "to do"; do
    requests+=("Shell: return, data: set,ReportTMP $part, (data:Report$number $part)")
  done
  # A request the drive did not take (ovk-send says which) leaves the window
  # open all the same: Create/Download fetches the report again.
  as "$me" "$build/tools/ovk-send" "${start_from[$me]}" "${requests[@]}" ||
    echo "Not all of the start report's requests were sent" >&2
}

window=""
finish() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$window" ] && kill -0 "$window" 2>/dev/null; then
    stop_processes "$window"
  fi
  rm -f "$run/$me.window.pid"
  (
    flock 9
    ! other_windows || exit 0
    stop_services
  ) 9>"$home/lock"
  exit "$status"
}

# ------------------------------------------------------------------ main

mkdir -p "$home"
(
  flock 9
  if $fresh || [ ! -f "$home/ready" ]; then
    for id in "${computers[@]}"; do
      if console_pid "$id" >/dev/null || window_pid "$id" >/dev/null; then
        echo "The demo cluster is running; close its windows first" >&2
        exit 1
      fi
    done
    lay_cluster
  fi
  if pid="$(window_pid "$me")"; then
    echo "$me already has a window open (process $pid)" >&2
    exit 1
  fi
  mkdir -p "$run"
  # The window claims its computer before it starts, and keeps the
  # services from being stopped by another window that closes meanwhile.
  echo $$ >"$run/$me.window.pid"
  if drive_up; then
    "$netfs_script" own "$drive" $$
  elif [ -n "$netfs" ]; then
    # Its server and mounts outlive this lock: they must not hold it.
    "$netfs_script" up "$netfs" "$drive" --owner $$ --export "$home/S" \
      --computers "${computers[*]}" >/dev/null 9>&- || {
      status=$?
      rm -f "$run/$me.window.pid"
      exit "$status"
    }
  fi
  # A cluster on a network drive shares one temporary folder, on S:.
  temporary='C:\Temp'
  ! drive_up || temporary='S:\Temp'
  mkdir -p "$home/S/Temp"
  for id in "${computers[@]}"; do
    db "$id" set 'C:\FileLoc' 'Temporary path' "$temporary"
  done
) 9>"$home/lock"

trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
(
  flock 9
  for id in "${computers[@]}"; do
    console_pid "$id" >/dev/null || start_console "$id"
    # The repair program of an oversized STATUS databank, from this build.
    as "$id" "$build/tools/ovk-status-repair" --install >/dev/null
  done
) 9>"$home/lock"

if ! $with_window; then
  # A stand-in for the window that holds the services until it is stopped.
  sleep infinity &
  window=$!
  echo "The demo cluster runs (${computers[*]}) under $home; stop it with Ctrl+C."
  wait "$window" || true
  exit 0
fi

prepare_start_report
rm -f "$home/$me/program/Console_use.log"
computer_of "$me"
"${computer[@]}" "$build/app/ovk-report" &
window=$!
request_start_report
echo "The window of $me is open; the services stop when the last window closes."
wait "$window" || true
