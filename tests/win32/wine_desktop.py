# SPDX-License-Identifier: MIT
"""A private X desktop (Xvfb with a window manager, openbox unless told another) for running
Windows programs under Wine, and what a taskbar or pager reads of its windows (wmctrl, xprop,
xwininfo).

Every wait has a deadline, and leaving the context ends Wine's server for the prefix, the window
manager and the X server, so a failing test never leaves a hung process behind.
"""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from test_message_box import read_xwd  # noqa: E402
from xsession import prepare_home  # noqa: E402

WAIT = 60.0  # seconds; Wine's first start in a prefix is slow under emulation

# How each window manager starts on a bare X server. Each gets a HOME of its own to write its
# settings to; xfwm4 reads its settings through a session bus, which it gets too.
WINDOW_MANAGERS = {
    "openbox": ["openbox"],
    "xfwm4": ["xfwm4", "--compositor=off", "--sm-client-disable"],
    "fluxbox": ["fluxbox"],
    "icewm": ["icewm"],
}


class Desktop:
    def __init__(self, prefix, window_manager="openbox"):
        """window_manager: a name from WINDOW_MANAGERS, or None for a desktop without one."""
        if window_manager and window_manager not in WINDOW_MANAGERS:
            raise ValueError(f"unknown window manager {window_manager!r}; known: {', '.join(WINDOW_MANAGERS)}")
        self.prefix = prefix
        self.window_manager = window_manager
        self.processes = []
        self.home = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start_telling(self, args, what):
        """Starts a server that writes one line (what) to the file descriptor named where args
        has {fd}, and ends with the desktop; returns that line."""
        read_end, write_end = os.pipe()
        try:
            self.processes.append(subprocess.Popen([arg.format(fd=write_end) for arg in args], pass_fds=(write_end,),
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        finally:
            os.close(write_end)
        try:
            line = b""
            deadline = time.monotonic() + WAIT
            while not line.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(deadline - time.monotonic(), 0))
                chunk = os.read(read_end, 4096) if ready else b""
                if not chunk:
                    raise RuntimeError(f"{args[0]} gave no {what}")
                line += chunk
            return line.decode().strip()
        finally:
            os.close(read_end)

    def _start(self):
        number = self._start_telling(
            ["Xvfb", "-displayfd", "{fd}", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
            "display number")
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": ":" + number,
            "WINEPREFIX": self.prefix,
            "WINEARCH": "win32",
            "WINEDEBUG": "-all",
            # No menu entries in the user's desktop, no installers for .NET or HTML support.
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
        })
        if self.window_manager:
            self._start_window_manager()

    def _start_window_manager(self):
        self.home = tempfile.mkdtemp(prefix="pellisk-wm-")
        prepare_home(self.window_manager, self.home)
        # No accessibility bus: GTK would start one that outlives the window manager.
        env = dict(self.env, HOME=self.home, NO_AT_BRIDGE="1")
        if self.window_manager == "xfwm4":
            env["DBUS_SESSION_BUS_ADDRESS"] = self._start_session_bus()
        self.processes.append(subprocess.Popen(WINDOW_MANAGERS[self.window_manager], env=env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.wait_for(lambda: self.run(["wmctrl", "-m"], check=False).returncode == 0,
                      f"{self.window_manager} to manage")

    def _start_session_bus(self):
        """A private D-Bus session bus, ended with the desktop; returns its address."""
        return self._start_telling(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"],
                                   "address")

    def __exit__(self, *exc):
        if hasattr(self, "env"):
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=WAIT, check=False)
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)
        return False

    # ---- running things ----------------------------------------------------------------------
    def run(self, args, check=True, timeout=WAIT):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout, check=check)

    def wine(self, *args):
        """Starts `wine args...`; the caller waits for it with finish()."""
        process = subprocess.Popen(["wine", *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True)
        self.processes.append(process)
        return process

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

    # ---- what the desktop shows ---------------------------------------------------------------
    def windows(self):
        """{title: window id} of the managed windows, as a taskbar or pager lists them."""
        listed = {}
        for line in self.run(["wmctrl", "-l"], check=False).stdout.splitlines():
            fields = line.split(None, 3)
            listed[fields[3] if len(fields) > 3 else ""] = int(fields[0], 16)
        return listed

    def wait_for_windows(self, *titles, timeout=WAIT):
        """Waits until windows with these titles are managed; returns {title: id}."""
        def present():
            listed = self.windows()
            return {t: listed[t] for t in titles} if all(t in listed for t in titles) else None
        return self.wait_for(present, "windows " + ", ".join(titles), timeout)

    def property(self, window, name):
        return self.run(["xprop", "-id", hex(window), name]).stdout.strip()

    def net_wm_state(self, window):
        text = self.property(window, "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_\w+", text))

    def transient_for(self, window):
        match = re.search(r"window id # (0x[0-9a-f]+)", self.property(window, "WM_TRANSIENT_FOR"))
        return int(match.group(1), 16) if match else None

    def geometry(self, window):
        """(width, height, map state) of the X window; under Wine it is the client area."""
        info = self.run(["xwininfo", "-id", hex(window)]).stdout
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        state = re.search(r"Map State: (\w+)", info).group(1)
        return width, height, state

    def frame(self, window):
        """(left, top, right, bottom) on the screen of the window with the frame its manager draws."""
        info = self.run(["xwininfo", "-id", hex(window)]).stdout
        left, top, width, height = (int(re.search(field + r": +(-?\d+)", info).group(1)) for field in
                                    ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        # _NET_FRAME_EXTENTS: left, right, top, bottom; a window manager that draws no frame sets none.
        extents = [int(n) for n in re.findall(r"\d+", self.property(window, "_NET_FRAME_EXTENTS").partition("=")[2])]
        frame_left, frame_right, frame_top, frame_bottom = extents if len(extents) == 4 else (0, 0, 0, 0)
        return left - frame_left, top - frame_top, left + width + frame_right, top + height + frame_bottom

    def pixel(self, window, x, y):
        """(r, g, b) at (x, y) of the X window (under Wine, of the client area), as a screenshot has it."""
        shot = subprocess.run(["xwd", "-id", str(window), "-silent"], env=self.env, capture_output=True,
                              timeout=WAIT, check=True).stdout
        return read_xwd(shot)[2](x, y)

    def close(self, window):
        """What the title bar's close button does: WM_DELETE_WINDOW through the window manager."""
        self.run(["wmctrl", "-i", "-c", hex(window)])

    def activate(self, window):
        """Restores and raises a window, as clicking it in a taskbar does."""
        self.run(["wmctrl", "-i", "-a", hex(window)])
