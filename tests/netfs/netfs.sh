#!/usr/bin/env bash
# A network drive on this machine: a file server of its own on 127.0.0.1
# and one export mounted through FUSE once for each computer (A and B
# unless --computers names others). Nothing of the machine's configuration
# is touched: the server's config, keys and state, the client's config and
# the mounts lie in FOLDER.
#
# usage: tests/netfs/netfs.sh up KIND FOLDER [--owner PID] [--for SECONDS]
#                              [--export FOLDER] [--computers "NAME..."]
#        tests/netfs/netfs.sh own FOLDER PID
#        tests/netfs/netfs.sh down FOLDER
#
#   KIND  sftp          a private sshd, and sshfs as a user mounts it (the
#                       options in OVK_SSHFS_OPTIONS, comma-separated, are
#                       added to both mounts)
#         sftp-nocache  the same with -o dir_cache=no, as the README's
#                       recipe mounts it
#         smb           a private smbd, and smbnetfs (with NETFS_SMBNETFS_LOG
#                       set, both mounts write their debug trace there:
#                       each request, and each server process started and
#                       killed; the options in OVK_SMBNETFS_OPTIONS,
#                       comma-separated, are added to both mounts)
#
# `up` prints, and writes to FOLDER/env, lines a shell can source:
#   NETFS_KIND    the kind
#   NETFS_EXPORT  the exported folder on this machine (the server's side):
#                 FOLDER/export, or the folder given with --export
#   NETFS_A       computer A's view of the export: the folder to map S: to
#   NETFS_B       computer B's view of it (one line for each computer)
# Everything stops by itself: `down`, or the end of the last of its owners
# (PID, default the caller, and those added with `own`), or SECONDS
# (default 3600) after `up`, whichever comes first. A mount that answers
# nothing for NETFS_HANG_SECONDS (default 120) has hung: its client is ended,
# so that the requests waiting on it fail (ENOTCONN) instead of waiting for
# ever, and a line in FOLDER/client/hung.log says so.
# Exit status 77 (a skip, to ctest) when FUSE or a program is missing; 1
# when the drive could not be set up, with the reason on standard error.
set -euo pipefail

usage() {
  sed -n '/^# usage:/,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'
}
fail() { echo "netfs: $*" >&2; exit 1; }
skip() { echo "netfs: SKIPPED: $*" >&2; exit 77; }

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/await.sh"

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  fail "no free port on 127.0.0.1"
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Whether our server runs and port $1 takes connections: a server that lost
# the port to another one has ended.
serving() { kill -0 "$(cat "$dir/server/pid")" 2>/dev/null && listening "$1"; }
mounted() { grep -qF " $1 " /proc/self/mountinfo; }

need() {
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null ||
      skip "$program is not installed (scripts/install-deps.sh installs it)"
  done
}
need_fuse() {
  [ -c /dev/fuse ] && { : <>/dev/fuse; } 2>/dev/null ||
    skip "FUSE is not available here (/dev/fuse cannot be opened)"
  need fusermount3
}

# Mounts $2 with FUSE client $1 and its arguments after $2, the client
# kept in the foreground of a process of ours so that `down` can end it: in
# a process group of its own, since its helpers (smbnetfs's per-server
# processes) hold the mount's connection open too, and a request on the
# mount waits until the last of them has ended.
client_up() {
  local client="$1" mount="$2" log="$dir/client/$1-${2##*/}.log"
  shift 2
  setsid "$client" -f "$@" "$mount" </dev/null >"$log" 2>&1 &
  echo "$! $mount" >>"$dir/mounts"
  await 100 mounted "$mount" || fail "$client did not mount: $(cat "$log")"
}

# ------------------------------------------------------------------- sftp

sftp_up() {
  need sshd ssh ssh-keygen sshfs unshare
  local port sshd
  sshd="$(command -v sshd)"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/server/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/client/key"
  cp "$dir/client/key.pub" "$dir/server/authorized_keys"
  port="$(free_port)"
  cat >"$dir/server/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/server/host_key
PidFile $dir/server/sshd.pid
AuthorizedKeysFile $dir/server/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $(id -un)
Subsystem sftp internal-sftp
EOF
  cat >"$dir/client/ssh_config" <<EOF
Host *
  IdentityFile $dir/client/key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/client/known_hosts
  StrictHostKeyChecking accept-new
  BatchMode yes
  LogLevel ERROR
EOF
  # sshd insists on its privilege separation folder /run/sshd; it gets a
  # private /run of its own instead of the machine's.
  setsid unshare --mount --propagation private sh -c \
    "mount -t tmpfs -o mode=755 tmpfs /run && mkdir /run/sshd &&
     exec '$sshd' -D -e -f '$dir/server/sshd_config'" \
    </dev/null >"$dir/server/sshd.log" 2>&1 &
  echo $! >"$dir/server/pid"
  await 100 serving "$port" ||
    fail "sshd did not start: $(tail -3 "$dir/server/sshd.log")"

  local computer options=()
  [ -z "${OVK_SSHFS_OPTIONS:-}" ] || options=(-o "$OVK_SSHFS_OPTIONS")
  [ "$kind" != sftp-nocache ] || options+=(-o dir_cache=no)
  for computer in $computers; do
    client_up sshfs "$dir/mnt/$computer" -F "$dir/client/ssh_config" \
      -p "$port" "${options[@]}" "$(id -un)@127.0.0.1:$export"
    view[$computer]="$dir/mnt/$computer"
  done
}

# -------------------------------------------------------------------- smb

smb_up() {
  need smbd smbnetfs
  local port state
  port="$(free_port)"
  state="$dir/server/state"
  mkdir -p "$state"/{lock,state,cache,private,pid,ncalrpc}
  chmod 777 "$export"
  cat >"$dir/server/smb.conf" <<EOF
[global]
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  server role = standalone server
  server min protocol = SMB2
  lock directory = $state/lock
  state directory = $state/state
  cache directory = $state/cache
  private dir = $state/private
  pid directory = $state/pid
  ncalrpc dir = $state/ncalrpc
  log file = $dir/server/smbd.log
  passdb backend = tdbsam:$state/private/passdb.tdb
  map to guest = Bad User
  guest account = $(id -un)
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = $export
  read only = no
  guest ok = yes
  force user = $(id -un)
EOF
  # smbd signals its whole process group when it stops: a session of its
  # own keeps the caller out of that.
  setsid smbd --foreground --no-process-group --debug-stdout \
    -s "$dir/server/smb.conf" </dev/null >"$dir/server/smbd.out" 2>&1 &
  echo $! >"$dir/server/pid"
  await 150 serving "$port" ||
    fail "smbd did not start: $(grep -m 3 -E 'PANIC|ERROR' "$dir/server/smbd.out"
      tail -3 "$dir/server/smbd.out")"

  # smbnetfs reads $HOME/.smb (its config only at mode 600); the client's
  # smb.conf keeps the state folders of its library here too.
  local home="$dir/client/home" client="$dir/client/state"
  mkdir -p "$home/.smb" "$client"/{lock,state,cache,private,ncalrpc}
  cat >"$home/.smb/smbnetfs.conf" <<EOF
smb_query_browsers "false"
use_libsecret "false"
auth "guest" ""
${NETFS_SMBNETFS_LOG:+smbnetfs_debug 6
log_file \"$NETFS_SMBNETFS_LOG\"}
EOF
  chmod 600 "$home/.smb/smbnetfs.conf"
  cat >"$home/.smb/smb.conf" <<EOF
[global]
  lock directory = $client/lock
  state directory = $client/state
  cache directory = $client/cache
  private dir = $client/private
  ncalrpc dir = $client/ncalrpc
  client min protocol = SMB2
  disable netbios = yes
EOF
  local computer share options=()
  [ -z "${OVK_SMBNETFS_OPTIONS:-}" ] || options=(-o "$OVK_SMBNETFS_OPTIONS")
  for computer in $computers; do
    HOME="$home" client_up smbnetfs "$dir/mnt/$computer" "${options[@]}"
    # A port other than 445 is reached by naming it with the host.
    share="$dir/mnt/$computer/127.0.0.1:$port/share"
    await 100 test -d "$share" || fail "smbnetfs does not show $share"
    view[$computer]="$share"
  done
}

# ------------------------------------------------------------------- down

# Whether a process of group $1 (with -p: process $1) runs; one that has
# ended and waits to be reaped has ended (the init of a container may reap
# late, and a client's parent, `up`, is gone).
runs() {
  local field=pgid
  [ "$1" != -p ] || { field=pid; shift; }
  ps -eo "$field=,stat=" | awk -v id="$1" \
    '$1 == id && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# Ends process $1 and, when it leads one, its process group: SIGTERM, then
# SIGKILL when any of them is still there after five seconds (a stopped or
# hung client ends only so).
end_process() {
  local pid="$1" which=""
  runs "$pid" || which=-p
  runs $which "$pid" || return 0
  [ -n "$which" ] || pid="-$pid"
  kill -TERM -- "$pid" 2>/dev/null || true
  await 50 eval "! runs $which ${pid#-}" || kill -KILL -- "$pid" 2>/dev/null || true
}

down() {
  local pid mount
  if [ -f "$dir/mounts" ]; then
    while read -r pid mount; do
      # A mount still in use is detached lazily.
      ! mounted "$mount" || fusermount3 -u "$mount" 2>/dev/null ||
        fusermount3 -uz "$mount" || true
      end_process "$pid"
    done <"$dir/mounts"
  fi
  [ ! -f "$dir/server/pid" ] || end_process "$(cat "$dir/server/pid")"
  [ ! -f "$dir/guard.pid" ] || [ "$(cat "$dir/guard.pid")" = "${guard:-}" ] ||
    kill "$(cat "$dir/guard.pid")" 2>/dev/null || true
  rm -f "$dir/server/pid" "$dir/guard.pid" "$dir/mounts" "$dir/owners"
}

# Whether one of the drive's owners runs.
owned() {
  local owner
  while read -r owner; do
    ! kill -0 "$owner" 2>/dev/null || return 0
  done <"$dir/owners"
  return 1
}

# Whether computer $1's view of the export answers a look (at a name that
# is not there, so the client asks the server) within NETFS_HANG_SECONDS.
# An error is an answer too.
answers() {
  local status=0
  timeout -s KILL "$hang_seconds" stat -- "${view[$1]}/.netfs-probe" \
    >/dev/null 2>&1 || status=$?
  [ "$status" -ne 137 ]
}

# Ends the client of computer $1's mount, which has hung, and says so.
end_hung() {
  local pid mount
  echo "$(date -u '+%F %T') netfs: computer $1's mount answered nothing" \
    "for $hang_seconds s; its client is ended" >>"$dir/client/hung.log"
  while read -r pid mount; do
    [ "$mount" != "$dir/mnt/$1" ] || end_process "$pid"
  done <"$dir/mounts"
}

# Takes the drive down when its last owner ends or its time is up; looks
# every 10 seconds whether each mount still answers.
guard() {
  local deadline=$((SECONDS + $1)) look=$((SECONDS + 10)) computer
  while owned && [ "$SECONDS" -lt "$deadline" ]; do
    if [ "$SECONDS" -ge "$look" ]; then
      for computer in $computers; do
        answers "$computer" || end_hung "$computer"
      done
      look=$((SECONDS + 10))
    fi
    sleep 1
  done
  down
}

# ------------------------------------------------------------------- main

command="${1:-}"
case "$command" in
  up)
    [ $# -ge 3 ] || { usage >&2; exit 2; }
    kind="$2"
    dir="$3"
    shift 3
    owner=$PPID
    seconds=3600
    export=""
    computers="A B"
    hang_seconds=${NETFS_HANG_SECONDS:-120}
    while [ $# -gt 1 ]; do
      case "$1" in
        --owner) owner="$2" ;;
        --for) seconds="$2" ;;
        --export) export="$(cd "$2" && pwd)" ;;
        --computers) computers="$2" ;;
        *) usage >&2; exit 2 ;;
      esac
      shift 2
    done
    [ $# -eq 0 ] || { usage >&2; exit 2; }
    case "$kind" in sftp | sftp-nocache | smb) ;; *) usage >&2; exit 2 ;; esac
    need_fuse
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    [ ! -f "$dir/mounts" ] || fail "$dir holds a drive already; take it down first"
    if [ -z "$export" ]; then
      export="$dir/export"
      mkdir -p "$export"
    fi
    # What an earlier drive in this folder left goes: keys, config, logs.
    rm -rf "$dir/server" "$dir/client"
    mkdir -p "$dir/server" "$dir/client"
    for computer in $computers; do mkdir -p "$dir/mnt/$computer"; done
    echo "$owner" >"$dir/owners"
    declare -A view=()
    trap 'down' EXIT
    "${kind%-nocache}_up"
    trap - EXIT
    (
      guard="$BASHPID"
      exec </dev/null >/dev/null 2>&1
      guard "$seconds"
    ) &
    echo $! >"$dir/guard.pid"
    {
      echo "NETFS_KIND=$kind"
      echo "NETFS_EXPORT=$export"
      for computer in $computers; do
        echo "NETFS_$computer=${view[$computer]}"
      done
    } | tee "$dir/env"
    ;;
  own)
    [ $# -eq 3 ] || { usage >&2; exit 2; }
    echo "$3" >>"$2/owners"
    ;;
  down)
    [ $# -eq 2 ] || { usage >&2; exit 2; }
    dir="$(cd "$2" && pwd)"
    down
    ;;
  -h | --help) usage ;;
  *) usage >&2; exit 2 ;;
esac
