#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes the two readers of form descriptions with libFuzzer under ASan and UBSan, every library
# they reach instrumented (the fuzz preset), both targets at once.
#   scripts/fuzz.sh [seconds per target]      (default 3600)
# What a run finds goes to build/fuzz/<target>/work; the inputs of it that reach new code are then
# merged into the kept corpus, tests/fuzz/corpus/<target>, which the tests replay (commit them). A
# crash, leak or timeout is written to build/fuzz/<target>/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-3600}
if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds per target]" >&2
  exit 2
fi

scripts/install-deps.sh fuzz
# Builds the targets and replays the kept corpus through them: a fault there is an old input's.
log=build/fuzz-workflow.log
mkdir -p build
cmake --workflow --preset fuzz >"$log" 2>&1 || { cat "$log"; echo "fuzz: building or replaying failed" >&2; exit 1; }

# fuzz TARGET: fuzzes it for the time given, then keeps what reaches new code. Prints one line.
fuzz() {
  local target=$1 out=build/fuzz/$1 kept=tests/fuzz/corpus/$1 status=0 final added
  mkdir -p "$out/work"
  build/fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/work" "$kept" >"$out/fuzz.log" 2>&1 || status=$?
  final=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$out/fuzz.log" | tail -n 1 | tr -s '[:space:]' ' ' | sed 's/ $//') || true
  if ((status != 0)); then
    printf 'fuzz_%s FAILED (exit %d): %s\n' "$target" "$status" \
      "$(grep -m 1 '^SUMMARY' "$out/fuzz.log" || echo "no summary; see $out/fuzz.log")"
    sed -n 's/^.*Test unit written to /  input: /p' "$out/fuzz.log"
    printf '  log: %s\n' "$out/fuzz.log"
    return 1
  fi
  # -merge=1: of the new inputs, only those that add coverage to the kept corpus are copied into it.
  build/fuzz/bin/fuzz_"$target" -merge=1 "$kept" "$out/work" >"$out/merge.log" 2>&1 ||
    { printf 'fuzz_%s: merging failed; log: %s\n' "$target" "$out/merge.log"; return 1; }
  added=$(sed -n 's/^MERGE-OUTER: \([0-9]*\) new files.*/\1/p' "$out/merge.log")
  printf 'fuzz_%s passed: %s; %s new inputs kept in %s\n' "$target" "${final:-no final line}" "${added:-0}" "$kept"
  grep -E '^stat::' "$out/fuzz.log" | sed 's/^/  /' || true
}

echo "== fuzz_form_stream and fuzz_form_text for ${seconds}s each, at once (logs: build/fuzz/<target>/)"
fuzz form_stream >build/fuzz/form_stream.result 2>&1 &
stream=$!
fuzz form_text >build/fuzz/form_text.result 2>&1 &
text=$!
failed=0
wait "$stream" || failed=1
wait "$text" || failed=1
cat build/fuzz/form_stream.result build/fuzz/form_text.result
exit "$failed"
