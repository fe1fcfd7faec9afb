# SPDX-License-Identifier: MIT
"""What the robustness tests and the long-run scripts share: the programs under test, a program
run whose output is read with deadlines, and the checks that nothing is left behind.

The programs come from the environment (CTest and the scripts set it):
PELLISK, PELLISK_FAULT_PROBE (tests/robustness/fault_probe.cpp), PELLISK_X_CLIENT (x_client.cpp).
"""

import os
import queue
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from xsession import XSession, XSessionError  # noqa: E402,F401


def program(variable):
    path = os.environ.get(variable, "")
    if not path or not os.path.exists(path):
        raise RuntimeError("%s does not name a built program: %r" % (variable, path))
    return path


class Run:
    """A program started on a session's display. Its stdout lines and its stderr are collected by
    reader threads, so that every read has a deadline and a chatty program never blocks on a pipe."""

    def __init__(self, session, argv, env=None):
        self.argv = argv
        self.proc = session.popen(argv, stdin=subprocess.DEVNULL, env=env or session.env)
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
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()


def parse_state(text):
    """'modal=0 fsModal=0 ...' as the fault probe writes it, as a dict."""
    return dict(item.split("=", 1) for item in text.split())


def processes_on_display(session):
    """Live processes started on the session's display other than its window manager: a finished
    program must leave none. Found by their environment, so other users' programs do not count."""
    wanted = b"DISPLAY=" + session.display.encode()
    skip = {os.getpid()}
    if session.window_manager is not None:
        skip.add(session.window_manager.pid)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in skip:
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as environ:
                variables = environ.read().split(b"\0")
            with open("/proc/%s/comm" % entry) as comm:
                name = comm.read().strip()
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if wanted in variables:
            found.append("%s (%s)" % (entry, name))
    return found


def wait_until_no_windows(session, timeout=3.0):
    """Waits until the window manager lists no window; returns what it still lists after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        listed = session.managed_windows()
        if not listed or time.monotonic() >= deadline:
            return listed
        time.sleep(0.02)


def close_by_window_manager(session, wid):
    """Asks the window manager to close the window, as the title bar's close button does."""
    session.run(["wmctrl", "-i", "-c", hex(wid)])


def find_windows_without_wm(session, titles, timeout=10.0):
    """{title: id} of top-level windows with exactly these names, found in the window tree (no
    window manager keeps a list)."""
    def found():
        ids = {}
        for title in titles:
            result = session.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], check=False)
            hits = [int(line) for line in result.stdout.split()]
            if len(hits) != 1:
                return None
            ids[title] = hits[0]
        return ids
    return session.wait_for(found, "windows " + ", ".join(titles), timeout)
