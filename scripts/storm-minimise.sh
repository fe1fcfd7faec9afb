#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Minimises and restores Pellisk's Form1 100 times as fast as the window manager takes it, 20 times
# in a row, each on a fresh Xvfb with a window manager, and prints each run that ended with a window
# missing (Form1 back without Form2, say) and the count of failed runs.
#   scripts/storm-minimise.sh [BUILD_DIR] [RUNS] [CYCLES] [WINDOW_MANAGER]
# BUILD_DIR: a configured build tree (default build/linux); 20 runs of 100 cycles under openbox
# (or xfwm4, fluxbox, icewm).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/linux}")
runs=${2:-20}
cycles=${3:-100}
wm=${4:-openbox}

cmake --build "$build" --target Pellisk
export PELLISK=$build/bin/Pellisk
exec python3 tests/robustness/storm.py --runs "$runs" --cycles "$cycles" --wm "$wm"
