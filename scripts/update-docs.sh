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

screenshot() {
  scripts/install-deps.sh docs
  cmake --preset release >/dev/null
  cmake --build --preset release

  # Whatever happens, the desktop started here goes with this script.
  desktop_dir=$(mktemp -d)
  desktop_pids=()
  trap 'kill "${desktop_pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$desktop_dir"' EXIT
  local dir=$desktop_dir

  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1060x680x24 3>"$dir/display" 2>/dev/null &
  desktop_pids+=($!)
  for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.1; done
  [[ -s $dir/display ]] || { echo "update-docs: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(<"$dir/display")
  # A home of its own, so that the user's openbox and tint2 settings stay out of the picture.
  export HOME=$dir XDG_CONFIG_HOME=$dir/config
  # Windows placed from the top left of the free area rather than its centre, so that neither
  # window's title hides under the other.
  mkdir -p "$XDG_CONFIG_HOME/openbox"
  sed 's|<center>yes</center>|<center>no</center>|' /etc/xdg/openbox/rc.xml >"$XDG_CONFIG_HOME/openbox/rc.xml"
  openbox --sm-disable &
  desktop_pids+=($!)
  for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
  tint2 >/dev/null 2>&1 &
  desktop_pids+=($!)
  # The panel first, so that the window manager places the windows clear of it.
  for _ in $(seq 100); do [[ $(xwininfo -root -tree) == *'"tint2"'* ]] && break; sleep 0.1; done
  [[ $(xwininfo -root -tree) == *'"tint2"'* ]] || { echo "update-docs: tint2 did not show its panel" >&2; exit 1; }
  build/release/bin/Pellisk &
  desktop_pids+=($!)
  for _ in $(seq 100); do
    [[ $(wmctrl -l | awk '$4 == "Form1" || $4 == "Form2"' | wc -l) -eq 2 ]] && break
    sleep 0.1
  done
  [[ $(wmctrl -l | awk '$4 == "Form1" || $4 == "Form2"' | wc -l) -eq 2 ]] ||
    { echo "update-docs: Form1 and Form2 did not appear" >&2; exit 1; }
  sleep 1  # the panel redraws its taskbar after the windows appear
  import -window root -depth 8 docs/screenshot.png
  echo "docs/screenshot.png: taken on $DISPLAY"
}

screenshot_kde() {
  scripts/install-deps.sh docs
  cmake --preset release >/dev/null
  cmake --build --preset release
  # KWin hands the picture over a pipe, which python3-dbus passes: the system's Python has it.
  /usr/bin/python3 scripts/kde-screenshot.py build/release/bin/Pellisk docs/screenshot-kde.png
}

screenshot_gnome() {
  scripts/install-deps.sh docs
  cmake --preset release >/dev/null
  cmake --build --preset release
  # A headless shell of its own (home, buses, processes), ended with the picture taken; the
  # program installed there with its desktop entry, which names it in the top bar.
  local entry=(build/release/app/*.desktop)
  python3 tests/gnome/shell.py --wait-for Form1 --wait-for Form2 --desktop-file "${entry[0]}" \
    --screenshot docs/screenshot-gnome.png -- build/release/bin/Pellisk
  echo "docs/screenshot-gnome.png: taken on a headless GNOME Shell"
}

(($#)) || set -- usage
for what in "$@"; do
  case $what in
    plot) plot ;;
    screenshot) screenshot ;;
    screenshot-kde) screenshot_kde ;;
    screenshot-gnome) screenshot_gnome ;;
    *) echo "usage: scripts/update-docs.sh [plot] [screenshot] [screenshot-kde] [screenshot-gnome]" >&2; exit 2 ;;
  esac
done
