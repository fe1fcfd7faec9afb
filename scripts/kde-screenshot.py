#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Takes docs/screenshot-kde.png: Pellisk under KDE's KWin on Wayland, on KWin's virtual output,
through KWin's own screenshot interface. Run by scripts/update-docs.sh; the system's Python, for
python3-dbus. Usage: kde-screenshot.py PROGRAM OUTPUT.png"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wayland"))
import compositor  # noqa: E402


def main():
    program, picture = sys.argv[1:3]
    with compositor.KWin(width=1060, height=680) as kwin:
        proc = kwin.popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            kwin.wait_for_windows(["Form1", "Form2"])
            # KWin reports a window once it is mapped; its first frames are still being drawn then.
            time.sleep(0.5)
            compositor.write_png(picture, *kwin.screenshot())
        finally:
            proc.kill()
            proc.wait(5)
    print("%s: taken under kwin_wayland" % picture)


if __name__ == "__main__":
    main()
