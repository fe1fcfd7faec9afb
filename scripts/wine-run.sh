#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Windows build under Wine on this Linux desktop (needs a display):
#   scripts/wine-run.sh [path/to/Pellisk.exe] [show option of `wine start`: /max or /min]
# Uses a 32-bit Wine prefix of its own (PELLISK_WINEPREFIX, by default
# ~/.cache/pellisk/wineprefix), made on first use. Exits with the program's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."

exe=$(realpath "${1:-build/win32/bin/Pellisk.exe}")
show=${2:-}
if [[ ! -f $exe ]]; then
  echo "wine-run: $exe is not built; run: cmake --preset win32 && cmake --build --preset win32" >&2
  exit 1
fi
if [[ -z ${DISPLAY:-} ]]; then
  echo "wine-run: no DISPLAY to show the windows on" >&2
  exit 1
fi

scripts/wine-setup.sh
export WINEPREFIX=${PELLISK_WINEPREFIX:-$HOME/.cache/pellisk/wineprefix}
export WINEARCH=win32 WINEDEBUG=-all
# No menu entries for the prefix's programs, no installers for .NET or HTML support.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot --init
  wineserver --wait
fi

if [[ -n $show ]]; then
  exec wine start /wait "$show" /unix "$exe"
fi
exec wine "$exe"
