#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build under Wine again and again, on one desktop (Xvfb with openbox) whose Wine
# server stays between runs: Pellisk.exe started and closed by Form1's close button (exit 0), and
# the start-up exception path (PelliskBrokenForm.exe: "Application Error", dismissed, exit 1), in
# turns; prints the figures of each and every failed run.
#   scripts/wine-repeat.sh [RUNS] [WIN32_BUILD_DIR]
# RUNS: runs of each path (default 50). WIN32_BUILD_DIR: the cross build (default build/win32).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
build=$(realpath "${2:-build/win32}")

if [[ ! -f $build/CMakeCache.txt ]]; then cmake --preset win32 -B "$build"; fi
cmake --build "$build" --target Pellisk PelliskBrokenForm
prefix=$build/wine-repeat-prefix
/usr/bin/python3 tests/win32/wine_prefix.py setup "$prefix"
trap '/usr/bin/python3 tests/win32/wine_prefix.py cleanup "$prefix"' EXIT
WINEPREFIX=$prefix PELLISK_EXE=$build/bin/Pellisk.exe BROKEN_FORM_EXE=$build/tests/win32/programs/PelliskBrokenForm.exe \
  /usr/bin/python3 tests/win32/wine_repeat.py --runs "$runs"
