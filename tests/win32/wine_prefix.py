#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Wine prefix that a test run shares: made once at its start, removed at its end.

  wine_prefix.py setup PREFIX    makes this machine run 32-bit Wine, then a new 32-bit prefix
  wine_prefix.py cleanup PREFIX  ends the prefix's server and removes the prefix
"""
import os
import shutil
import subprocess
import sys

from wine_desktop import WAIT, Desktop

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def setup(prefix):
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "wine-setup.sh")], check=True, timeout=10 * WAIT)
    cleanup(prefix)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    # On a display, so that the prefix's first start sets up its desktop as a program's would.
    with Desktop(prefix, window_manager=None) as desktop:
        # Under emulation on a busy machine a new prefix has taken close to a minute.
        boot = desktop.run(["wine", "wineboot", "--init"], check=False, timeout=5 * WAIT)
        if boot.returncode != 0:
            sys.exit(f"wineboot --init failed ({boot.returncode}):\n{boot.stdout}{boot.stderr}")
        desktop.run(["wineserver", "--wait"], timeout=5 * WAIT)
    if not os.path.isfile(os.path.join(prefix, "system.reg")):
        sys.exit(f"no prefix made in {prefix}")
    print(f"made a 32-bit Wine prefix in {prefix}")


def cleanup(prefix):
    if os.path.isdir(prefix):
        env = dict(os.environ, WINEPREFIX=prefix)
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=WAIT, check=False)
        shutil.rmtree(prefix)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("setup", "cleanup"):
        sys.exit(__doc__)
    {"setup": setup, "cleanup": cleanup}[sys.argv[1]](os.path.abspath(sys.argv[2]))
