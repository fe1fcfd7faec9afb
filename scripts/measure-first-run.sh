#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the two commands cost on a fresh Debian 12, measured in a minimal Debian 12 made with
# debootstrap (kept in FOLDER/base for the next run; each run works on a fresh copy of it):
# the packages scripts/run.sh installs and those the test command adds, counted by apt and with
# their download and disk sizes, and the time of run.sh's first run there (apt, configure, build;
# the program then finds no display). The checkout's tracked files are what is measured.
#   scripts/measure-first-run.sh [FOLDER]    as root; FOLDER defaults to /var/tmp/pellisk-debian12
# CMAKE_BUILD_PARALLEL_LEVEL (default 2) limits the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/new-root.sh
new_root "${1:-/var/tmp/pellisk-debian12}"

# apt's own count and sizes for installing PACKAGES on the root as it is now.
apt_cost() {
  local out
  out=$(in_root apt-get install --no-install-recommends --assume-no "$@" 2>&1 || true)
  printf '%s packages; %s\n' "$(grep -oP '\d+(?= newly installed)' <<<"$out")" \
    "$(grep -oP 'Need to get \K.*(?= of archives)' <<<"$out") to download, $(grep -oP 'After this operation, \K.*(?= of additional)' <<<"$out") on disk"
}

in_root apt-get -qq update
base_count=$(in_root dpkg-query -W -f='${Status}\n' | grep -c 'install ok installed')
run_cost=$(apt_cost $(scripts/install-deps.sh --list run))

# run.sh's first run in its two halves: the packages, then configuring and building (run.sh again,
# with nothing left to install) up to the program's start.
echo "== scripts/run.sh, first run"
started=$(date +%s%N)
in_root /root/pellisk/scripts/install-deps.sh run
installed=$(date +%s%N)
build_log=$(mktemp)
in_root env CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" /root/pellisk/scripts/run.sh 2>&1 | tee "$build_log" || true
warnings=$(grep -c 'warning:' "$build_log" || true)
rm -f "$build_log"
built=$(date +%s%N)
load=$(cut -d' ' -f1-3 /proc/loadavg)
run_count=$(( $(in_root dpkg-query -W -f='${Status}\n' | grep -c 'install ok installed') - base_count ))
added_arch=$(in_root dpkg --print-foreign-architectures | paste -sd, -)
cross=$(in_root dpkg-query -W -f='${Package} ${Status}\n' 'wine*' '*mingw*' 2>/dev/null | grep -c 'install ok installed' || true)

# What the test command adds, with the architecture it adds.
in_root dpkg --add-architecture i386
in_root apt-get -qq update
test_cost=$(apt_cost $(scripts/install-deps.sh --list test))

echo "== On a fresh Debian 12 (debootstrap minbase, $base_count packages)"
echo "scripts/run.sh installs:         $run_cost"
echo "  installed by its first run:    $run_count packages; foreign architectures: ${added_arch:-none}; Wine or mingw-w64 packages: $cross"
echo "  first run: $(( (built - started) / 1000000000 )) s: packages $(( (installed - started) / 1000000000 )) s," \
     "configure and build $(( (built - installed) / 1000000000 )) s with ${CMAKE_BUILD_PARALLEL_LEVEL:-2} jobs;" \
     "load average $load"
echo "  compiler warnings on the way:  $warnings"
echo "the test command adds:           $test_cost"
