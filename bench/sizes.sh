#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The executables' sizes against their budgets (docs/performance.md, "Sizes"): the Linux program
# stripped as the package strips it, and the Windows executable as built. Exits 1 if one is over.
#   bench/sizes.sh LINUX_PROGRAM [WINDOWS_PROGRAM]
set -euo pipefail

linux_budget=$((464 * 1024))
windows_budget=$((170 * 1024))

if (($# < 1 || $# > 2)); then
  echo "usage: bench/sizes.sh LINUX_PROGRAM [WINDOWS_PROGRAM]" >&2
  exit 2
fi
for program in "$@"; do
  [[ -f $program ]] || { echo "sizes: $program is not built" >&2; exit 1; }
done

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip --strip-all --remove-section=.comment -o "$stripped" "$1"

over=0
report() {  # label, what it is in a sentence, bytes, budget
  printf '%-28s %9d bytes, budget %9d (%d KiB): %3d%%\n' "$1" "$3" "$4" $(($4 / 1024)) $((100 * $3 / $4))
  if (($3 > $4)); then
    echo "sizes: $2 is $(($3 - $4)) bytes over its budget of $4 (docs/performance.md, Sizes)" >&2
    over=1
  fi
}
report "Linux   Pellisk, stripped" "the stripped Linux program" "$(stat -c %s "$stripped")" "$linux_budget"
if (($# == 2)); then
  report "Windows Pellisk.exe" "the Windows executable" "$(stat -c %s "$2")" "$windows_budget"
fi
exit "$over"
