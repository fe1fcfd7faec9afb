# SPDX-License-Identifier: MIT
"""What every desktop session needs of processes: one way to end what it started, one wait with a
deadline, one private D-Bus bus, and a program whose output is read with deadlines."""

import os
import queue
import signal
import subprocess
import threading
import time


class DesktopError(RuntimeError):
    """A desktop did not do what a test waited for, or could not be started."""


def wait_for(condition, what, timeout=10.0, interval=0.03):
    """condition()'s first true value; raises DesktopError naming what was awaited after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise DesktopError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def alive(pid):
    """Whether pid runs: a zombie nobody has reaped yet has ended (a daemon that forked away is
    reaped by init, which may take its time)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def end(pid, grace=3.0, group=True):
    """Ends what a session started: SIGTERM to pid alone, so that it can end what it started itself
    (a shell its Xwayland, which leaves lock files behind when killed first); once it has ended, or
    after grace seconds, SIGKILL to it and, with group, to the process group it leads."""
    if not pid:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + grace
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.01)
    for kill in ((lambda: os.killpg(pid, signal.SIGKILL)) if group else None, lambda: os.kill(pid, signal.SIGKILL)):
        if kill:
            try:
                kill()
            except (ProcessLookupError, PermissionError):
                pass


def end_child(proc, grace=3.0, group=True):
    """end() for a child of ours, which is then reaped."""
    if proc is None:
        return
    end(proc.pid, grace, group)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass


# A session bus with no services to start: KWin asks for a few (kglobalaccel, say) that a test
# desktop has not, and a bus that tries to start each waited 20 s at KWin's start (measured).
_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_bus(folder, name="bus"):
    """A private bus whose socket is folder/name; returns (address, pid). dbus-run-session would
    leave its daemon behind when only it is ended: this one forks away and is ended by pid."""
    config = os.path.join(folder, name + ".conf")
    socket = os.path.join(folder, name)
    with open(config, "w") as f:
        f.write(_BUS_CONFIG % socket)
    result = subprocess.run(["dbus-daemon", "--config-file=" + config, "--fork", "--print-pid"],
                            capture_output=True, text=True, timeout=10)
    if result.returncode != 0:
        raise DesktopError("dbus-daemon did not start: " + result.stderr.strip())
    return "unix:path=" + socket, int(result.stdout.split()[0])


class Run:
    """A program started on a desktop. Its stdout lines and its stderr are collected by reader
    threads, so that every read has a deadline and a chatty program never blocks on a pipe."""

    def __init__(self, argv, env, stdin=False, stderr=subprocess.PIPE, **kw):
        self.argv = argv
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=stderr, text=True, **kw)
        self.lines = queue.Queue()
        self.err = []
        self._readers = [threading.Thread(target=self._read_out, daemon=True)]
        if self.proc.stderr:
            self._readers.append(threading.Thread(target=self._read_err, daemon=True))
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
    def name(self):
        return os.path.basename(self.argv[0])

    @property
    def pid(self):
        return self.proc.pid

    def line(self, timeout=10.0):
        """The next line on stdout; raises when none comes in time or the program ended."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("%s wrote no line within %.0f s" % (self.name, timeout)) from None
        if line is None:
            self.lines.put(None)
            raise AssertionError("%s ended (%s) before writing the line expected; stderr: %s"
                                 % (self.name, self.proc.poll(), self.stderr_text()))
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

    def ask(self, command, timeout=10.0):
        """A probe's answer to one command: the line it writes back."""
        self.send(command)
        return self.line(timeout).strip()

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


def context_switches(pid):
    total = 0
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                total += int(line.split(":")[1])
    return total


def cpu_seconds(pid):
    """utime + stime of a process so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def mapped_libraries(pid):
    with open("/proc/%d/maps" % pid) as maps:
        return {line.rsplit("/", 1)[1].split(".so")[0] for line in maps if "/" in line and ".so" in line}
