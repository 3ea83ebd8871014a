#!/usr/bin/env bash
# Builds everything and opens the report window.
#
# The first run sets this computer up under a per-user folder: the location
# databank names a STATUS databank, a data-variables databank, a
# cluster-nodes folder holding this computer's node file and a console input
# file, and the computer's ID is its host name. Logs and settings go to the
# per-user program folder. With OVK_DRIVES set, the drives are yours to set up.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

home="${XDG_DATA_HOME:-$HOME/.local/share}/ovk-report"
export OVK_PROGRAM_FOLDER="${OVK_PROGRAM_FOLDER:-$home/program}"
mkdir -p "$OVK_PROGRAM_FOLDER"
db=build/tools/ovk-db
if [ -z "${OVK_DRIVES:-}" ] &&
  ! $db get 'C:\FileLoc' 'OVKC Data variables' >/dev/null; then
  id="$(hostname)"
  mkdir -p "$home/C/Nodes" "$home/C/Console"
  $db set 'C:\FileLoc' 'STATUS' 'C:\STATUS'
  $db set 'C:\FileLoc' 'OVKC Data variables' 'C:\Data variables'
  $db set 'C:\FileLoc' 'OVKC Cluster Nodes' 'C:\Nodes'
  $db set 'C:\FileLoc' 'OVKC PO Input' 'C:\Console\Input.txt'
  $db set 'C:\STATUS' 'Local ID' "$id"
  $db ensure "C:\\Nodes\\$id"
  echo "Set up this computer as \"$id\" under $home"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: run the window on a virtual one with  xvfb-run -a scripts/run.sh"
  exit 0
fi
exec build/app/ovk-report
