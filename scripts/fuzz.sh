#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes the two readers of form descriptions with libFuzzer under ASan and UBSan.
#   scripts/fuzz.sh [seconds per target]      (default 60)
# New inputs that reach new code are added to a work corpus in build/fuzz/corpus-*; crashes are
# written to build/fuzz/ and make the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install-deps.sh
dpkg-query -W -f='${Status}' clang libclang-rt-14-dev 2>/dev/null | grep -c 'install ok installed' | grep -q 2 ||
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null; }

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPELLISK_FUZZ=ON -DPELLISK_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined >/dev/null
cmake --build build/fuzz --target fuzz_form_stream fuzz_form_text

for target in form_stream form_text; do
  work=build/fuzz/corpus-$target
  mkdir -p "$work"
  echo "== fuzz_$target for ${seconds}s"
  (cd build/fuzz && ./bin/fuzz_$target -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
     -print_final_stats=1 "../../$work" "../../tests/fuzz/corpus/$target") 2>&1 |
    grep -E '^(stat::|#[0-9]+ +DONE|==[0-9]+==ERROR|SUMMARY|Done)' || true
  if ls build/fuzz/crash-* build/fuzz/leak-* build/fuzz/timeout-* >/dev/null 2>&1; then
    echo "fuzz_$target found a failing input:" build/fuzz/crash-* build/fuzz/leak-* build/fuzz/timeout-* 2>/dev/null
    exit 1
  fi
done
