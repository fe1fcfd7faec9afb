#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Refreshes the pictures committed in docs/:
#   scripts/update-docs.sh plot         docs/bracket-cost.png from the last scripts/bench.sh run
#   scripts/update-docs.sh screenshot   docs/screenshot.png: both windows under openbox, with
#                                       tint2's taskbar showing which of them has a button
#   scripts/update-docs.sh screenshot-kde   docs/screenshot-kde.png: both windows under KDE's
#                                       KWin on Wayland, taken by KWin itself
#   scripts/update-docs.sh screenshot-gnome
#                                       docs/screenshot-gnome.png: both windows on GNOME Shell's
#                                       Wayland session, under the title bars libdecor draws
set -euo pipefail
cd "$(dirname "$0")/.."

plot() {
  local made=build/bench/bracket-cost.png
  if [[ ! -f $made ]]; then
    echo "update-docs: $made is not made yet; run scripts/bench.sh" >&2
    exit 1
  fi
  cp "$made" docs/bracket-cost.png
  echo "docs/bracket-cost.png: from $made"
}

# Each picture is the tests' own desktop session's (tests/desktops), started, photographed and ended
# by its command line: its home, buses and processes go with it.
picture() {
  local desktop=$1 png=$2
  shift 2
  scripts/install-deps.sh docs
  cmake --preset release >/dev/null
  cmake --build --preset release
  local entry=(build/release/app/*.desktop)
  python3 tests/desktops screenshot "$desktop" "$png" --desktop-file "${entry[0]}" --wait-for Form1 --wait-for Form2 \
    "$@" -- build/release/bin/Pellisk
}

(($#)) || set -- usage
for what in "$@"; do
  case $what in
    plot) plot ;;
    screenshot) picture openbox docs/screenshot.png ;;
    # KWin hands its picture over a pipe, which python3-dbus passes: the system's Python has it.
    screenshot-kde) picture kwin-wayland docs/screenshot-kde.png ;;
    screenshot-gnome) picture gnome-wayland docs/screenshot-gnome.png --size 1280x800 ;;
    *) echo "usage: scripts/update-docs.sh [plot] [screenshot] [screenshot-kde] [screenshot-gnome]" >&2; exit 2 ;;
  esac
done
