#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# From a fresh Debian 12 machine: installs what the tests need, builds every target and runs every
# test, in stages: the Windows build; the Linux build with its tests, the Windows build's under
# Wine and the package's; the same code under AddressSanitizer and UndefinedBehaviorSanitizer.
# Every stage runs whatever another did; one line per stage says how it went; the exit code is 1
# if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test || { echo "test-all: installing the packages failed" >&2; exit 1; }

summary=()
failed=0

# stage NAME STEP...: runs the steps, each a quoted command, until one fails; a ctest step's
# result line goes into the stage's summary line.
stage() {
  local name=$1 step result="passed" tests="" log
  shift
  log=$(mktemp)
  for step in "$@"; do
    echo "== $name: $step"
    if [[ $step == ctest* ]]; then
      eval "$step" 2>&1 | tee "$log"
      local status=${PIPESTATUS[0]}
      tests=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
      [[ -n $tests ]] || tests="ctest gave no result"
    else
      eval "$step"
      local status=$?
    fi
    if ((status != 0)); then
      result="FAILED at: $step"
      failed=1
      break
    fi
  done
  rm -f "$log"
  summary+=("$(printf '%-6s %s%s' "$name" "$result" "${tests:+ ($tests)}")")
}

# The Windows build first: the Linux stage's tests run its programs under Wine.
win32_build=$PWD/build/win32
stage win32 \
  "cmake --preset win32" \
  "cmake --build --preset win32"
stage linux \
  "cmake --preset linux -DPELLISK_WIN32_BUILD_DIR='$win32_build'" \
  "cmake --build --preset linux" \
  "ctest --preset linux"
stage asan \
  "cmake --preset asan" \
  "cmake --build --preset asan" \
  "ctest --preset asan"

echo "== Summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
