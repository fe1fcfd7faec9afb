#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and running the Linux program needs (nothing for the tests or the Windows
# build), builds the program as a user would, optimised and without the tests, and starts it on
# the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/bin/Pellisk
