#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# From a fresh Debian 12 machine: installs what is missing, builds every target, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset linux
cmake --build --preset linux
if [[ -f CMakePresets.json ]] && grep -q '"win32"' CMakePresets.json; then
  cmake --preset win32
  cmake --build --preset win32
fi
ctest --preset linux

cmake --preset asan
cmake --build --preset asan
ctest --preset asan
