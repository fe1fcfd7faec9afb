#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A private X desktop for tests: Xvfb on a free display, with one of five window managers or GNOME
Shell (or none).

As a module: `with XSession(dpi=144, wm="fluxbox") as x: x.run(["xprop", ...])`, and
`Run(x, [program])` for a program on it whose output is read with deadlines.
As a command: `xsession.py [--dpi N] [--xft-dpi N] [--wm NAME | --no-wm] -- PROGRAM ARGS...` runs
the program with DISPLAY set and exits with its exit code.

Every wait has a deadline and teardown kills what it started by process id (a window manager's
helpers by its process group, which the session made for it), so a broken server or window
manager fails the test instead of hanging it.
"""

import argparse
import os
import queue
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kwin  # noqa: E402

# kwin is KDE's KWin (kwin_x11), with a session bus of its own and its scripts (kwin.py).
WINDOW_MANAGERS = ("openbox", "xfwm4", "fluxbox", "icewm", "kwin", "gnome-shell")

# What each window manager does differently from the others in ways the tests must know of, and
# why. Tests ask session.quirk(NAME), so that every such difference is written down here once and
# the same test list runs everywhere. A quirk is the window manager's own behaviour (measured on
# Debian 12's packages); what the program does wrong is never a quirk.
QUIRKS = {
    "openbox": {
        "lists-destroyed-windows": "openbox has been seen to keep a destroyed window in _NET_CLIENT_LIST for "
                                   "as long as it was watched (15 s), twice in all: in one CI run, and in about "
                                   "20,000 starts on a loaded machine of a program whose windows were asked "
                                   "to close as they were made. wmctrl -l then fails with BadWindow",
    },
    "xfwm4": {
        "no-empty-client-list": "xfwm4 deletes _NET_CLIENT_LIST from the root window while it manages no "
                                "window, where the others keep an empty list: wmctrl -l then fails",
        "needs-session-bus": "xfwm4 reads its settings through xfconf, which it reaches over a D-Bus "
                             "session bus; without one it exits at start (\"Missing data from default files\")",
    },
    "gnome-shell": {
        "server-dpi-reset": "GNOME Shell applies its monitor configuration through RandR, and the X server "
                            "then reports 96 DPI whatever Xvfb's -dpi said; a GNOME user's DPI reaches "
                            "programs as Xft.dpi (with the scaling factor) instead",
    },
    "fluxbox": {
        "sets-wallpaper": "fluxbox runs `fbsetbg -z` at every start to restore the last wallpaper, even "
                          "with `background: none`; where no wallpaper setter is installed that pops up an "
                          "xmessage window. The session's style overlay says `background: unset`, which "
                          "keeps fluxbox from running fbsetbg at all (fluxbox-style(5))",
    },
}

# The Name each window manager gives wmctrl -m, to be sure the one asked for is the one running.
_WM_NAMES = {"openbox": "Openbox", "xfwm4": "Xfwm4", "fluxbox": "Fluxbox", "icewm": "IceWM", "kwin": "KWin",
             "gnome-shell": "GNOME Shell"}


# The title of the window that shows the window manager is handling windows before a test starts.
_PROBE = "pellisk-session-probe"


class XSessionError(RuntimeError):
    pass


def _kill(proc, grace=2.0, group=False):
    """Ends a process we started; with group, its process group too (it was made its leader)."""
    if proc is None:
        return
    def signal_it(sig):
        try:
            if group:
                os.killpg(proc.pid, sig)
            elif proc.poll() is None:
                proc.send_signal(sig)
        except ProcessLookupError:
            pass
    if proc.poll() is None or group:
        signal_it(signal.SIGTERM)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
        signal_it(signal.SIGKILL)
    proc.wait(timeout=grace)


def prepare_home(wm, home):
    """Writes what the window manager reads from its home before it starts, so that it behaves the
    same on a new machine as on a used one (QUIRKS)."""
    if wm == "fluxbox":
        # See QUIRKS["fluxbox"]["sets-wallpaper"].
        config = os.path.join(home, ".fluxbox")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "overlay"), "w") as overlay:
            overlay.write("background: unset\n")
        with open(os.path.join(config, "init"), "w") as init:
            init.write("session.configVersion: 13\nsession.styleOverlay: %s\n" % os.path.join(config, "overlay"))


def _wm_command(wm, home):
    """The command line and extra environment that start a window manager on a bare X server."""
    prepare_home(wm, home)
    if wm == "openbox":
        return ["openbox", "--sm-disable"], {}
    if wm == "xfwm4":
        # See QUIRKS["xfwm4"]["needs-session-bus"]; NO_AT_BRIDGE keeps the accessibility bus, which
        # adds seconds to its start, from being activated.
        return (["dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"],
                {"NO_AT_BRIDGE": "1"})
    if wm == "fluxbox":
        return ["fluxbox"], {}
    if wm == "icewm":
        return ["icewm"], {}
    if wm == "kwin":
        # No compositing: llvmpipe's drawing of every frame would cost the loaded machine CPU for
        # nothing the tests read. The session bus is the session's (XSession.bus_pid).
        return ["kwin_x11", "--replace", "--no-kactivities"], dict(kwin.KWIN_ENV, KWIN_COMPOSE="N")
    raise ValueError("unknown window manager %r (one of %s)" % (wm, ", ".join(WINDOW_MANAGERS)))


class XSession:
    def __init__(self, dpi=None, xft_dpi=None, wm="openbox", screen="1280x1024x24", timeout=20.0):
        # wm: a name from WINDOW_MANAGERS; None or False for none; True for openbox.
        self.dpi = dpi
        self.xft_dpi = xft_dpi
        self.wm = "openbox" if wm is True else (wm or None)
        if self.wm is not None and self.wm not in WINDOW_MANAGERS:
            raise ValueError("unknown window manager %r (one of %s)" % (self.wm, ", ".join(WINDOW_MANAGERS)))
        self.screen = screen
        self.timeout = timeout
        self.server = None
        self.window_manager = None
        self.shell = None  # GNOME Shell's session (tests/gnome/shell.py), which owns its process
        self.home = None
        self.display = None
        self.env = None
        self.bus_pid = None   # a session bus of the window manager's (kwin)
        self.scripts = None   # KWin's scripts (kwin)

    # ---- lifetime -------------------------------------------------------------------------------
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        read_fd, write_fd = os.pipe()
        # -noreset: otherwise the server resets whenever its last client leaves, which both slows
        # the next client down and has been seen to lose the window manager.
        cmd = ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp", "-screen", "0", self.screen]
        if self.dpi:
            cmd += ["-dpi", str(self.dpi)]
        if self.wm == "gnome-shell":
            cmd += ["+extension", "GLX"]  # mutter composites with OpenGL
        try:
            self.server = subprocess.Popen(cmd, pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           start_new_session=True)
        finally:
            os.close(write_fd)
        try:
            number = self._read_display_number(read_fd)
        finally:
            os.close(read_fd)
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display)
        if self.xft_dpi:
            self.set_xft_dpi(self.xft_dpi)
        if self.wm:
            self._start_window_manager()

    def stop(self):
        # The window manager's helpers (a session bus, say) share its process group.
        if self.shell is not None:
            self.shell.stop()
            self.shell = None
        else:
            _kill(self.window_manager, group=True)
        self.window_manager = None
        kwin.end_process(self.bus_pid)
        self.bus_pid = None
        _kill(self.server)
        if self.server is not None and self.server.stderr:
            self.server.stderr.close()
        self.server = None
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None

    def kill_server(self):
        """Ends the X server at once, as a crash would."""
        if self.server is not None and self.server.poll() is None:
            self.server.send_signal(signal.SIGKILL)
            self.server.wait(timeout=5)

    def quirk(self, name):
        """Why this session's window manager has the quirk NAME, or None when it has not."""
        return QUIRKS.get(self.wm, {}).get(name)

    def _read_display_number(self, fd):
        deadline = time.monotonic() + self.timeout
        data = b""
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self.server.poll() is not None:
                err = self.server.stderr.read().decode(errors="replace") if self.server.poll() is not None else ""
                raise XSessionError("Xvfb did not report a display within %.0f s %s" % (self.timeout, err.strip()))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    raise XSessionError("Xvfb closed its display pipe without naming a display")
                data += chunk
        return data.decode().strip()

    def _start_window_manager(self):
        # A home of its own: xfwm4 and fluxbox write their settings there, and none reads the user's.
        if self.wm == "gnome-shell":
            self._start_gnome_shell()
            return
        self.home = tempfile.mkdtemp(prefix="pellisk-%s-" % self.wm)
        cmd, extra = _wm_command(self.wm, self.home)
        env = dict(self.env, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"), **extra)
        log = subprocess.DEVNULL
        if self.wm == "kwin":
            # KWin's stderr is where its scripts answer (kwin.Scripts).
            bus, self.bus_pid = kwin.start_bus(self.home)
            env.update(DBUS_SESSION_BUS_ADDRESS=bus, XDG_RUNTIME_DIR=self.home)
            log = open(os.path.join(self.home, "kwin.log"), "w")
            self.scripts = kwin.Scripts(env, log.name, self.home)
        try:
            self.window_manager = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                                   start_new_session=True)
        finally:
            if log is not subprocess.DEVNULL:
                log.close()
        self._wait_for_window_manager()
        if self.scripts:
            self.wait_for(self.scripts.ready, "KWin's scripting on its bus")

    def _start_gnome_shell(self):
        # Its home, buses and processes are the shell session's own; it has started when it answers
        # on its bus.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gnome"))
        from shell import GnomeShell
        self.shell = GnomeShell(wayland=False, x_env=self.env, timeout=max(self.timeout, 60.0))
        self.shell.start()
        self.window_manager = self.shell.proc
        self._wait_for_window_manager()

    def _wait_for_window_manager(self):
        # A window manager names itself on the root window before it has published its client list;
        # a window mapped in between is still managed, but wmctrl cannot read the list yet.
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if self.window_manager.poll() is not None:
                raise XSessionError("%s exited with %d at start" % (self.wm, self.window_manager.returncode))
            about = self.run(["wmctrl", "-m"], check=False)
            if about.returncode == 0 and (self.quirk("no-empty-client-list") or
                                          self.run(["wmctrl", "-l"], check=False).returncode == 0):
                if ("Name: " + _WM_NAMES[self.wm]) not in about.stdout:
                    raise XSessionError("asked for %s, but the display is managed by: %s" % (self.wm, about.stdout.strip()))
                self._wait_until_window_manager_manages(deadline)
                return
            time.sleep(0.05)
        raise XSessionError("%s did not take over the display within %.0f s" % (self.wm, self.timeout))

    def _wait_until_window_manager_manages(self, deadline):
        # Named and listing is not yet managing: openbox has published both and still lost a
        # window mapped just then, which stayed unmapped for good (1 start in 40, the raw xcb
        # program's as well as ours). A user's desktop is long past that point when a program
        # starts, so the session waits until a window of another client has come and gone.
        probe = self.popen(["xmessage", "-name", _PROBE, "-title", _PROBE, _PROBE], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        try:
            while _PROBE not in self.managed_titles():
                if time.monotonic() > deadline:
                    raise XSessionError("%s did not manage a window within %.0f s" % (self.wm, self.timeout))
                time.sleep(0.03)
        finally:
            _kill(probe)
        while _PROBE in self.managed_titles():
            if time.monotonic() > deadline:
                raise XSessionError("%s kept a window that was gone for %.0f s" % (self.wm, self.timeout))
            time.sleep(0.03)

    # ---- helpers for tests ------------------------------------------------------------------------
    def run(self, cmd, check=True, timeout=None, **kw):
        result = subprocess.run(cmd, env=kw.pop("env", self.env), capture_output=True, text=True,
                                timeout=timeout or self.timeout, **kw)
        if check and result.returncode != 0:
            raise XSessionError("%s exited with %d: %s" % (" ".join(cmd), result.returncode, result.stderr.strip()))
        return result

    def popen(self, cmd, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        return subprocess.Popen(cmd, env=kw.pop("env", self.env), text=True, **kw)

    def set_xft_dpi(self, dpi):
        """Sets Xft.dpi in the root window's resources, as a desktop's settings daemon does."""
        self.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                  "Xft.dpi:\t%s\n" % dpi])

    def managed_windows(self):
        """(id, title) of each window the window manager lists, as a taskbar would see them."""
        # wmctrl fails when a listed window vanishes while it reads it: ask again until the window
        # manager has taken the window off its list, which on a loaded machine can take a while.
        deadline = time.monotonic() + 5.0
        while True:
            result = self.run(["wmctrl", "-l"], check=False)
            if result.returncode == 0:
                break
            if self.quirk("no-empty-client-list") and "not found" in self.run(
                    ["xprop", "-root", "_NET_CLIENT_LIST"], check=False).stdout:
                return []
            if self.quirk("lists-destroyed-windows"):
                return self._listed_windows_that_exist()
            if time.monotonic() > deadline:
                raise XSessionError("wmctrl -l kept failing for 5 s: " + result.stderr.strip())
            time.sleep(0.05)
        out = result.stdout
        windows = []
        for line in out.splitlines():
            parts = line.split(None, 3)
            if len(parts) >= 3:
                windows.append((int(parts[0], 16), parts[3] if len(parts) > 3 else ""))
        return windows

    def _listed_windows_that_exist(self):
        """(id, title) of each window in _NET_CLIENT_LIST that the server still has, titled as wmctrl
        titles them: a taskbar skips a listed window it cannot read (QUIRKS "lists-destroyed-windows")."""
        windows = []
        for wid in self.cardinals("root", "_NET_CLIENT_LIST"):
            names = self.run(["xprop", "-id", hex(wid), "-notype", "_NET_WM_NAME", "WM_NAME"], check=False)
            if names.returncode != 0:
                continue  # destroyed: BadWindow
            titles = dict(re.findall(r'^(_NET_WM_NAME|WM_NAME) = "(.*)"$', names.stdout, re.MULTILINE))
            title = titles.get("_NET_WM_NAME", titles.get("WM_NAME", ""))
            windows.append((wid, title.replace('\\"', '"').replace("\\\\", "\\")))
        return windows

    def managed_titles(self):
        return sorted(title for _, title in self.managed_windows())

    def wait_for(self, condition, what, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise XSessionError("timed out waiting for " + what)
            time.sleep(0.03)

    def wait_for_windows(self, titles, timeout=None, exact=False):
        """Waits until the window manager lists windows with these titles; returns {title: id}."""
        def found():
            listed = self.managed_windows()
            by_title = {title: wid for wid, title in listed}
            if not all(t in by_title for t in titles):
                return None
            if exact and len(listed) != len(titles):
                return None
            return {t: by_title[t] for t in titles}
        try:
            return self.wait_for(found, "windows " + ", ".join(titles), timeout)
        except XSessionError as e:
            raise XSessionError("%s; %s" % (e, self.describe_windows(titles))) from None

    def describe_windows(self, titles):
        """What a timeout report needs: what the window manager lists, and where the windows with
        these titles are in the tree and whether they are mapped."""
        listed = self.run(["wmctrl", "-l"], check=False).stdout.strip().replace("\n", " | ")
        tree = self.run(["xwininfo", "-root", "-tree"], check=False).stdout
        found = []
        for title in titles:
            ids = self.run(["xdotool", "search", "--name", "^%s$" % title], check=False).stdout.split()
            for wid in ids:
                state = self.run(["xwininfo", "-id", wid], check=False).stdout
                mapped = next((l.split(":", 1)[1].strip() for l in state.splitlines() if "Map State" in l), "?")
                found.append("%s %s %s" % (title, hex(int(wid)), mapped))
        return "window manager lists [%s]; in the tree: %s (%d windows)" % (
            listed, "; ".join(found) or "none of them", tree.count("\n"))

    def wait_for_visible_windows(self, titles, timeout=None):
        """{title: id} of mapped windows with exactly these names, found in the window tree: for a
        display without a window manager, which keeps no list."""
        def found():
            ids = {}
            for title in titles:
                result = self.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], check=False)
                hits = [int(line) for line in result.stdout.split()]
                if len(hits) != 1:
                    return None
                ids[title] = hits[0]
            return ids
        return self.wait_for(found, "windows " + ", ".join(titles), timeout)

    def click_until(self, x, y, took, what, timeout=None):
        """A click of the first button at (x, y) on the root, made again while took() stays false
        for a second, as a user whose click missed does: GNOME Shell finds the window under the
        pointer in what it last drew, and drops a press that comes before it has drawn the window
        there (while it draws a new window in, say)."""
        def clicked():
            self.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
            try:
                return self.wait_for(took, what, 1.0)
            except XSessionError:
                return False
        return self.wait_for(clicked, what, timeout)

    def xprop(self, wid, *props):
        return self.run(["xprop", "-id", str(wid)] + list(props)).stdout

    def cardinals(self, wid, prop):
        """A CARDINAL or WINDOW list property as integers; [] when the window has none."""
        target = ["-root"] if wid == "root" else ["-id", str(wid)]
        out = self.run(["xprop"] + target + [prop], check=False).stdout
        if "=" not in out and "#" not in out:
            return []
        values = out.split("#", 1)[1] if "#" in out else out.split("=", 1)[1]
        return [int(v.strip(), 0) for v in values.split(",") if v.strip()]

    def _xwininfo(self, wid):
        # xwininfo walks up from the window to the window manager's frame; a frame destroyed on
        # the way (the window was withdrawn just then) fails it with BadWindow or, when the frame
        # goes between two of its requests, BadDrawable on the frame: ask again. The window itself
        # gone fails every time.
        for _ in range(5):
            result = self.run(["xwininfo", "-id", str(wid)], check=False)
            on_frame = ("Bad Window" in result.stderr or "Bad Drawable" in result.stderr) and \
                ("0x%x" % wid) not in result.stderr
            if result.returncode == 0 or not on_frame:
                break
        if result.returncode != 0:
            raise XSessionError("xwininfo -id %s exited with %d: %s" % (wid, result.returncode, result.stderr.strip()))
        info = {}
        for line in result.stdout.splitlines():
            key, sep, value = line.strip().partition(":")
            if sep:
                info[key.strip()] = value.strip()
        return info

    def client_size(self, wid):
        info = self._xwininfo(wid)
        return int(info["Width"]), int(info["Height"])

    def client_rect(self, wid):
        """(x, y, width, height) of the window's client area, in root coordinates."""
        info = self._xwininfo(wid)
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def frame_extents(self, wid):
        """(left, right, top, bottom) that the window manager's frame adds around the window."""
        extents = self.cardinals(wid, "_NET_FRAME_EXTENTS")
        if len(extents) != 4:
            raise XSessionError("%s sets no _NET_FRAME_EXTENTS on window 0x%x" % (self.wm, wid))
        return tuple(extents)

    def frame_rect(self, wid):
        """(x, y, width, height) of the window with its frame, title bar included, as a user sees it."""
        x, y, width, height = self.client_rect(wid)
        left, right, top, bottom = self.frame_extents(wid)
        return x - left, y - top, width + left + right, height + top + bottom

    def stacking(self):
        """The managed windows from bottom to top."""
        return self.cardinals("root", "_NET_CLIENT_LIST_STACKING")

    def active_window(self):
        active = self.cardinals("root", "_NET_ACTIVE_WINDOW")
        return active[0] if active else 0

    def focus_window(self):
        """The top-level client window that has the keyboard focus (where a key press goes), or 0."""
        result = self.run(["xdotool", "getwindowfocus"], check=False)
        return int(result.stdout.strip()) if result.returncode == 0 and result.stdout.strip() else 0

    def map_state(self, wid):
        return self._xwininfo(wid).get("Map State")

    def title_of(self, wid):
        """How a user would name a window: its title on the window manager's list, else its id."""
        if not wid:
            return "no window"
        titles = dict(self.managed_windows())
        return repr(titles[wid]) if wid in titles else "window 0x%x" % wid

    def answer_box_with_return(self, box, timeout=5.0):
        """Presses Return as a user does once a message box is up: the key goes wherever the
        desktop's focus is, nothing makes the box active first. Raises when the box does not get
        the focus or does not close, saying what the user sees."""
        self.wait_for(lambda: self.map_state(box) == "IsViewable", "the box to be on screen", timeout)
        deadline = time.monotonic() + timeout
        focus = self.focus_window()
        while focus != box and time.monotonic() < deadline:
            time.sleep(0.03)
            focus = self.focus_window()
        if focus != box:
            raise XSessionError("the message box is up but the keyboard focus stayed on %s for %.0f s: the "
                                "user's Return goes there and the box stays up" % (self.title_of(focus), timeout))
        self.run(["xdotool", "key", "Return"])
        try:
            self.wait_for(lambda: box not in [wid for wid, _ in self.managed_windows()], "the box to close", timeout)
        except XSessionError:
            raise XSessionError("the message box had the focus, but Return did not close it within %.0f s" % timeout)


class Run:
    """A program started on a session's display. Its stdout lines and its stderr are collected by
    reader threads, so that every read has a deadline and a chatty program never blocks on a pipe."""

    def __init__(self, session, argv, env=None, stdin=False):
        self.argv = argv
        self.proc = session.popen(argv, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL, env=env or session.env)
        self.lines = queue.Queue()
        self.err = []
        self._readers = [threading.Thread(target=self._read_out, daemon=True),
                         threading.Thread(target=self._read_err, daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read_out(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _read_err(self):
        for line in self.proc.stderr:
            self.err.append(line.rstrip("\n"))

    @property
    def pid(self):
        return self.proc.pid

    def line(self, timeout=10.0):
        """The next line on stdout; raises when none comes in time or the program ended."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("%s wrote no line within %.0f s" % (os.path.basename(self.argv[0]), timeout))
        if line is None:
            self.lines.put(None)
            raise AssertionError("%s ended (%s) before writing the line expected; stderr: %s"
                                 % (os.path.basename(self.argv[0]), self.proc.poll(), self.stderr_text()))
        return line

    def line_starting(self, prefix, timeout=10.0):
        """Skips lines until one starts with prefix; returns the rest of it."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.line(max(0.01, deadline - time.monotonic()))
            if line.startswith(prefix):
                return line[len(prefix):]

    def send(self, line):
        """Writes a line to the program's stdin (started with stdin=True)."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait(self, timeout):
        """The exit code, or None when the program is still running after timeout seconds."""
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        for reader in self._readers:
            reader.join(timeout=2)
        return code

    def running(self):
        return self.proc.poll() is None

    def stderr_text(self):
        return "\n".join(self.err)

    def stderr_lines(self):
        return [line for line in self.err if line.strip()]

    def end(self):
        """Kills the program if it still runs; for cleanups."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=5)
        for reader in self._readers:
            reader.join(timeout=2)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream:
                try:
                    stream.close()
                except BrokenPipeError:
                    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dpi", type=int)
    parser.add_argument("--xft-dpi", type=int)
    parser.add_argument("--wm", choices=WINDOW_MANAGERS, default="openbox")
    parser.add_argument("--no-wm", action="store_true")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds the program may run")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")
    with XSession(dpi=args.dpi, xft_dpi=args.xft_dpi, wm=None if args.no_wm else args.wm) as session:
        proc = subprocess.Popen(command, env=session.env)
        try:
            return proc.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            print("xsession: %s did not finish within %.0f s" % (command[0], args.timeout), file=sys.stderr)
            return 124


if __name__ == "__main__":
    sys.exit(main())
