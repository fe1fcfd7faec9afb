# SPDX-License-Identifier: MIT
"""KDE's KWin, on Wayland (kwin_wayland on its virtual backend) and on X11 (kwin_x11 on Xvfb),
each with a private session bus, read and driven through KWin scripts loaded over that bus: what
its task manager, window switcher and title bars show.

A script's print() lands in KWin's stderr as "js: ...": KWin's stderr goes to a log file, and
Scripts.evaluate runs a script that prints one marked JSON line and reads it back from there.
"""

import json
import os
import shutil
import subprocess
import uuid

from .process import DesktopError, start_bus, end, wait_for
from .session import Desktop, Window
from .wayland import Compositor, key_code
from .x11 import XSession, _X11_NEEDS

# What KWin needs in its environment on both displays: scripts' print() in its log, and no
# accessibility bus.
KWIN_ENV = {"QT_LOGGING_RULES": "kwin_scripting=true", "NO_AT_BRIDGE": "1"}

# Each window as a dict: what a taskbar, a pager and the window switcher read.
_WINDOWS_SCRIPT = """
var list = [];
var clients = workspace.clientList();
for (var i = 0; i < clients.length; ++i) {
  var c = clients[i], f = c.frameGeometry, b = c.bufferGeometry;
  // client: a Wayland window's surface; an X11 window's buffer is its frame, and the client area
  // is read from the X server (x11Window).
  list.push({caption: c.caption, pid: c.pid, frame: [f.x, f.y, f.width, f.height],
             client: c.windowId ? null : [b.x, b.y, b.width, b.height], transient: c.transient,
             transientFor: c.transientFor ? c.transientFor.caption : null, skipTaskbar: c.skipTaskbar,
             skipSwitcher: c.skipSwitcher, minimized: c.minimized, decorated: !c.noBorder,
             desktopFileName: c.desktopFileName, resourceClass: c.resourceClass, stacking: c.stackingOrder,
             active: workspace.activeClient == c, x11Window: c.windowId || null});
}
out(list);
"""


class Scripts:
    """KWin scripts run over the session bus, their output read from KWin's log."""

    def __init__(self, desktop, log_path):
        self.desktop = desktop
        self.log_path = log_path

    def _call(self, method, *args):
        return self.desktop.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                                 "--method", "org.kde.kwin.Scripting." + method] + list(args),
                                env=self.desktop.kwin_env, check=False)

    def ready(self):
        """Whether KWin answers on the bus and runs scripts."""
        return self._call("isScriptLoaded", "none").returncode == 0

    def evaluate(self, body):
        """Runs body as a KWin script, in which out(value) hands a value back; returns that value."""
        token = uuid.uuid4().hex
        path = os.path.join(self.desktop.home, "script-%s.js" % token)
        with open(path, "w") as f:
            f.write("(function () {\nfunction out(v) { print('%s ' + JSON.stringify(v)); }\n"
                    "try {\n%s\n} catch (e) { print('%s !' + e); }\n})();\n" % (token, body, token))
        try:
            for method, args in (("loadScript", (path, token)), ("start", ())):
                result = self._call(method, *args)
                if result.returncode != 0:
                    raise DesktopError("KWin's %s failed: %s" % (method, result.stderr.strip()))
            line = wait_for(lambda: self._line("js: %s " % token), "KWin to run a script", self.desktop.timeout)
        finally:
            self._call("unloadScript", token)
            os.unlink(path)
        if line.startswith("!"):
            raise DesktopError("the KWin script failed: %s\n%s" % (line[1:], body))
        return json.loads(line)

    def _line(self, prefix):
        with open(self.log_path, errors="replace") as log:
            for line in log:
                # KWin may be half-way through writing the line: only a whole one is the answer.
                if line.startswith(prefix) and line.endswith("\n"):
                    return line[len(prefix):-1]
        return None

    def windows(self):
        return self.evaluate(_WINDOWS_SCRIPT)

    def window(self, caption):
        return next((w for w in self.windows() if w["caption"] == caption), None)

    def act_on(self, caption, statement):
        """Runs statement with `c` the window of that caption, as KWin's own title-bar buttons,
        taskbar and shortcuts act on it."""
        self.evaluate("var c = workspace.clientList().filter(function (w) { return w.caption == %s; })[0];\n"
                      "if (!c) throw 'no window %s';\n%s\nout(true);" % (json.dumps(caption), caption, statement))


class KWinWayland(Compositor):
    """kwin_wayland on its virtual backend, driven through its scripts and its fake input (the
    virtual pointer client)."""

    name = "kwin-wayland"
    needs = {"kwin_wayland": "kwin-wayland", "gdbus": "libglib2.0-bin", "dbus-daemon": "dbus-daemon"}

    def __init__(self, scale=1, xwayland=False, width=1280, height=800, **kw):
        super().__init__(scale=scale, **kw)
        self.xwayland = xwayland
        self.size = (width, height)
        self.bus = None
        self.bus_pid = None
        self.scripts = None
        self.x_authority = None

    def start(self):
        self.make_home()
        home = os.path.join(self.runtime, "home")
        os.mkdir(home)
        self.bus, self.bus_pid = start_bus(self.runtime)
        # Debian's kwin_wayland carries a file capability (cap_sys_resource) that a sandbox's
        # bounding set may lack, and exec then fails: a copy has none.
        binary = os.path.join(self.runtime, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), binary)
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY", "PELLISK_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=self.runtime, HOME=home, DBUS_SESSION_BUS_ADDRESS=self.bus,
                   KWIN_WAYLAND_NO_PERMISSION_CHECKS="1", KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1", **KWIN_ENV)
        cmd = [binary, "--virtual", "--width", str(self.size[0]), "--height", str(self.size[1]),
               "--scale", str(self.scale), "--socket", self.socket_name, "--no-lockscreen", "--no-global-shortcuts",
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
        self.start_compositor(cmd, env)
        self.kwin_env = dict(env, WAYLAND_DISPLAY=self.socket)
        self.scripts = Scripts(self, self.log_path)
        wait_for(lambda: self.alive() and self.scripts.ready(), "KWin's scripting on its bus", self.timeout)
        if self.xwayland:
            def x_display():
                self.alive()
                try:
                    with open(marker) as f:
                        lines = f.read().splitlines()
                except OSError:
                    return None
                return lines if lines and lines[0] else None
            self.x_display, self.x_authority = (wait_for(x_display, "Xwayland", self.timeout) + [""])[:2]

    def stop(self):
        super().stop()
        end(self.bus_pid, group=False)
        self.bus_pid = None

    def client_env(self, **extra):
        return super().client_env(**dict({"KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1"}, **extra))

    def x_env(self, **extra):
        env = super().x_env(**extra)
        if self.x_authority:
            env["XAUTHORITY"] = self.x_authority
        return env

    def output_size(self):
        return self.size

    def windows(self):
        return [window_of(w) for w in self.scripts.windows()]

    def stacking(self):
        return [w["caption"] for w in sorted(self.scripts.windows(), key=lambda w: w["stacking"])]

    def focused(self):
        return next((w["caption"] for w in self.scripts.windows() if w["active"]), None)

    def close(self, title):
        self.scripts.act_on(title, "c.closeWindow();")

    def minimise(self, title):
        self.scripts.act_on(title, "c.minimized = true;")

    def activate(self, title):
        # KWin restores a minimised window it activates.
        self.scripts.act_on(title, "workspace.activeClient = c;")

    def move(self, title, x, y):
        self.scripts.act_on(title, "var g = c.frameGeometry; c.frameGeometry = {x: %d, y: %d, width: g.width, "
                                   "height: g.height};" % (x, y))

    def border_spot(self, title, edge):
        # Breeze draws no side border: a hand presses just outside the frame, where KWin still resizes.
        x, y, w, h = Desktop.border_spot(self, title, edge)
        return (x + 2, y, w, h) if edge == "right" else (x, y + 2, w, h)

    def press(self, *keys):
        self.pointer("-", 0, *sum((("key", key_code(k)) for k in keys), ()))

    def hold_key(self, key, seconds):
        self.pointer("-", 0, "keydown", key_code(key), "sleep", int(seconds * 1000), "keyup", key_code(key))

    def screenshot(self):
        """The whole workspace as KWin shows it, through its ScreenShot2 interface, which hands the
        pixels over a pipe: python3-dbus passes the descriptor, so the system's Python takes it."""
        path = os.path.join(self.home, "screenshot.rgb")
        result = subprocess.run(["/usr/bin/python3", "-c", _SCREENSHOT, self.bus, path, str(self.timeout)],
                                capture_output=True, text=True, timeout=self.timeout + 10)
        if result.returncode != 0:
            raise DesktopError("KWin took no screenshot: " + result.stderr.strip())
        with open(path, "rb") as f:
            width, height = (int(n) for n in f.readline().split())
            return width, height, f.read()


# Run by /usr/bin/python3: the workspace's pixels from KWin into a file, "W H\n" then RGB.
_SCREENSHOT = """
import os, sys, threading, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
shots = dbus.Interface(bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2"), "org.kde.KWin.ScreenShot2")
reader, writer = os.pipe()
chunks = []
# Read while KWin writes: the picture is far larger than a pipe holds.
drain = threading.Thread(target=lambda: chunks.extend(iter(lambda: os.read(reader, 1 << 16), b"")))
drain.start()
try:
    meta = shots.CaptureWorkspace({"include-cursor": False}, dbus.types.UnixFd(writer), timeout=float(sys.argv[3]))
finally:
    os.close(writer)
    drain.join()
    os.close(reader)
width, height, stride = int(meta["width"]), int(meta["height"]), int(meta["stride"])
data = b"".join(chunks)
# 32 bits a pixel, blue first in memory (QImage's RGB32 and ARGB32 on a little-endian machine).
rgb = bytearray()
for y in range(height):
    row = data[y * stride:y * stride + width * 4]
    rgb += bytes(b for x in range(0, width * 4, 4) for b in (row[x + 2], row[x + 1], row[x]))
with open(sys.argv[2], "wb") as out:
    out.write(b"%d %d\\n" % (width, height) + bytes(rgb))
"""


def window_of(w):
    """A Window of what KWin's script says of it."""
    return Window(title=w["caption"], id=w["x11Window"] or w["caption"], pid=w["pid"],
                  client=tuple(w["client"]) if w["client"] else None, frame=tuple(w["frame"]),
                  transient_for=w["transientFor"], taskbar=not w["skipTaskbar"], app=w["desktopFileName"],
                  shown=not w["minimized"], minimised=w["minimized"], active=w["active"], extra=w)


class KWinX11(XSession):
    """kwin_x11 on Xvfb, read as every X11 window manager is, and through its scripts."""

    name, wm_name = "kwin-x11", "KWin"
    needs = dict(_X11_NEEDS, kwin_x11="kwin-x11", gdbus="libglib2.0-bin")

    def wm_command(self):
        # No compositing: llvmpipe's drawing of every frame would cost the loaded machine CPU for
        # nothing the tests read.
        self.kwin_env = dict(self.env, DBUS_SESSION_BUS_ADDRESS=self.start_bus(), XDG_RUNTIME_DIR=self.home,
                             HOME=self.home, **KWIN_ENV)
        self.scripts = Scripts(self, os.path.join(self.home, "wm.log"))
        return ["kwin_x11", "--replace", "--no-kactivities"], dict(self.kwin_env, KWIN_COMPOSE="N")

    def window_manager_ready(self):
        return self.scripts.ready()

    def border_spot(self, title, edge):
        return KWinWayland.border_spot(self, title, edge)
