#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Private Wayland desktops for tests: sway, weston and KDE's KWin on their headless backends.

sway refuses to run as root, so it runs as an unprivileged user (nobody) with a runtime directory
of its own; our programs, run as root, still reach its socket. weston runs as root. Every wait
has a deadline, and teardown ends the compositor's process group by the id it was started with.

    with Sway(scale=2) as desktop:
        proc = desktop.popen([program])
        desktop.wait_for_windows(["Form1", "Form2"])
"""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
import kwin  # noqa: E402

NOBODY = 65534


class CompositorError(RuntimeError):
    pass


def wait_for(predicate, what, timeout=10.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CompositorError("timed out waiting for " + what)
        time.sleep(interval)


class Desktop:
    """What both compositors share: a runtime directory, the compositor's process, clients."""

    def __init__(self, timeout=20.0):
        self.timeout = timeout
        self.runtime = None
        self.proc = None
        self.socket = None
        self.log_path = None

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

    def client_env(self, **extra):
        """The environment of a program on this desktop: no X display to fall back on."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PELLISK_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        env.update(extra)
        return env

    def popen(self, args, env=None, **kw):
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        kw.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(args, env=env or self.client_env(), text=True, **kw)

    def run(self, args, env=None, check=True, timeout=10):
        result = subprocess.run(args, env=env or self.client_env(), capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise CompositorError("%s failed (%d): %s" % (args[0], result.returncode, result.stderr.strip()))
        return result

    def _wait_for_socket(self):
        def found():
            if self.proc.poll() is not None:
                raise CompositorError("%s exited with %d: %s" % (self.name, self.proc.returncode, self.log()))
            names = [n for n in os.listdir(self.runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
            return names[0] if names else None
        self.socket = wait_for(found, self.name + "'s socket", self.timeout)

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def kill_compositor(self):
        """Ends the compositor at once, as a crash would."""
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait(timeout=5)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=3)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait(timeout=3)
        if self.proc is not None:
            # Children of the compositor (Xwayland, weston's helpers) are in its process group.
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)
            self.runtime = None


class Sway(Desktop):
    name = "sway"

    def __init__(self, scale=1, floating=False, xwayland=False, config=(), **kw):
        super().__init__(**kw)
        self.scale = scale
        self.config = list(config)
        self.floating = floating
        self.xwayland = xwayland
        self.x_display = None

    def start(self):
        self.runtime = tempfile.mkdtemp(prefix="pellisk-sway-")
        os.chown(self.runtime, NOBODY, NOBODY)
        os.chmod(self.runtime, 0o700)
        lines = ["output HEADLESS-1 resolution 1600x1000 scale %s" % self.scale,
                 "xwayland " + ("enable" if self.xwayland else "disable"),
                 "default_border pixel 1"]
        if self.floating:
            # A tiling compositor sizes tiled windows itself; floating ones keep their own size.
            lines.append('for_window [app_id=".*"] floating enable')
            lines.append('for_window [shell="xwayland"] floating enable')
        lines += self.config
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.log_path = os.path.join(self.runtime, "log")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        with open(self.log_path, "w") as log:
            os.chown(self.log_path, NOBODY, NOBODY)
            self.proc = subprocess.Popen(
                ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "sway", "-c", config],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=self.runtime, start_new_session=True)
        self._wait_for_socket()
        self.ipc = wait_for(lambda: next((os.path.join(self.runtime, n) for n in os.listdir(self.runtime)
                                          if n.startswith("sway-ipc.")), None), "sway's IPC socket", self.timeout)
        wait_for(lambda: self.swaymsg("-t", "get_version", check=False).returncode == 0, "sway's IPC", self.timeout)
        if self.xwayland:
            # sway's own programs learn the X display from sway; ask one. Xwayland lets in only
            # its user's clients: the tests' programs run as root, so that user lets root in.
            marker = os.path.join(self.runtime, "x-display")
            self.swaymsg("exec", "xhost +si:localuser:root >/dev/null && echo $DISPLAY > %s" % marker)
            def x_display():
                try:
                    with open(marker) as f:
                        return f.read().strip() or None
                except OSError:
                    return None
            self.x_display = wait_for(x_display, "Xwayland", self.timeout)

    def client_env(self, **extra):
        env = super().client_env(**extra)
        env["SWAYSOCK"] = self.ipc
        return env

    def x_env(self, **extra):
        """A program run as an X client of sway's Xwayland, as on a Wayland desktop without
        WAYLAND_DISPLAY."""
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "PELLISK_DISPLAY")}
        env.update(DISPLAY=self.x_display, XDG_RUNTIME_DIR=self.runtime, SWAYSOCK=self.ipc)
        env.update(extra)
        return env

    def swaymsg(self, *args, check=True):
        return self.run(["swaymsg", "-s", self.ipc] + list(args), check=check)

    def windows(self):
        """Every view in sway's tree: name, app_id, pid, shell, type, rect, window_rect, geometry."""
        tree = json.loads(self.swaymsg("-t", "get_tree").stdout)
        found = []

        def walk(node):
            if node.get("shell"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return found

    def output_size(self):
        """The output's logical size, which absolute pointer motion is relative to."""
        rect = json.loads(self.swaymsg("-t", "get_outputs").stdout)[0]["rect"]
        return rect["width"], rect["height"]

    def window(self, title):
        return next((w for w in self.windows() if w.get("name") == title), None)

    def wait_for_windows(self, titles, timeout=10.0):
        def all_there():
            views = {w.get("name"): w for w in self.windows()}
            return views if all(t in views for t in titles) else None
        return wait_for(all_there, "windows %s" % titles, timeout)

    def close(self, title):
        """The close request a title-bar button or a key binding sends."""
        self.swaymsg('[title="^%s$"]' % title, "kill")

    def screenshot(self, x, y, width, height):
        """The output's pixels in a logical rectangle, at the output's scale: (width, height, rgb)."""
        result = subprocess.run(["grim", "-t", "ppm", "-g", "%d,%d %dx%d" % (x, y, width, height), "-"],
                                env=self.client_env(), capture_output=True, timeout=10)
        if result.returncode != 0:
            raise CompositorError("grim failed: " + result.stderr.decode(errors="replace"))
        return read_ppm(result.stdout)


class Weston(Desktop):
    name = "weston"

    def start(self):
        self.runtime = tempfile.mkdtemp(prefix="pellisk-weston-")
        os.chmod(self.runtime, 0o700)
        self.log_path = os.path.join(self.runtime, "log")
        # No animations: a picture is taken of what is there, not of a fade still running.
        config = os.path.join(self.runtime, "weston.ini")
        with open(config, "w") as f:
            f.write("[shell]\nstartup-animation=none\nanimation=none\nclose-animation=none\nfocus-animation=none\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DISPLAY", None)
        with open(self.log_path, "w") as log:
            # --use-pixman: the headless backend draws nothing without it, and a screenshot waits
            # forever; --debug offers the screenshooter.
            self.proc = subprocess.Popen(
                ["weston", "--backend=headless-backend.so", "--use-pixman", "--socket=wayland-1", "--idle-time=0",
                 "--width=1200", "--height=800", "--debug", "--config=" + config],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=self.runtime, start_new_session=True)
        self._wait_for_socket()
        # The desktop shell client is started after the socket: give it time to draw.
        wait_for(lambda: "launching" in self.log() or self.proc.poll() is not None, "weston's shell", self.timeout)
        time.sleep(0.3)

    def screenshot(self):
        """The whole output: (width, height, rgb)."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.runtime)
        result = subprocess.run(["weston-screenshooter"], env=self.client_env(), cwd=folder, capture_output=True,
                                text=True, timeout=10)
        if result.returncode != 0:
            raise CompositorError("weston-screenshooter failed: " + result.stderr)
        names = [n for n in os.listdir(folder) if n.endswith(".png")]
        if not names:
            raise CompositorError("weston-screenshooter wrote no picture")
        with open(os.path.join(folder, names[0]), "rb") as f:
            return read_png(f.read())


class KWin(Desktop):
    """kwin_wayland on its virtual backend, with a session bus of its own, read and driven through
    KWin scripts (kwin.Scripts) and its fake-input protocol (the virtual pointer client)."""
    name = "kwin_wayland"

    def __init__(self, scale=1, xwayland=False, width=1280, height=800, **kw):
        super().__init__(**kw)
        self.scale = scale
        self.xwayland = xwayland
        self.size = (width, height)
        self.bus = None
        self.bus_pid = None
        self.scripts = None
        self.x_display = None
        self.x_authority = None

    def start(self):
        self.runtime = tempfile.mkdtemp(prefix="pellisk-kwin-")
        os.chmod(self.runtime, 0o700)
        home = os.path.join(self.runtime, "home")
        os.mkdir(home)
        self.bus, self.bus_pid = kwin.start_bus(self.runtime)
        # Debian's kwin_wayland carries a file capability (cap_sys_resource) that a sandbox's
        # bounding set may lack, and exec then fails: a copy has none.
        binary = os.path.join(self.runtime, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland") or "/usr/bin/kwin_wayland", binary)
        self.log_path = os.path.join(self.runtime, "log")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=home, DBUS_SESSION_BUS_ADDRESS=self.bus,
                   KWIN_WAYLAND_NO_PERMISSION_CHECKS="1", KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1", **kwin.KWIN_ENV)
        for name in ("WAYLAND_DISPLAY", "DISPLAY", "PELLISK_DISPLAY"):
            env.pop(name, None)
        cmd = [binary, "--virtual", "--width", str(self.size[0]), "--height", str(self.size[1]),
               "--scale", str(self.scale), "--socket", "wayland-1", "--no-lockscreen", "--no-global-shortcuts",
               "--no-kactivities"]
        marker = os.path.join(self.runtime, "x-display")
        if self.xwayland:
            # KWin starts the programs it is given once Xwayland is up, with its display and
            # authority in their environment: this one writes them down for the tests.
            reporter = os.path.join(self.runtime, "report-x-display")
            with open(reporter, "w") as f:
                f.write('#!/bin/sh\nprintf "%%s\\n%%s\\n" "$DISPLAY" "$XAUTHORITY" > %s.new && mv %s.new %s\n'
                        % (marker, marker, marker))
            os.chmod(reporter, 0o755)
            cmd[1:1] = ["--xwayland"]
            cmd.append(reporter)
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                         cwd=self.runtime, start_new_session=True)
        self._wait_for_socket()
        self.scripts = kwin.Scripts(dict(env, WAYLAND_DISPLAY=self.socket), self.log_path, self.runtime)
        wait_for(lambda: self._alive() and self.scripts.ready(), "KWin's scripting on its bus", self.timeout)
        if self.xwayland:
            def x_display():
                self._alive()
                try:
                    with open(marker) as f:
                        lines = f.read().splitlines()
                except OSError:
                    return None
                return lines if lines and lines[0] else None
            self.x_display, self.x_authority = (wait_for(x_display, "Xwayland", self.timeout) + [""])[:2]

    def _alive(self):
        if self.proc.poll() is not None:
            raise CompositorError("kwin_wayland exited with %d: %s" % (self.proc.returncode, self.log()))
        return True

    def x_env(self, **extra):
        """A program run as an X client of KWin's Xwayland, as on a Wayland desktop without
        WAYLAND_DISPLAY."""
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "PELLISK_DISPLAY")}
        env.update(DISPLAY=self.x_display, XDG_RUNTIME_DIR=self.runtime)
        if self.x_authority:
            env["XAUTHORITY"] = self.x_authority
        env.update(extra)
        return env

    def client_env(self, **extra):
        env = super().client_env(**extra)
        env.setdefault("KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1")
        return env

    def wait_for_windows(self, titles, timeout=10.0):
        """{caption: window} once KWin has a window of each title."""
        def all_there():
            windows = {w["caption"]: w for w in self.scripts.windows()}
            return windows if all(t in windows for t in titles) else None
        return wait_for(all_there, "windows %s" % titles, timeout)

    def window(self, title):
        return self.scripts.window(title)

    def close(self, title):
        self.scripts.close(title)

    def screenshot(self):
        """The whole workspace as KWin shows it: (width, height, rgb). Through KWin's ScreenShot2
        interface, which hands the pixels over a pipe: python3-dbus passes the descriptor, so this
        runs under the system's Python."""
        import dbus  # noqa: PLC0415 (only here: the tests' Python may not have it)
        import threading  # noqa: PLC0415
        bus = dbus.bus.BusConnection(self.bus)
        shots = dbus.Interface(bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2"), "org.kde.KWin.ScreenShot2")
        reader, writer = os.pipe()
        chunks = []
        # Read while KWin writes: the picture is far larger than a pipe holds.
        drain = threading.Thread(target=lambda: chunks.extend(iter(lambda: os.read(reader, 1 << 16), b"")))
        drain.start()
        try:
            meta = shots.CaptureWorkspace({"include-cursor": False}, dbus.types.UnixFd(writer), timeout=self.timeout)
        finally:
            os.close(writer)
            drain.join(self.timeout)
            os.close(reader)
        width, height, stride = int(meta["width"]), int(meta["height"]), int(meta["stride"])
        data = b"".join(chunks)
        # 32 bits a pixel, blue first in memory (QImage's RGB32 and ARGB32 on a little-endian machine).
        rgb = bytearray()
        for y in range(height):
            row = data[y * stride:y * stride + width * 4]
            for x in range(0, width * 4, 4):
                rgb += bytes((row[x + 2], row[x + 1], row[x]))
        return width, height, bytes(rgb)

    def stop(self):
        super().stop()
        kwin.end_process(self.bus_pid)
        self.bus_pid = None


def read_ppm(data):
    """A binary PPM (P6, 8 bits): (width, height, rgb bytes)."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise CompositorError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pos += 1
    return width, height, data[pos:pos + width * height * 3]


def read_png(data):
    """An 8-bit RGB or RGBA PNG without interlacing: (width, height, rgb bytes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise CompositorError("not a PNG")
    pos = 8
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or color not in (2, 6) or interlace:
                raise CompositorError("unexpected PNG format")
            channels = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        filter_type = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if filter_type == 1:
                line[i] = (line[i] + a) & 0xFF
            elif filter_type == 2:
                line[i] = (line[i] + b) & 0xFF
            elif filter_type == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif filter_type == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        previous = line
    rgb = bytearray()
    for line in rows:
        if channels == 3:
            rgb += line
        else:
            for i in range(0, stride, 4):
                rgb += line[i:i + 3]
    return width, height, bytes(rgb)


def write_png(path, width, height, rgb):
    """An 8-bit RGB PNG of the pixels, unfiltered."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def find_rectangles(width, height, rgb, color):
    """Maximal axis-aligned rectangles of exactly one colour, found by scanning for top-left
    corners: (x, y, w, h) for each run whose left and top neighbours differ."""
    def pixel(x, y):
        i = (y * width + x) * 3
        return rgb[i:i + 3]
    found = []
    target = bytes(color)
    for y in range(height):
        x = 0
        while x < width:
            if pixel(x, y) == target and (y == 0 or pixel(x, y - 1) != target) and (x == 0 or pixel(x - 1, y) != target):
                w = 0
                while x + w < width and pixel(x + w, y) == target:
                    w += 1
                h = 0
                while y + h < height and pixel(x, y + h) == target and pixel(x + w - 1, y + h) == target:
                    h += 1
                found.append((x, y, w, h))
                x += w
            else:
                x += 1
    return found
