#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Plays the user in front of a message box: waits for the box titled TITLE, writes what a desktop
reads of it (and of the window it belongs to) to REPORT, then dismisses it with ACTION
(return, escape, click, close). Started by a test before it shows the box; runs under DISPLAY."""

import subprocess
import sys
import time


def run(*cmd, timeout=10):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout).stdout


def main():
    title, action, report, owner = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    deadline = time.monotonic() + 20
    box = None
    while box is None and time.monotonic() < deadline:
        for line in run("wmctrl", "-l").splitlines():
            parts = line.split(None, 3)
            if len(parts) == 4 and parts[3] == title:
                box = int(parts[0], 16)
        if box is None:
            time.sleep(0.05)
    if box is None:
        print("box_user: no window titled %r appeared" % title, file=sys.stderr)
        return 1
    with open(report, "w") as out:
        out.write(run("xprop", "-id", str(box), "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE", "_NET_WM_NAME"))
        if owner != "0":
            out.write(run("xprop", "-id", owner, "WM_HINTS"))
    if action == "close":
        run("wmctrl", "-i", "-c", hex(box))
    elif action == "click":
        geometry = dict(line.split("=", 1) for line in run("xdotool", "getwindowgeometry", "--shell", str(box)).split())
        width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        # The OK button sits in the bottom right corner: 88x26 at 96 DPI, 18 from the right, 12 from the bottom.
        run("xdotool", "mousemove", "--window", str(box), str(width - 18 - 44), str(height - 12 - 13), "click", "1")
    else:
        key = {"return": "Return", "escape": "Escape"}[action]
        # Nobody activates the box: it takes the focus by itself, also from its disabled owner.
        while run("xdotool", "getwindowfocus").strip() != str(box):
            if time.monotonic() > deadline:
                print("box_user: the box %r never had the focus" % title, file=sys.stderr)
                return 1
            time.sleep(0.05)
        run("xdotool", "key", "--clearmodifiers", key)
    return 0


if __name__ == "__main__":
    sys.exit(main())
