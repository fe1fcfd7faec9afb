#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""GNOME Shell for tests, headless on Wayland or on an X server of the test's own.

A session owns its runtime folder, home, system and session buses and the shell's process group,
and ends all of them: the shell with SIGTERM first (so that it removes its X lock files), then
SIGKILL, then each bus with what the bus started for it (dconf, say). gnome-shell asks logind on
the system bus whenever /run/systemd/seats exists and dies at start without an answer, so the
session gives it a private system bus.

The shell runs with --unsafe-mode, which offers org.gnome.Shell.Eval: tests read and drive the
desktop through it (`shell.eval(JS)` returns the JavaScript's value).

    with GnomeShell(installed=[(desktop_entry, program)]) as shell:
        proc = shell.popen([program])
        shell.wait_for_windows(["Form1", "Form2"])

As a command, `shell.py --wait-for TITLE... --screenshot PNG -- PROGRAM` takes a picture of the
program on the shell (scripts/update-docs.sh).
"""

import argparse
import ast
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wayland"))
from compositor import CompositorError, Desktop, wait_for  # noqa: E402


class ShellError(CompositorError):
    pass


class ShellBusError(ShellError):
    """The shell did not answer on the bus (not yet there, say)."""


def _alive(pid):
    """Whether pid runs (a zombie that nobody has reaped yet has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def _end_group(pid, grace=3.0):
    """Ends the process group that pid leads: SIGTERM to pid alone, so that it ends what it
    started itself (gnome-shell its Xwayland, which leaves lock files behind when it is killed
    first); then, once pid has ended or after grace seconds, SIGKILL to what is left."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + grace
    while _alive(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


# The pieces of JavaScript the tests share: each window of the desktop as a plain object.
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
    };
  }));
})()
"""


class GnomeShell(Desktop):
    """gnome-shell with its buses. wayland: headless with a virtual monitor of monitor pixels;
    else on the X server of x_env (the environment of its clients). installed: (desktop entry,
    program) pairs, put where the shell looks for applications (it takes an entry whose program
    it does not find on its PATH for none)."""

    name = "gnome-shell"

    def __init__(self, wayland=True, monitor="1280x800", x_env=None, installed=(), timeout=60.0):
        super().__init__(timeout=timeout)
        self.wayland = wayland
        self.monitor = monitor
        self.x_env = x_env
        self.installed = list(installed)
        self.bus_pids = []

    # ---- lifetime -------------------------------------------------------------------------------
    def start(self):
        # A shell that hangs in its own start is stopped and started once more, saying so: the
        # desktop failed, not the program under test. (Seen twice in about seventy starts of the
        # Wayland session with other sessions beside it, its log stopping before Xwayland's first
        # line.)
        for attempt in (1, 2):
            self._launch()
            try:
                wait_for(self._started, "gnome-shell to start", self.timeout, interval=0.1)
                break
            except CompositorError as e:
                why = "%s; its processes:\n%s\nits log ends:\n%s" % (e, self._processes(), self.log())
                self.stop()
                if attempt == 2:
                    raise ShellError(why) from None
                print("gnome-shell did not start, starting another: " + why, file=sys.stderr)
        # At its start the shell shows the overview, which takes every click: a user who starts a
        # program from it is back on the desktop.
        self.eval("Main.overview.hide()")
        wait_for(lambda: self.eval("Main.overview.visible || Main.overview.animationInProgress") is False,
                 "the overview to go", self.timeout)

    def _processes(self):
        """The shell's session as ps shows it, with where each process waits."""
        return subprocess.run(["ps", "-o", "pid,stat,wchan:24,etime,args", "-s", str(self.proc.pid)],
                              capture_output=True, text=True).stdout.strip()

    def _launch(self):
        self.runtime = tempfile.mkdtemp(prefix="pellisk-gnome-")
        os.chmod(self.runtime, 0o700)
        self.home = os.path.join(self.runtime, "home")
        os.makedirs(self.home)
        self.log_path = os.path.join(self.runtime, "log")
        share, programs = os.path.join(self.runtime, "share"), os.path.join(self.runtime, "bin")
        os.makedirs(os.path.join(share, "applications"))
        os.makedirs(programs)
        for entry, program in self.installed:
            shutil.copy(entry, os.path.join(share, "applications"))
            os.symlink(os.path.abspath(program), os.path.join(programs, os.path.basename(program)))
        env = {"PATH": programs + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "XDG_RUNTIME_DIR": self.runtime, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
               "XDG_DATA_DIRS": share + ":/usr/local/share:/usr/share",
               "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8"}
        for name in ("system", "session"):
            address = "unix:path=" + os.path.join(self.runtime, name + "_bus")
            result = subprocess.run(["dbus-daemon", "--session", "--address=" + address, "--fork", "--print-pid"],
                                    env=env, capture_output=True, text=True, timeout=self.timeout)
            if result.returncode != 0:
                raise ShellError("dbus-daemon for the %s bus failed: %s" % (name, result.stderr.strip()))
            self.bus_pids.append(int(result.stdout.split()[0]))
            env["DBUS_%s_BUS_ADDRESS" % name.upper()] = address
        self.env = env
        if self.wayland:
            self.socket = "wayland-pellisk"
            cmd = ["gnome-shell", "--unsafe-mode", "--headless", "--wayland", "--virtual-monitor", self.monitor,
                   "--wayland-display=" + self.socket]
        else:
            env = dict(env, DISPLAY=self.x_env["DISPLAY"])
            if "XAUTHORITY" in self.x_env:
                env["XAUTHORITY"] = self.x_env["XAUTHORITY"]
            cmd = ["gnome-shell", "--unsafe-mode", "--x11", "--replace"]
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(cmd, env=env, cwd=self.runtime, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=log,
                                         start_new_session=True)

    def _started(self):
        if self.proc.poll() is not None:
            raise ShellError("gnome-shell exited with %d: %s" % (self.proc.returncode, self.log()))
        try:
            return self.eval("Main.layoutManager._startingUp") is False
        except ShellBusError:
            return False

    def stop(self):
        if self.proc is not None:
            _end_group(self.proc.pid)
            self.proc.wait(timeout=5)
            self.proc = None
        for pid in self.bus_pids:
            _end_group(pid)  # dbus-daemon --fork leads a session of its own, with what it started
        self.bus_pids = []
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)
            self.runtime = None

    # ---- reading and driving ----------------------------------------------------------------------
    def call(self, destination, path, method, *args):
        """A method of the shell's on its session bus, with gdbus; the reply as GVariant text."""
        result = subprocess.run(["gdbus", "call", "--session", "--dest", destination, "--object-path", path,
                                 "--method", method] + list(args), env=self.env, capture_output=True, text=True,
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
            raise ShellError("org.gnome.Shell.Eval failed: %s\n%s" % (value, js))
        return json.loads(value) if value else None

    def windows(self):
        """Every window the shell manages but its own, as dicts (WINDOWS_JS)."""
        return [w for w in json.loads(self.eval(WINDOWS_JS)) if w["pid"] != self.proc.pid]

    def window(self, title):
        return next((w for w in self.windows() if w["title"] == title), None)

    def wait_for_windows(self, titles, timeout=20.0):
        """{title: window} once the shell manages windows with all these titles."""
        def found():
            by_title = {w["title"]: w for w in self.windows()}
            return {t: by_title[t] for t in titles} if all(t in by_title for t in titles) else None
        return wait_for(found, "windows %s" % ", ".join(titles), timeout)

    def on_window(self, title, js):
        """Runs js with `w` the Meta.Window titled title; its value as a string."""
        return self.eval("(() => { const {Meta, Clutter, GLib} = imports.gi; "
                         "const w = global.display.list_all_windows().find(w => w.get_title() == %s); %s })()"
                         % (json.dumps(title), js))

    def close(self, title):
        """The title bar's close button: the shell asks the window to close."""
        self.on_window(title, "w.delete(global.get_current_time()); return 'ok';")

    def switcher_titles(self):
        """The windows of the Alt+Tab window switcher, in its order."""
        return self.eval("imports.ui.altTab.getWindows(global.workspace_manager.get_active_workspace())"
                         ".map(w => w.get_title())")

    def pointer(self, *steps):
        """Moves and presses a virtual pointer as a hand does: ("move", x, y), ("press",),
        ("release",), in the stage's (logical) coordinates."""
        calls = []
        for step in steps:
            if step[0] == "move":
                calls.append("p.notify_absolute_motion(t(), %d, %d);" % step[1:])
            else:
                state = "PRESSED" if step[0] == "press" else "RELEASED"
                calls.append("p.notify_button(t(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.%s);" % state)
        self.eval("(() => { const {Clutter, GLib} = imports.gi; const t = () => GLib.get_monotonic_time(); "
                  "if (!global._pelliskPointer) global._pelliskPointer = Clutter.get_default_backend()"
                  ".get_default_seat().create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE); "
                  "const p = global._pelliskPointer; %s return 'ok'; })()" % " ".join(calls))

    def keys(self, *names):
        """Presses and releases each key (Clutter's names: "Right", "Return")."""
        calls = " ".join("k.notify_keyval(t(), Clutter.KEY_%s, Clutter.KeyState.PRESSED); "
                         "k.notify_keyval(t(), Clutter.KEY_%s, Clutter.KeyState.RELEASED);" % (n, n) for n in names)
        self.eval("(() => { const {Clutter, GLib} = imports.gi; const t = () => GLib.get_monotonic_time(); "
                  "if (!global._pelliskKeyboard) global._pelliskKeyboard = Clutter.get_default_backend()"
                  ".get_default_seat().create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); "
                  "const k = global._pelliskKeyboard; %s return 'ok'; })()" % calls)

    def screenshot(self, path):
        """The whole desktop as a PNG at path."""
        reply = self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                          "org.gnome.Shell.Screenshot.Screenshot", "false", "false", path)
        if not reply.startswith("(true"):
            raise ShellError("the shell took no screenshot: " + reply)
        return path

    def x_display(self):
        """The X display of the shell's Xwayland, and the file that lets a client in."""
        return self.eval("imports.gi.GLib.getenv('DISPLAY')"), self.eval("imports.gi.GLib.getenv('XAUTHORITY')")


def main():
    parser = argparse.ArgumentParser(description="Runs a program on a headless GNOME Shell (Wayland) and takes a "
                                                 "picture of the desktop once windows with the given titles show.")
    parser.add_argument("--monitor", default="1280x800")
    parser.add_argument("--wait-for", action="append", default=[], metavar="TITLE")
    parser.add_argument("--desktop-file", help="the program's desktop entry, installed for the shell")
    parser.add_argument("--screenshot", required=True, metavar="PNG")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")
    installed = [(args.desktop_file, command[0])] if args.desktop_file else []
    with GnomeShell(monitor=args.monitor, installed=installed) as shell:
        program = subprocess.Popen(command, env=shell.client_env(), stdin=subprocess.DEVNULL)
        try:
            wait_for(lambda: all(w["showing"] for w in shell.wait_for_windows(args.wait_for).values()),
                     "windows %s" % ", ".join(args.wait_for), 30)
            # The shell draws a new window in with an animation: the picture is of where it ends.
            wait_for(lambda: not shell.eval("global.window_group.get_children().some(a => a.get_transition('opacity') "
                                            "|| a.get_transition('scale-x'))"), "the windows' animations to end", 10)
            # A session of root's greets it with a notification: not the desktop a user sees.
            shell.eval("Main.messageTray.getSources().forEach(source => source.destroy())")
            wait_for(lambda: shell.eval("Main.messageTray.queueCount == 0 && !Main.messageTray._banner"),
                     "the notifications to go", 10)
            shell.screenshot(os.path.abspath(args.screenshot))
        finally:
            program.kill()
            program.wait(timeout=5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
