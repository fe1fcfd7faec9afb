#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""KDE's KWin in tests, on X11 (xsession.py) and on Wayland (compositor.py): its private session
bus, and what KWin sees, read and driven through KWin scripts loaded over that bus.

A script's print() lands in KWin's stderr as "js: ...": KWin's stderr goes to a log file, and
`Scripts.evaluate` runs a script that prints one marked JSON line and reads it back from there.
"""

import json
import os
import signal
import subprocess
import time
import uuid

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

# What KWin needs in its environment on both displays: scripts' print() in its log, and no
# accessibility bus.
KWIN_ENV = {"QT_LOGGING_RULES": "kwin_scripting=true", "NO_AT_BRIDGE": "1"}


class KWinError(RuntimeError):
    pass


def start_bus(folder):
    """Starts a private session bus whose socket is in folder; returns (address, pid). The bus
    forks away from its starter: end it with end_process(pid)."""
    config = os.path.join(folder, "bus.conf")
    socket = os.path.join(folder, "bus")
    with open(config, "w") as f:
        f.write(_BUS_CONFIG % socket)
    out = subprocess.run(["dbus-daemon", "--config-file=" + config, "--fork", "--print-pid"],
                         capture_output=True, text=True, timeout=10, check=True).stdout
    return "unix:path=" + socket, int(out.split()[0])


def end_process(pid, grace=2.0):
    """SIGTERM, then SIGKILL after the grace period, for a process this session started but did
    not spawn as a child (the bus forked away)."""
    if not pid:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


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

    def __init__(self, env, log_path, folder, timeout=10.0):
        self.env = env
        self.log_path = log_path
        self.folder = folder
        self.timeout = timeout

    def _call(self, method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                               "--method", "org.kde.kwin.Scripting." + method] + list(args),
                              env=self.env, capture_output=True, text=True, timeout=self.timeout)

    def ready(self):
        """Whether KWin answers on the bus and runs scripts."""
        return self._call("isScriptLoaded", "none").returncode == 0

    def evaluate(self, body):
        """Runs body as a KWin script, in which out(value) hands a value back; returns that value."""
        token = uuid.uuid4().hex
        path = os.path.join(self.folder, "script-%s.js" % token)
        with open(path, "w") as f:
            f.write("(function () {\nfunction out(v) { print('%s ' + JSON.stringify(v)); }\n"
                    "try {\n%s\n} catch (e) { print('%s !' + e); }\n})();\n" % (token, body, token))
        try:
            for method, args in (("loadScript", (path, token)), ("start", ())):
                result = self._call(method, *args)
                if result.returncode != 0:
                    raise KWinError("KWin's %s failed: %s" % (method, result.stderr.strip()))
            line = self._wait_for_line("js: %s " % token)
        finally:
            self._call("unloadScript", token)
            os.unlink(path)
        if line.startswith("!"):
            raise KWinError("the KWin script failed: %s\n%s" % (line[1:], body))
        return json.loads(line)

    def _wait_for_line(self, prefix):
        deadline = time.monotonic() + self.timeout
        while True:
            with open(self.log_path, errors="replace") as log:
                for line in log:
                    if line.startswith(prefix):
                        return line[len(prefix):].rstrip("\n")
            if time.monotonic() > deadline:
                raise KWinError("KWin ran no script within %.0f s" % self.timeout)
            time.sleep(0.03)

    def windows(self):
        return self.evaluate(_WINDOWS_SCRIPT)

    def window(self, caption):
        return next((w for w in self.windows() if w["caption"] == caption), None)

    def act_on(self, caption, statement):
        """Runs statement with `c` the window of that caption, as KWin's own title-bar buttons,
        taskbar and shortcuts act on it."""
        self.evaluate("var c = workspace.clientList().filter(function (w) { return w.caption == %s; })[0];\n"
                      "if (!c) throw 'no window %s';\n%s\nout(true);" % (json.dumps(caption), caption, statement))

    def close(self, caption):
        """The title bar's close button."""
        self.act_on(caption, "c.closeWindow();")

    def minimize(self, caption):
        """The title bar's minimise button."""
        self.act_on(caption, "c.minimized = true;")

    def activate(self, caption):
        """A click on the window's taskbar button: KWin restores a minimised window it activates."""
        self.act_on(caption, "workspace.activeClient = c;")
