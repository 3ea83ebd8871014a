#!/usr/bin/env bash
# Builds everything and runs every test; ends with ctest's own summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
for program in Xvfb xdotool xwd; do
  command -v "$program" >/dev/null ||
    echo "No $program here: the window's end-to-end test (window_e2e_test) will be skipped"
done
cd build && ctest --output-on-failure -j2
