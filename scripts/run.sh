#!/usr/bin/env bash
# Builds everything and opens the report window on the demo cluster, as
# computer Win_Tavel, on a report fetched from Win_Brisko.
#
# usage: scripts/run.sh [--as COMPUTER] [--fresh]
#
#   --as Win_Brisko   a second window, as another computer of the same
#                     cluster (Win_Tavel, Win_Brisko or Win_Mardel)
#   --fresh           lay the demo cluster out anew (no window may be open)
#
# The cluster lives under ~/.local/share/ovk-report/demo; scripts/demo-cluster.sh
# describes it. Its console services run while a window of it is open.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h | --help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
esac
scripts/build.sh
exec scripts/demo-cluster.sh "$@"
