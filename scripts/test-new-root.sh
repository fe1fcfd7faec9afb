#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test command as a new contributor's machine runs it: in a minimal Debian 12 made with
# debootstrap (kept in FOLDER/base; each run works on a fresh copy of it, with the checkout's
# tracked files), CI=true scripts/test-all.sh installs everything and runs every stage. With
# --repeat N, the desktop tests then run N times over in that root, stopping at a failure.
# Prints each part's time and exit code; the exit code is 1 if any part failed.
#   scripts/test-new-root.sh [--repeat N] [FOLDER]   as root; FOLDER defaults to /var/tmp/pellisk-debian12
set -uo pipefail
cd "$(dirname "$0")/.."

repeat=0
if [[ ${1:-} == --repeat ]]; then
  repeat=$2
  shift 2
fi
source scripts/lib/new-root.sh
new_root "${1:-/var/tmp/pellisk-debian12}" desktop

failed=0
results=()
# part NAME COMMAND...: runs COMMAND in the root and notes its time and exit code.
part() {
  local name=$1 started status
  shift
  echo "== $name: $*"
  started=$(date +%s)
  in_root env CI=true "$@"
  status=$?
  ((status == 0)) || failed=1
  results+=("$(printf '%-16s exit %d after %d s (load %s)' "$name" "$status" "$(($(date +%s) - started))" \
    "$(cut -d' ' -f1-3 /proc/loadavg)")")
}

part "test command" bash /root/pellisk/.ci/run
if ((repeat > 0)); then
  part "desktop x$repeat" bash -c "cd /root/pellisk && ctest --preset linux -L 'e2e|robustness|x11|wayland' \
    --repeat until-fail:$repeat"
fi

echo "== In a new Debian 12 root"
printf '%s\n' "${results[@]}"
exit "$failed"
