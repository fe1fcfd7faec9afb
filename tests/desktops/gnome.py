# SPDX-License-Identifier: MIT
"""GNOME Shell, headless on Wayland or on an Xvfb of the session's own, read and driven through
the shell's Eval (it runs with --unsafe-mode, which offers org.gnome.Shell.Eval).

A session owns its runtime folder, home, system and session buses and the shell's process group.
gnome-shell asks logind on the system bus whenever /run/systemd/seats exists and dies at start
without an answer, so the session gives it a private system bus. The program's desktop entry
(PELLISK_DESKTOP_FILE) is installed where the shell looks for applications, which ties the windows
to it.
"""

import ast
import json
import os
import re
import shutil
import subprocess
import sys
import time

from . import images
from .process import DesktopError, end, end_child, wait_for
from .session import Desktop, Window
from .wayland import Compositor
from .x11 import XSession, _X11_NEEDS

_NEEDS = {"gnome-shell": "gnome-shell", "gdbus": "libglib2.0-bin", "dbus-daemon": "dbus-daemon"}

# Each window of the desktop as a plain object.
WINDOWS_JS = """
(() => {
  const {Shell} = imports.gi;
  const rect = r => [r.x, r.y, r.width, r.height];
  const tracker = Shell.WindowTracker.get_default();
  return JSON.stringify(global.display.list_all_windows().map(w => {
    const wayland = w.get_client_type() == 0;
    const actor = w.get_compositor_private();
    return {
      title: w.get_title(),
      pid: w.get_pid(),
      kind: wayland ? 'wayland' : 'x11',
      frame: rect(w.get_frame_rect()),  // what the user sees as the window, title bar included
      // The client area: a Wayland window's surface, an X11 window's own inside the shell's frame.
      area: rect(wayland ? w.get_buffer_rect() : w.frame_rect_to_client_rect(w.get_frame_rect())),
      minimized: w.minimized,
      showing: !w.minimized && w.showing_on_its_workspace() && !!actor && actor.visible,
      transientFor: w.get_transient_for() ? w.get_transient_for().get_title() : null,
      skipTaskbar: w.is_skip_taskbar(),
      wmClass: w.get_wm_class(),
      gtkApplicationId: w.get_gtk_application_id(),
      app: tracker.get_window_app(w) ? tracker.get_window_app(w).get_id() : null,
      focused: global.display.focus_window == w,
    };
  }));
})()
"""


class ShellBusError(DesktopError):
    """The shell did not answer on the bus (not yet there, say)."""


class Shell:
    """What GNOME Shell is on both displays: its buses, its Eval, its virtual input and camera."""

    needs = _NEEDS

    def prepare_shell(self, monitor=None):
        """The shell's home, applications and buses; its environment."""
        self.shell_home = os.path.join(self.home, "home")
        os.makedirs(self.shell_home, exist_ok=True)
        share, programs = os.path.join(self.home, "share"), os.path.join(self.home, "bin")
        os.makedirs(os.path.join(share, "applications"), exist_ok=True)
        os.makedirs(programs, exist_ok=True)
        for entry, program in self.installed:
            shutil.copy(entry, os.path.join(share, "applications"))
            link = os.path.join(programs, os.path.basename(program))
            if not os.path.lexists(link):
                os.symlink(os.path.abspath(program), link)
        env = {"PATH": programs + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.shell_home,
               "XDG_RUNTIME_DIR": self.home, "XDG_CONFIG_HOME": os.path.join(self.shell_home, ".config"),
               "XDG_DATA_DIRS": share + ":/usr/local/share:/usr/share", "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8"}
        for name in ("system", "session"):
            address = "unix:path=" + os.path.join(self.home, name + "_bus")
            result = subprocess.run(["dbus-daemon", "--session", "--address=" + address, "--fork", "--print-pid"],
                                    env=env, capture_output=True, text=True, timeout=self.timeout)
            if result.returncode != 0:
                raise DesktopError("dbus-daemon for the %s bus failed: %s" % (name, result.stderr.strip()))
            # dbus-daemon --fork leads a session of its own, with what it started (dconf, say).
            self.bus_pids.append(int(result.stdout.split()[0]))
            env["DBUS_%s_BUS_ADDRESS" % name.upper()] = address
        self.shell_env = env
        return env

    def start_shell(self, launch):
        """launch() starts the shell; a shell that hangs in its own start is stopped and started once
        more, saying so: the desktop failed, not the program under test. (Seen twice in about seventy
        starts of the Wayland session with other sessions beside it, its log stopping before
        Xwayland's first line.)"""
        for attempt in (1, 2):
            launch()
            try:
                wait_for(self._started, "gnome-shell to start", self.timeout, interval=0.1)
                break
            except DesktopError as e:
                why = "%s; its processes:\n%s\nits log ends:\n%s" % (e, self._processes(), self.shell_log())
                if attempt == 2:
                    raise DesktopError(why) from None
                print("gnome-shell did not start, starting another: " + why, file=sys.stderr)
                end_child(self.shell_proc)
        # At its start the shell shows the overview, which takes every click: a user who starts a
        # program from it is back on the desktop.
        self.eval("Main.overview.hide()")
        wait_for(lambda: self.eval("Main.overview.visible || Main.overview.animationInProgress") is False,
                 "the overview to go", self.timeout)

    def _processes(self):
        return subprocess.run(["ps", "-o", "pid,stat,wchan:24,etime,args", "-s", str(self.shell_proc.pid)],
                              capture_output=True, text=True).stdout.strip()

    def shell_log(self):
        try:
            with open(os.path.join(self.home, "shell.log"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def _started(self):
        if self.shell_proc.poll() is not None:
            raise DesktopError("gnome-shell exited with %d: %s" % (self.shell_proc.returncode, self.shell_log()))
        try:
            return self.eval("Main.layoutManager._startingUp") is False
        except ShellBusError:
            return False

    def stop_buses(self):
        for pid in self.bus_pids:
            end(pid)
        self.bus_pids = []

    def call(self, destination, path, method, *args):
        """A method of the shell's on its session bus, with gdbus; the reply as GVariant text."""
        result = subprocess.run(["gdbus", "call", "--session", "--dest", destination, "--object-path", path,
                                 "--method", method] + list(args), env=self.shell_env, capture_output=True, text=True,
                                timeout=self.timeout)
        if result.returncode != 0:
            raise ShellBusError("%s failed: %s" % (method, result.stderr.strip()))
        return result.stdout.strip()

    def eval(self, js):
        """The value of js, as the shell gives it (JSON) decoded; None for undefined."""
        reply = self.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Eval", js)
        # "(true, 'text')": a GVariant string literal has Python's quoting and escapes.
        ok, _, literal = reply[1:-1].partition(", ")
        value = ast.literal_eval(literal)
        if ok != "true":
            raise DesktopError("org.gnome.Shell.Eval failed: %s\n%s" % (value, js))
        return json.loads(value) if value else None

    def shell_windows(self):
        """Every window the shell manages but its own, as WINDOWS_JS gives them."""
        return [w for w in json.loads(self.eval(WINDOWS_JS)) if w["pid"] != self.shell_proc.pid]

    def on_window(self, title, js):
        """Runs js with `w` the Meta.Window titled title; its value."""
        return self.eval("(() => { const {Meta, Clutter, GLib} = imports.gi; "
                         "const w = global.display.list_all_windows().find(w => w.get_title() == %s); %s })()"
                         % (json.dumps(title), js))

    def switcher_titles(self):
        """The windows of the Alt+Tab window switcher, in its order."""
        return self.eval("imports.ui.altTab.getWindows(global.workspace_manager.get_active_workspace())"
                         ".map(w => w.get_title())")

    def virtual_device(self, kind, calls):
        """Runs calls with `d` one virtual device of the shell's (POINTER or KEYBOARD), kept for the
        session so that a key held stays held between calls, and `t()` the clock."""
        made = self.eval("(() => { const {Clutter, GLib} = imports.gi; const t = () => GLib.get_monotonic_time(); "
                         "const key = '_pellisk%s'; if (!global[key]) global[key] = Clutter.get_default_backend()"
                         ".get_default_seat().create_virtual_device(Clutter.InputDeviceType.%s_DEVICE); "
                         "else { const d = global[key]; %s return 'used'; } return 'made'; })()" % (kind, kind, calls))
        if made == "made":
            # A new device reaches the windows after a moment; what it sent before that is lost.
            time.sleep(0.3)
            self.virtual_device(kind, calls)

    def pointer(self, *steps):
        """Moves and presses a virtual pointer as a hand does: ("move", x, y), ("press",),
        ("release",), in the stage's (logical) coordinates."""
        calls = []
        for step in steps:
            if step[0] == "move":
                calls.append("d.notify_absolute_motion(t(), %d, %d);" % step[1:])
            else:
                state = "PRESSED" if step[0] == "press" else "RELEASED"
                calls.append("d.notify_button(t(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.%s);" % state)
        self.virtual_device("POINTER", " ".join(calls))

    def key(self, name, state):
        self.virtual_device("KEYBOARD", "d.notify_keyval(t(), Clutter.KEY_%s, Clutter.KeyState.%s);" % (name, state))

    def shell_click(self, x, y):
        self.pointer(("move", x, y))
        time.sleep(0.1)
        self.pointer(("press",), ("release",))

    def shell_drag(self, start, end):
        (x0, y0), (x1, y1) = start, end
        self.pointer(("move", x0, y0))
        time.sleep(0.1)
        self.pointer(("press",))
        time.sleep(0.1)
        self.pointer(*[("move", x0 + (x1 - x0) * i // 8, y0 + (y1 - y0) * i // 8) for i in range(1, 9)])
        time.sleep(0.1)
        self.pointer(("release",))

    def shell_press(self, *keys):
        for name in keys:
            self.key(name, "PRESSED")
            self.key(name, "RELEASED")

    def shell_hold_key(self, key, seconds):
        self.key(key, "PRESSED")
        time.sleep(seconds)
        self.key(key, "RELEASED")

    def drag_border(self, title, dx, dy=0):
        """A press on the border made again until the shell starts a resize (it finds the window
        under the pointer in what it last drew, and drops a press that comes first), then the drag."""
        edge = "right" if dx else "bottom"
        x, y, _, _ = self.border_spot(title, edge)
        resizing = "global.display.get_grab_op() == imports.gi.Meta.GrabOp.RESIZING_" + ("E" if dx else "S")

        def pressed():
            self.pointer_to(x, y)
            time.sleep(0.1)
            self.button(True)
            try:
                return wait_for(lambda: self.eval(resizing), "a resize", 1.0)
            except DesktopError:
                self.button(False)
                return False
        wait_for(pressed, "a press on %s's %s border to start a resize" % (title, edge), self.timeout)
        self.pointer_along([(x + dx * i // 8, y + dy * i // 8) for i in range(1, 9)])
        self.button(False)
        wait_for(lambda: not self.eval("global.display.get_grab_op()"), "the resize to end", self.timeout)

    def shell_screenshot(self):
        path = os.path.join(self.home, "screenshot.png")
        reply = self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                          "org.gnome.Shell.Screenshot.Screenshot", "false", "false", path)
        if not reply.startswith("(true"):
            raise DesktopError("the shell took no screenshot: " + reply)
        with open(path, "rb") as f:
            return images.read_png(f.read())

    def set_monitor_scale(self, scale):
        """The monitor's scale, as the display settings apply it."""
        state = self.call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                          "org.gnome.Mutter.DisplayConfig.GetCurrentState")
        serial = re.match(r"\(uint32 (\d+),", state).group(1)
        connector = re.search(r"\(\('([^']+)'", state).group(1)
        mode = re.search(r"\[\('([^']+)', \d+, \d+", state).group(1)
        self.call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                  "org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig", serial, "1",
                  "[(0, 0, %s, 0, true, [('%s', '%s', @a{sv} {})])]" % (float(scale), connector, mode), "@a{sv} {}")
        wait_for(lambda: self.eval("global.display.get_monitor_scale(0)") == scale, "scale %s" % scale)


def _installed():
    """The program's desktop entry and the program, from the tests' environment, when both are built."""
    entry, program = os.environ.get("PELLISK_DESKTOP_FILE", ""), os.environ.get("PELLISK", "")
    return [(entry, program)] if os.path.exists(entry) and os.path.exists(program) else []


class GnomeWayland(Shell, Compositor):
    """gnome-shell --headless on a virtual monitor of monitor pixels."""

    name = "gnome-wayland"
    socket_name = "wayland-pellisk"

    def __init__(self, monitor="1280x800", installed=None, scale=1, **kw):
        super().__init__(scale=scale, **dict({"timeout": 60.0}, **kw))
        self.monitor = monitor
        self.installed = _installed() if installed is None else list(installed)
        self.bus_pids = []
        self.shell_proc = None

    def start(self):
        self.make_home()
        env = self.prepare_shell()

        def launch():
            self.log_path = os.path.join(self.home, "shell.log")
            self.shell_proc = self.proc = self.spawn(
                ["gnome-shell", "--unsafe-mode", "--headless", "--wayland", "--virtual-monitor", self.monitor,
                 "--wayland-display=" + self.socket_name], env, log=self.log_path, cwd=self.home)
        self.start_shell(launch)
        self.socket = self.socket_name
        self.env = self.client_env()
        display, authority = self.eval("imports.gi.GLib.getenv('DISPLAY')"), self.eval("imports.gi.GLib.getenv('XAUTHORITY')")
        self.x_display, self.x_authority = display, authority
        if self.scale != 1:
            self.set_scale(self.scale)

    def stop(self):
        super().stop()
        self.stop_buses()

    def x_env(self, **extra):
        return super().x_env(**dict({"XAUTHORITY": self.x_authority}, **extra))

    def output_size(self):
        return tuple(int(n) for n in self.monitor.split("x"))

    def windows(self):
        return [window_of(w) for w in self.shell_windows()]

    def stacking(self):
        return [t for t in self.eval("global.display.sort_windows_by_stacking(global.display.list_all_windows())"
                                     ".map(w => w.get_title())") if self.window(t)]

    def focused(self):
        return self.eval("global.display.focus_window ? global.display.focus_window.get_title() : null")

    def close(self, title):
        self.on_window(title, "w.delete(global.get_current_time()); return 'ok';")

    def minimise(self, title):
        self.on_window(title, "w.minimize(); return 'ok';")

    def activate(self, title):
        # A click on the program in the dash or the switcher activates Form1.
        self.on_window(title, "w.activate(global.get_current_time()); return 'ok';")

    def move(self, title, x, y):
        self.on_window(title, "w.move_frame(true, %d, %d); return 'ok';" % (x, y))

    def border_spot(self, title, edge):
        # Just outside the frame, where libdecor's shadow (mutter's border on X11) takes the press
        # as a resize.
        x, y, w, h = Desktop.border_spot(self, title, edge)
        return (x + 3, y, w, h) if edge == "right" else (x, y + 3, w, h)

    def pointer_to(self, x, y):
        self.pointer(("move", x, y))

    def pointer_along(self, points):
        # In one go: the shell takes a resize's motions as they come, and a release that comes
        # between two calls ends it short.
        self.pointer(*[("move", x, y) for x, y in points])

    def button(self, down):
        self.pointer(("press",) if down else ("release",))

    def click(self, x, y):
        self.shell_click(x, y)

    def drag(self, start, end):
        self.shell_drag(start, end)

    def press(self, *keys):
        self.shell_press(*keys)

    def hold_key(self, key, seconds):
        self.shell_hold_key(key, seconds)

    def screenshot(self):
        return self.shell_screenshot()

    def set_scale(self, scale):
        self.set_monitor_scale(scale)

    def settle_for_picture(self):
        # The shell draws a new window in with an animation: the picture is of where it ends.
        wait_for(lambda: not self.eval("global.window_group.get_children().some(a => a.get_transition('opacity') "
                                       "|| a.get_transition('scale-x'))"), "the windows' animations to end", 10)
        # A session of root's greets it with a notification: not the desktop a user sees.
        self.eval("Main.messageTray.getSources().forEach(source => source.destroy())")
        wait_for(lambda: self.eval("Main.messageTray.queueCount == 0 && !Main.messageTray._banner"),
                 "the notifications to go", 10)


def window_of(w):
    return Window(title=w["title"], id=w["title"], pid=w["pid"], client=tuple(w["area"]), frame=tuple(w["frame"]),
                  transient_for=w["transientFor"], taskbar=not w["skipTaskbar"],
                  app=(w["app"] or "").removesuffix(".desktop") or None, shown=w["showing"],
                  minimised=w["minimized"], active=w["focused"], extra=w)


class GnomeX11(Shell, XSession):
    """gnome-shell --x11 on an Xvfb of the session's, read as every X11 window manager is."""

    name, wm_name = "gnome-x11", "GNOME Shell"
    needs = dict(_X11_NEEDS, **_NEEDS)

    def __init__(self, installed=None, **kw):
        super().__init__(**dict({"timeout": 60.0}, **kw))
        self.installed = _installed() if installed is None else list(installed)
        self.bus_pids = []
        self.shell_proc = None

    def server_options(self):
        return ["+extension", "GLX"]  # mutter composites with OpenGL

    def start_window_manager(self):
        env = dict(self.prepare_shell(), DISPLAY=self.display)

        def launch():
            self.shell_proc = self.window_manager = self.spawn(["gnome-shell", "--unsafe-mode", "--x11", "--replace"],
                                                               env, log=os.path.join(self.home, "shell.log"),
                                                               cwd=self.home)
        self.start_shell(launch)

    def stop(self):
        super().stop()
        self.stop_buses()

    def pointer_to(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y)])

    def pointer_along(self, points):
        self.run(["xdotool"] + sum((["mousemove", str(x), str(y), "sleep", "0.02"] for x, y in points), []))

    def button(self, down):
        self.run(["xdotool", "mousedown" if down else "mouseup", "1"])

    def border_spot(self, title, edge):
        # mutter's resize area lies outside the frame it reports.
        return GnomeWayland.border_spot(self, title, edge)
