#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the Linux program and starts it on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target Pellisk
exec build/linux/bin/Pellisk
