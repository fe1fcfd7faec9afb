# SPDX-License-Identifier: MIT
"""The Wine tests' view of Wine's desktop (desktops.wine.Wine): windows by title and X window id,
as a taskbar or pager lists them, and what xprop and xwininfo read of them."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktops.images import read_xwd  # noqa: E402
from desktops.process import DesktopError  # noqa: E402
from desktops.wine import WAIT, Wine  # noqa: E402,F401


class Desktop:
    def __init__(self, prefix, window_manager="openbox"):
        """window_manager: openbox, xfwm4, fluxbox, icewm, or None for a desktop without one."""
        self.session = Wine(prefix, manager=window_manager)

    def __enter__(self):
        self.session.__enter__()
        return self

    def __exit__(self, *exc):
        return self.session.__exit__(*exc)

    @property
    def env(self):
        return self.session.env

    def run(self, args, check=True, timeout=WAIT):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout, check=check)

    def wine(self, *args):
        """Starts `wine args...`; the caller waits for it with finish()."""
        return self.session.wine(*args)

    @staticmethod
    def finish(process, timeout=WAIT):
        """The exit code and output of a process started with wine()."""
        output, _ = process.communicate(timeout=timeout)
        return process.returncode, output

    def wait_for(self, predicate, what, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"waited {timeout:.0f} s for {what}; windows: {self.windows()}")
            time.sleep(0.1)

    def settle(self, seconds=1.0):
        """Lets the program and the window manager catch up before a check that nothing happens."""
        time.sleep(seconds)

    def windows(self):
        """{title: window id} of the managed windows, as a taskbar or pager lists them."""
        if not self.session.wm:
            return {}
        try:
            return {title: wid for wid, title in self.session.managed_windows()}
        except DesktopError:
            return {}

    def wait_for_windows(self, *titles, timeout=WAIT):
        """Waits until windows with these titles are managed; returns {title: id}."""
        def present():
            listed = self.windows()
            return {t: listed[t] for t in titles} if all(t in listed for t in titles) else None
        return self.wait_for(present, "windows " + ", ".join(titles), timeout)

    def property(self, window, name):
        return self.run(["xprop", "-id", hex(window), name]).stdout.strip()

    def net_wm_state(self, window):
        return set(re.findall(r"_NET_WM_STATE_\w+", self.property(window, "_NET_WM_STATE")))

    def transient_for(self, window):
        match = re.search(r"window id # (0x[0-9a-f]+)", self.property(window, "WM_TRANSIENT_FOR"))
        return int(match.group(1), 16) if match else None

    def geometry(self, window):
        """(width, height, map state) of the X window; under Wine it is the client area."""
        width, height = self.session.client_size(window)
        return width, height, self.session.map_state(window)

    def frame(self, window):
        """(left, top, right, bottom) on the screen of the window with the frame its manager draws."""
        left, top, width, height = self.session.client_rect(window)
        # _NET_FRAME_EXTENTS: left, right, top, bottom; a window manager that draws no frame sets none.
        extents = self.session.cardinals(window, "_NET_FRAME_EXTENTS")
        frame_left, frame_right, frame_top, frame_bottom = extents if len(extents) == 4 else (0, 0, 0, 0)
        return left - frame_left, top - frame_top, left + width + frame_right, top + height + frame_bottom

    def pixel(self, window, x, y):
        """(r, g, b) at (x, y) of the X window (under Wine, of the client area), as a screenshot has it."""
        shot = subprocess.run(["xwd", "-id", str(window), "-silent"], env=self.env, capture_output=True,
                              timeout=WAIT, check=True).stdout
        width, _height, rgb = read_xwd(shot)
        offset = (y * width + x) * 3
        return tuple(rgb[offset:offset + 3])

    def close(self, window):
        """What the title bar's close button does: WM_DELETE_WINDOW through the window manager."""
        self.run(["wmctrl", "-i", "-c", hex(window)])

    def activate(self, window):
        """Restores and raises a window, as clicking it in a taskbar does."""
        self.run(["wmctrl", "-i", "-a", hex(window)])
