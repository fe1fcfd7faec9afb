#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks optimised and prints their figures: the framework's costs (and their plot,
# build/bench/bracket-cost.png; scripts/update-docs.sh plot makes it the one in docs/); a message
# box's costs in the layer; start-up, memory, idling and closing on X11 against raw Xlib and raw
# xcb programs, with the round trips, requests, bytes, system calls and instructions of each and the
# shared libraries each maps; the same on Wayland (sway headless) against a raw libwayland-client
# program, a storm of scale changes there, and what each display costs a start on the other;
# Pellisk.exe's start-up under Wine against a raw Win32 program; the sizes of both executables and
# what they load.
#   scripts/bench.sh [--no-plot] [--no-wine]
set -euo pipefail
cd "$(dirname "$0")/.."

plot=1
wine=1
for arg in "$@"; do
  case $arg in
    --no-plot) plot=0 ;;
    --no-wine) wine=0 ;;
    *) echo "usage: scripts/bench.sh [--no-plot] [--no-wine]" >&2; exit 2 ;;
  esac
done

if ((plot)); then
  scripts/install-deps.sh bench
else
  scripts/install-deps.sh test
fi

# The benchmarks and what they run (the bench preset; the tests it configures are not built), and
# the Windows build with the raw Win32 program the Wine benchmark compares it with (win32-bench).
cmake --workflow --preset bench >/dev/null
cmake --workflow --preset win32-bench >/dev/null

echo "== The framework on the headless display"
build/bench/bin/framework_bench --csv=build/bench/bracket.csv --benchmark_color=false
if ((plot)); then
  gnuplot <<PLOT
set terminal pngcairo size 720,480 noenhanced
set output "build/bench/bracket-cost.png"
set title "Show-time bracket: cost against windows on the thread"
set logscale xy
set xlabel "visible, enabled top-level windows"
set ylabel "nanoseconds per call (CPU)"
set grid
set key top left
set datafile separator ","
plot "build/bench/bracket.csv" skip 1 using 1:2 with linespoints pt 7 title "measured", \
     x * 100 title "100 ns per window" lc rgb "gray" dt 2
PLOT
  echo "plot: build/bench/bracket-cost.png"
fi

echo "== A message box's costs in the layer"
build/bench/bin/message_box_bench --benchmark_color=false

echo "== Start-up, memory, idling and closing on X11, against raw Xlib and raw xcb"
build/bench/bin/x11_startup_bench

echo "== Start-up, memory, idling and closing on Wayland (sway headless)"
build/bench/bin/wayland_startup_bench
echo "== A storm of scale changes on Wayland (sway headless, Form1 tiled)"
python3 bench/wayland/scale_storm.py build/bench/bin/Pellisk
echo "== What carrying each display costs a start on the other"
echo "-- on X11: Pellisk (both displays), a build that links libwayland-client instead of opening it, a build with only X11"
build/bench/bin/x11_startup_bench --idle 1 --names "both displays,libwayland-client linked,X11 only" \
  build/bench/bin/Pellisk build/bench/bin/pellisk_linking_wayland build/bench/bin/pellisk_x11_only
echo "-- on Wayland: Pellisk (both displays) against a build with only the Wayland one"
build/bench/bin/wayland_startup_bench --idle 1 build/bench/bin/Pellisk build/bench/bin/pellisk_wayland_only

if ((wine)); then
  echo "== Start-up and closing under Wine"
  # A prefix of the benchmark's own, made once (tests/win32 makes and removes one per test run).
  prefix=$PWD/build/bench/wineprefix
  [[ -f $prefix/system.reg ]] || /usr/bin/python3 tests/win32/wine_prefix.py setup "$prefix" >/dev/null
  build/bench/bin/wine_startup_bench --prefix "$prefix"
fi

echo "== Sizes"
# Against their budgets: a size over one fails the script, so that growth is seen when it happens.
bench/sizes.sh build/bench/bin/Pellisk build/win32-bench/bin/Pellisk.exe
echo "Shared libraries the Linux program names (it maps only these and their own, listed above):"
readelf -d build/bench/bin/Pellisk | sed -n 's/.*Shared library: \[\(.*\)\]/  \1/p'
echo "DLLs Pellisk.exe imports:"
i686-w64-mingw32-objdump -p build/win32-bench/bin/Pellisk.exe | sed -n 's/^\tDLL Name: \(.*\)/  \1/p'
