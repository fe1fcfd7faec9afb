#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A private X desktop for tests: Xvfb on a free display, optionally with openbox.

As a module: `with XSession(dpi=144) as x: x.run(["xprop", ...])`.
As a command: `xsession.py [--dpi N] [--xft-dpi N] [--no-wm] -- PROGRAM ARGS...` runs the
program with DISPLAY set and exits with its exit code.

Every wait has a deadline and teardown kills what it started by process id, so a broken server
or window manager fails the test instead of hanging it.
"""

import argparse
import os
import select
import signal
import subprocess
import sys
import time


class XSessionError(RuntimeError):
    pass


def _kill(proc, grace=2.0):
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.terminate()
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=grace)


class XSession:
    def __init__(self, dpi=None, xft_dpi=None, wm=True, screen="1280x1024x24", timeout=20.0):
        self.dpi = dpi
        self.xft_dpi = xft_dpi
        self.wm = wm
        self.screen = screen
        self.timeout = timeout
        self.server = None
        self.window_manager = None
        self.display = None
        self.env = None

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
            self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL, start_new_session=True)
            self._wait_for_window_manager()

    def stop(self):
        _kill(self.window_manager)
        self.window_manager = None
        _kill(self.server)
        if self.server is not None and self.server.stderr:
            self.server.stderr.close()
        self.server = None

    def kill_server(self):
        """Ends the X server at once, as a crash would."""
        if self.server is not None and self.server.poll() is None:
            self.server.send_signal(signal.SIGKILL)
            self.server.wait(timeout=5)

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

    def _wait_for_window_manager(self):
        # openbox names itself on the root window before it has published its client list; a
        # window mapped in between is still managed, but wmctrl cannot read the list yet.
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if self.window_manager.poll() is not None:
                raise XSessionError("openbox exited with %d at start" % self.window_manager.returncode)
            if self.run(["wmctrl", "-l"], check=False).returncode == 0:
                return
            time.sleep(0.05)
        raise XSessionError("openbox did not take over the display within %.0f s" % self.timeout)

    # ---- helpers for tests ------------------------------------------------------------------------
    def run(self, cmd, check=True, timeout=None, **kw):
        result = subprocess.run(cmd, env=self.env, capture_output=True, text=True,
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
        self.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                  "Xft.dpi:\t%d\n" % dpi])

    def managed_windows(self):
        """(id, title) of each window the window manager lists, as a taskbar would see them."""
        # wmctrl fails when a listed window vanishes while it reads it: ask again.
        for attempt in range(20):
            result = self.run(["wmctrl", "-l"], check=False)
            if result.returncode == 0:
                break
            time.sleep(0.05)
        else:
            raise XSessionError("wmctrl -l kept failing: " + result.stderr.strip())
        out = result.stdout
        windows = []
        for line in out.splitlines():
            parts = line.split(None, 3)
            if len(parts) >= 3:
                windows.append((int(parts[0], 16), parts[3] if len(parts) > 3 else ""))
        return windows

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
        return self.wait_for(found, "windows " + ", ".join(titles), timeout)

    def xprop(self, wid, *props):
        return self.run(["xprop", "-id", str(wid)] + list(props)).stdout

    def client_size(self, wid):
        out = self.run(["xwininfo", "-id", str(wid)]).stdout
        width = height = None
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("Width:"):
                width = int(line.split()[1])
            elif line.startswith("Height:"):
                height = int(line.split()[1])
        return width, height

    def map_state(self, wid):
        for line in self.run(["xwininfo", "-id", str(wid)]).stdout.splitlines():
            line = line.strip()
            if line.startswith("Map State:"):
                return line.split(":", 1)[1].strip()
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dpi", type=int)
    parser.add_argument("--xft-dpi", type=int)
    parser.add_argument("--no-wm", action="store_true")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds the program may run")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")
    with XSession(dpi=args.dpi, xft_dpi=args.xft_dpi, wm=not args.no_wm) as session:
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
