# SPDX-License-Identifier: MIT
"""The Desktop protocol every session follows, and the window record every desktop answers with.

A session owns its home, buses and processes, starts as a context manager and ends all it
started. Tests act on it only as a user's hand and eyes would: the title bar's close button, a
taskbar click, a drag of a border, a key, a click; and read it as a taskbar, a pager or a screen
reader does. What a desktop cannot do is a row of quirks.QUIRKS, never a missing method.
"""

import dataclasses
import os
import shutil
import subprocess
import tempfile
import time

from . import quirks
from .process import DesktopError, Run, wait_for


class DesktopMissing(DesktopError):
    """A program the desktop needs is not installed."""


@dataclasses.dataclass
class Window:
    """A top-level window as the desktop shows it. Rectangles are (x, y, width, height) in the
    desktop's own units (X11: pixels; Wayland: the compositor's logical units); None where the
    desktop does not say."""
    title: str
    id: object = None            # the desktop's handle: an X window, a sway node, ...
    pid: int = None
    client: tuple = None         # the client area
    frame: tuple = None          # the window with its title bar and borders, as a user sees it
    transient_for: str = None    # the title of the window it is kept above and belongs to
    taskbar: bool = None         # has a taskbar entry of its own
    app: str = None              # the application id it is tied to (the desktop entry's)
    shown: bool = True           # on screen: not minimised, not hidden
    minimised: bool = False
    active: bool = False
    extra: dict = dataclasses.field(default_factory=dict)  # what only this desktop reports


def title_bar(window):
    """The band of the frame above the client area."""
    fx, fy, fw, _ = window.frame
    return fx, fy, fw, window.client[1] - fy


def contains(outer, inner):
    ox, oy, ow, oh = outer
    ix, iy, iw, ih = inner
    return ox <= ix and oy <= iy and ix + iw <= ox + ow and iy + ih <= oy + oh


def intersection(a, b):
    """The rectangle where a and b overlap, or None."""
    x, y = max(a[0], b[0]), max(a[1], b[1])
    right, bottom = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return (x, y, right - x, bottom - y) if right > x and bottom > y else None


class Desktop:
    """The protocol, and what every session shares. A session class sets name (its row in the
    quirks table), family ("x11" or "wayland") and needs ({program: Debian package}), and
    implements start, stop and the reading and acting below."""

    name = None
    family = None
    needs = {}

    def __init__(self, scale=1, timeout=20.0):
        self.scale = scale
        self.timeout = timeout
        self.env = None        # the environment of a program on this desktop
        self.home = None       # the session's folder: home, runtime directory, logs
        self.procs = []        # what start() spawned, ended in reverse order by stop()

    # ---- lifetime -------------------------------------------------------------------------------
    def __enter__(self):
        try:
            self.check_installed()
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    @classmethod
    def missing(cls):
        """'PROGRAM (package PACKAGE)' for each program the desktop needs that is not installed."""
        return ["%s (package %s)" % (program, package) for program, package in cls.needs.items()
                if not shutil.which(program)]

    def check_installed(self):
        missing = self.missing()
        if missing:
            raise DesktopMissing("the %s desktop needs %s: install it with scripts/install-deps.sh test"
                                 % (self.name, ", ".join(missing)))

    def make_home(self):
        self.home = tempfile.mkdtemp(prefix="pellisk-%s-" % self.name)
        os.chmod(self.home, 0o700)
        return self.home

    def spawn(self, argv, env, log=None, **kw):
        """Starts one of the desktop's own processes in a process group of its own, ended by stop()."""
        out = open(log, "w") if log else subprocess.DEVNULL
        try:
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                    start_new_session=True, **kw)
        finally:
            if log:
                out.close()
        self.procs.append(proc)
        return proc

    def stop(self):
        from .process import end_child
        for proc in reversed(self.procs):
            end_child(proc)
        self.procs = []
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None

    def quirk(self, name):
        """Why this desktop has the quirk NAME, or None."""
        return quirks.quirk(self.name, name)

    # ---- running programs -------------------------------------------------------------------------
    def client_env(self, **extra):
        env = dict(self.env)
        env.update(extra)
        return env

    def run(self, argv, check=True, timeout=None, env=None, **kw):
        result = subprocess.run(argv, env=env or self.env, capture_output=True, text=True,
                                timeout=timeout or self.timeout, **kw)
        if check and result.returncode != 0:
            raise DesktopError("%s exited with %d: %s" % (" ".join(argv), result.returncode, result.stderr.strip()))
        return result

    def popen(self, argv, env=None, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        return subprocess.Popen(argv, env=env or self.env, text=True, **kw)

    def program(self, argv, env=None, stdin=False, **kw):
        """A program on this desktop, its output read with deadlines (process.Run)."""
        return Run(argv, env or self.env, stdin=stdin, **kw)

    # ---- reading ------------------------------------------------------------------------------------
    def windows(self):
        """Every window the desktop shows, but its own, as Window records."""
        raise NotImplementedError

    def window(self, title):
        return next((w for w in self.windows() if w.title == title), None)

    def titles(self):
        return sorted(w.title for w in self.windows())

    def wait_for_windows(self, titles, timeout=None, exact=False):
        """{title: Window} once the desktop shows windows with all these titles (and, exact, no
        others)."""
        return self.wait_for_titles(titles, lambda: [(w.title, w) for w in self.windows()],
                                    lambda: "the desktop shows %s" % self.titles(), timeout, exact)

    def wait_for_titles(self, titles, listed, describe, timeout=None, exact=False):
        """{title: what listed() pairs with it} once listed() has all these titles (and, exact, no
        others); on a timeout, the error says describe()."""
        def found():
            pairs = listed()
            by_title = dict(pairs)
            if not all(t in by_title for t in titles) or (exact and len(pairs) != len(titles)):
                return None
            return {t: by_title[t] for t in titles}
        try:
            return wait_for(found, "windows " + ", ".join(titles), timeout or self.timeout)
        except DesktopError as e:
            raise DesktopError("%s; %s" % (e, describe())) from None

    def wait_until_gone(self, title, timeout=None):
        wait_for(lambda: self.window(title) is None, "%s to go" % title, timeout or self.timeout)

    def shown(self, window):
        """Whether the window is on screen; raises when the desktop knows it was destroyed."""
        now = self.window(window.title)
        return bool(now and now.shown)

    def stacking(self):
        """The titles of the windows from bottom to top."""
        raise NotImplementedError

    def focused(self):
        """The title of the window that has the keyboard focus, or None."""
        raise NotImplementedError

    def screenshot(self):
        """The whole screen, in its pixels: (width, height, rgb bytes)."""
        raise NotImplementedError

    def display_name(self):
        """What a program that lost this desktop names in its one line."""
        raise NotImplementedError

    # ---- acting as a user ----------------------------------------------------------------------------
    def close(self, title):
        """The title bar's close button."""
        raise NotImplementedError

    def minimise(self, title):
        """The title bar's minimise button."""
        raise NotImplementedError

    def activate(self, title):
        """A click on the window's taskbar entry: restores a minimised window and raises it."""
        raise NotImplementedError

    def move(self, title, x, y):
        """The window's frame moved to (x, y), as a drag of its title bar leaves it."""
        raise NotImplementedError

    def click(self, x, y):
        """A click of the first button at (x, y) of the screen."""
        raise NotImplementedError

    def drag(self, start, end):
        """The first button pressed at start, the pointer moved to end in steps, and released."""
        raise NotImplementedError

    def press(self, *keys):
        """Each key pressed and released, where the focus is (X keysym names: "Return", "a")."""
        raise NotImplementedError

    def hold_key(self, key, seconds):
        """The key held down for that long and let go, as a hand holds it."""
        raise NotImplementedError

    def kill(self):
        """The display server ends at once, as in a crash."""
        raise NotImplementedError

    # ---- what follows from the above, the same everywhere -------------------------------------------
    def click_until(self, x, y, took, what, timeout=None):
        """A click at (x, y) made again while took() stays false for a second, as a user whose click
        missed does: a compositor finds the window under the pointer in what it last drew, and drops a
        press that comes before it has drawn the window there."""
        def clicked():
            self.click(x, y)
            try:
                return wait_for(took, what, 1.0)
            except DesktopError:
                return False
        return wait_for(clicked, what, timeout or self.timeout)

    def drag_border(self, title, dx, dy=0):
        """The window's right border (dy 0) or bottom border (dx 0) dragged by (dx, dy)."""
        x, y, w, h = self.border_spot(title, "right" if dx else "bottom")
        self.drag((x, y), (x + dx, y + dy))

    def border_spot(self, title, edge):
        """A point a hand presses to resize the window by that edge: on the frame's outer pixels."""
        fx, fy, fw, fh = self.window(title).frame
        return (fx + fw - 1, fy + fh // 2, fw, fh) if edge == "right" else (fx + fw // 4, fy + fh - 1, fw, fh)

    def settle_for_picture(self):
        """Waits until what the desktop draws of new windows has come to rest."""
        time.sleep(0.5)
