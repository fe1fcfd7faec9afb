#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What libdecor's drawing plugin costs where it draws the title bars: Pellisk on a private headless
# weston, which draws none, with the plugin and without one (an empty LIBDECOR_PLUGIN_DIR, Wayland
# forced: no title bars); for each, the shared libraries mapped and the peak memory (VmHWM) two
# seconds after the start, both windows up.
#   bench/wayland/decor_cost.sh [PELLISK]     (default: build/bench/bin/Pellisk)
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(realpath -m -- "${1:-build/bench/bin/Pellisk}")
[[ -x $program ]] || { echo "decor_cost: $program is not built" >&2; exit 1; }
command -v weston >/dev/null || { echo "decor_cost: weston is missing; run: scripts/install-deps.sh test" >&2; exit 1; }

runtime=$(mktemp -d)
weston_pid=
cleanup() {
  [[ -z $weston_pid ]] || { kill "$weston_pid" 2>/dev/null; wait "$weston_pid" 2>/dev/null || true; }
  rm -rf "$runtime"
}
trap cleanup EXIT
chmod 700 "$runtime"
env -u WAYLAND_DISPLAY -u DISPLAY XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --use-pixman \
  --socket=decor --idle-time=0 --width=1200 --height=800 >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [[ -S $runtime/decor ]] && break; sleep 0.1; done
[[ -S $runtime/decor ]] || { echo "decor_cost: weston did not start: $(tail -n 1 "$runtime/weston.log")" >&2; exit 1; }
mkdir "$runtime/no-plugins"

measure() {  # label, then the environment to run the program with
  local label=$1
  shift
  env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=decor "$@" "$program" 2>/dev/null &
  local pid=$!
  sleep 2
  local libraries peak
  libraries=$(awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u | wc -l)
  peak=$(awk '/^VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  printf '%-40s %3d shared libraries, peak %5s MB\n' "$label" "$libraries" "$peak"
}
echo "weston $(weston --version | awk '{print $2}'), headless; load $(cut -d' ' -f1-3 /proc/loadavg)"
measure "title bars drawn by libdecor's plugin"
measure "no plugin (PELLISK_DISPLAY=wayland)" LIBDECOR_PLUGIN_DIR="$runtime/no-plugins" PELLISK_DISPLAY=wayland
