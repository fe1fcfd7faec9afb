#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Kills the X server under Pellisk at random moments (starting, inside Form2's show-time bracket,
# idle, with a message box up), each run on a fresh Xvfb with openbox, and prints the figures:
# exit codes, what the program said, the longest time from the kill to its exit.
#   scripts/robustness-display-loss.sh [BUILD_DIR] [RUNS_PER_MOMENT]
# BUILD_DIR: a configured build tree (default build/linux); 25 runs of each of the 5 moments.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/linux}")
runs=${2:-25}

cmake --build "$build" --target Pellisk pellisk_fault_probe
export PELLISK=$build/bin/Pellisk PELLISK_FAULT_PROBE=$build/bin/pellisk_fault_probe
exec python3 tests/robustness/display_loss.py --runs-per-moment "$runs"
