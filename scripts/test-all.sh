#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# From a fresh Debian 12 machine: installs what the tests need, builds every target and runs every
# test, in stages: the Windows build; the Linux build with its tests, the Windows build's under
# Wine and the package's; the same code under AddressSanitizer and UndefinedBehaviorSanitizer.
# Each stage is the workflow preset of its name (`cmake --workflow --preset linux` runs one by
# hand). Every stage runs whatever another did; one line per stage says how it went; the exit code
# is 1 if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test || { echo "test-all: installing the packages failed" >&2; exit 1; }

summary=()
failed=0

# stage NAME: runs the workflow preset NAME, whose steps stop at the first that fails; the step it
# failed at and its tests' result line go into the stage's summary line.
stage() {
  local name=$1 log status step tests result=passed
  log=$(mktemp)
  echo "== $name: cmake --workflow --preset $name"
  cmake --workflow --preset "$name" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  step=$(sed -n 's/^Executing workflow step [0-9]* of [0-9]*: //p' "$log" | tail -n 1)
  tests=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
  [[ -n $tests || $step != test* ]] || tests="ctest gave no result"
  if ((status != 0)); then
    result="FAILED at: ${step:-the start of the workflow}"
    failed=1
  fi
  rm -f "$log"
  summary+=("$(printf '%-6s %s%s' "$name" "$result" "${tests:+ ($tests)}")")
}

# The Windows build first: the Linux stage's tests run its programs under Wine.
stage win32
stage linux
stage asan

echo "== Summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
