#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts Pellisk and closes it by the window manager, again and again, on one Xvfb with openbox, in
# turns in both orders (Form2 then Form1, Form1 directly), and prints the figures: exit codes,
# output on stderr, windows and processes left behind, time to close.
#   scripts/robustness-start-close.sh [BUILD_DIR] [CYCLES]
# BUILD_DIR: a configured build tree (default build/linux); 500 cycles.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/linux}")
cycles=${2:-500}

cmake --build "$build" --target Pellisk
export PELLISK=$build/bin/Pellisk
exec python3 tests/robustness/start_close.py --cycles "$cycles"
