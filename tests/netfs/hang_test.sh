#!/usr/bin/env bash
# A mount whose client answers nothing (here: frozen with SIGSTOP, as
# smbnetfs was seen to hang for good) is ended by the drive's harness after
# NETFS_HANG_SECONDS: a request waiting on it fails instead of waiting for
# ever, the line in client/hung.log names the computer, and the other
# computer's mount goes on answering.
#
#   tests/netfs/hang_test.sh KIND   KIND: as tests/netfs/netfs.sh
#
# Exit status 0 when that holds, 77 when no network drive can be mounted
# here.
set -euo pipefail
kind=${1:?usage: $0 sftp|sftp-nocache|smb}
netfs="$(cd "$(dirname "$0")" && pwd)/netfs.sh"
folder=$(mktemp -d "${TMPDIR:-/tmp}/ovk-hang.XXXXXX")
cleanup() {
  "$netfs" down "$folder" >/dev/null 2>&1 || true
  rm -rf "$folder"
}
trap cleanup EXIT

status=0
NETFS_HANG_SECONDS=5 "$netfs" up "$kind" "$folder" --owner $$ >/dev/null ||
  status=$?
[ "$status" -eq 0 ] || exit "$status"
. "$folder/env"
read -r client _ <"$folder/mounts"  # computer A's client leads its group
kill -STOP -- "-$client"

failed=0
started=$SECONDS
# The harness looks every 10 s, waits 5 s for an answer and 5 s more for
# the client to end: the request ends within about 20 s; 90 s means it
# waited on.
answer=0
timeout -s KILL 90 stat -- "$NETFS_A/probe" >/dev/null 2>&1 || answer=$?
waited=$((SECONDS - started))
if [ "$answer" -eq 137 ]; then
  echo "hang: a request on the frozen mount waited for $waited s" >&2
  failed=1
fi
if ! grep -q "computer A's mount answered nothing" "$folder/client/hung.log" 2>/dev/null; then
  echo "hang: client/hung.log does not name computer A:" \
    "$(cat "$folder/client/hung.log" 2>/dev/null)" >&2
  failed=1
fi
if ! timeout -s KILL 30 stat -- "$NETFS_B" >/dev/null; then
  echo "hang: computer B's mount no longer answers" >&2
  failed=1
fi
echo "hang on $kind: the request on the frozen mount ended after $waited s"
exit "$failed"
