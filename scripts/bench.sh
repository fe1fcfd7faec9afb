#!/usr/bin/env bash
# Builds the benchmarks optimised and prints their figures: the framework's costs (and the plot
# docs/bracket-cost.png), start-up and close on X11 against a raw Xlib program, and sizes.
#   scripts/bench.sh [--no-plot]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
plot=1
[[ ${1:-} == --no-plot ]] && plot=0
if ((plot)) && ! command -v gnuplot >/dev/null; then
  sudo=(); [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends gnuplot-nox >/dev/null
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLISK_BUILD_BENCH=ON -DPELLISK_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench >/dev/null

echo "== The framework on the headless display"
build/bench/bin/framework_bench --csv=build/bench/bracket.csv --benchmark_color=false
if ((plot)); then
  gnuplot <<PLOT
set terminal pngcairo size 720,480 noenhanced
set output "docs/bracket-cost.png"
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
  echo "plot: docs/bracket-cost.png"
fi

echo "== Start-up, memory, idling and closing on X11"
build/bench/bin/x11_startup_bench

echo "== Sizes"
strip -o build/bench/Pellisk.stripped build/bench/bin/Pellisk
printf 'Linux   Pellisk, stripped      %7d bytes\n' "$(stat -c %s build/bench/Pellisk.stripped)"
if [[ -f build/win32/bin/Pellisk.exe ]]; then
  printf 'Windows Pellisk.exe            %7d bytes\n' "$(stat -c %s build/win32/bin/Pellisk.exe)"
else
  echo "Windows Pellisk.exe: not built (cmake --preset win32 && cmake --build --preset win32)"
fi
echo "Shared libraries the Linux program needs at start:"
readelf -d build/bench/bin/Pellisk | sed -n 's/.*Shared library: \[\(.*\)\]/  \1/p'
