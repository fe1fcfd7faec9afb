#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Windows build under Wine on this Linux desktop (needs a display):
#   scripts/wine-run.sh [path/to/Pellisk.exe] [show option of `wine start`: /max or /min]
# Uses the Wine prefix WINEPREFIX names, or else one of its own, ~/.cache/pellisk/wineprefix; a
# prefix that does not exist yet is made, 32-bit. Exits with the program's exit code.
set -euo pipefail
# A path given is the caller's; the default is the checkout's.
exe=$(realpath -m -- "${1:-$(dirname "$0")/../build/win32/bin/Pellisk.exe}")
show=${2:-}
cd "$(dirname "$0")/.."

install="scripts/install-deps.sh test (what the tests need, mingw-w64 and Wine among them)"
if [[ ! -f $exe ]]; then
  if ! command -v i686-w64-mingw32-g++ >/dev/null; then
    echo "wine-run: $exe is not built, and the Windows cross compiler is missing; run: $install, then cmake --preset win32 && cmake --build --preset win32" >&2
  else
    echo "wine-run: $exe is not built; run: cmake --preset win32 && cmake --build --preset win32" >&2
  fi
  exit 1
fi
if ! command -v wine >/dev/null; then
  echo "wine-run: Wine is missing; run: $install" >&2
  exit 1
fi
if [[ -z ${DISPLAY:-} ]]; then
  echo "wine-run: no DISPLAY to show the windows on" >&2
  exit 1
fi

scripts/wine-setup.sh
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/pellisk/wineprefix}
export WINEDEBUG=-all
# No menu entries for the prefix's programs, no installers for .NET or HTML support.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# Only a new prefix is told its architecture: Wine takes an existing one's from the prefix.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  WINEARCH=win32 wineboot --init
  wineserver --wait
fi

if [[ -n $show ]]; then
  exec wine start /wait "$show" /unix "$exe"
fi
exec wine "$exe"
