# SPDX-License-Identifier: MIT
"""Wayland desktops on their headless backends: what the compositors share (a runtime directory,
the socket, the clients' environment), sway and weston. KWin and GNOME Shell are in kwin.py and
gnome.py. Every wait has a deadline; stop() ends the compositor's process group."""

import json
import os
import signal
import subprocess
import tempfile
import time

from . import images
from .process import DesktopError, wait_for
from .session import Desktop, Window

NOBODY = 65534

# Linux input key codes, for the virtual keyboards that take them (KWin's fake input).
KEY_CODES = {"Escape": 1, "Return": 28, "Control_L": 29, "Shift_L": 42, "a": 30, "Left": 105, "Right": 106,
             "Up": 103, "Down": 108, "space": 57, "Tab": 15}


def key_code(key):
    try:
        return KEY_CODES[key]
    except KeyError:
        raise DesktopError("no Linux key code known for the key %r (desktops.wayland.KEY_CODES)" % key) from None


def virtual_pointer():
    """The tests' client of the virtual pointer protocols (tests/wayland/virtual_pointer.c)."""
    path = os.environ.get("PELLISK_VIRTUAL_POINTER", "")
    if not os.path.exists(path):
        raise DesktopError("PELLISK_VIRTUAL_POINTER does not name the built virtual pointer client: %r" % path)
    return path


class Compositor(Desktop):
    """A compositor run headless with a runtime directory of its own."""

    family = "wayland"
    socket_name = "wayland-1"

    def __init__(self, scale=1, timeout=20.0):
        super().__init__(scale=scale, timeout=timeout)
        self.proc = None
        self.socket = None
        self.log_path = None
        self.x_display = None

    @property
    def runtime(self):
        return self.home

    def client_env(self, **extra):
        """The environment of a program on this desktop: no X display to fall back on."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PELLISK_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        env.update(extra)
        return env

    def x_env(self, **extra):
        """A program run as an X client of the compositor's Xwayland, as on a Wayland desktop
        without WAYLAND_DISPLAY."""
        env = {k: v for k, v in self.client_env().items() if k not in ("WAYLAND_DISPLAY",)}
        env.update(DISPLAY=self.x_display)
        env.update(extra)
        return env

    def start_compositor(self, argv, env, **kw):
        self.log_path = os.path.join(self.runtime, "log")
        self.proc = self.spawn(argv, env, log=self.log_path, cwd=self.runtime, **kw)
        self._wait_for_socket()
        self.env = self.client_env()

    def _wait_for_socket(self):
        def found():
            self.alive()
            names = [n for n in os.listdir(self.runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
            return names[0] if names else None
        self.socket = wait_for(found, self.name + "'s socket", self.timeout)

    def alive(self):
        if self.proc.poll() is not None:
            raise DesktopError("%s exited with %d: %s" % (self.name, self.proc.returncode, self.log()))
        return True

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-2000:]
        except (OSError, TypeError):
            return ""

    def kill(self):
        """Ends the compositor at once, as a crash would."""
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait(timeout=5)

    kill_compositor = kill

    def display_name(self):
        return self.socket

    def pointer(self, *actions):
        """The virtual pointer client's actions (click, drag X2 Y2, wheel, key CODE, ...), from
        where actions[:2] put the pointer ("-" leaves it)."""
        width, height = self.output_size()
        self.run([virtual_pointer()] + [str(a) for a in actions[:2]] + [str(width), str(height)] +
                 [str(a) for a in actions[2:]], timeout=60)

    def click(self, x, y):
        self.pointer(x, y, "click")

    def drag(self, start, end):
        self.pointer(start[0], start[1], "drag", end[0], end[1])


class Sway(Compositor):
    """sway, as an unprivileged user (it refuses to run as root); our programs, run as root, still
    reach its socket. floating: every window floats, as on a desktop that does not tile."""

    name = "sway"
    needs = {"sway": "sway", "swaymsg": "sway", "setpriv": "util-linux", "grim": "grim", "wtype": "wtype"}

    def __init__(self, scale=1, floating=False, xwayland=False, config=(), **kw):
        super().__init__(scale=scale, **kw)
        self.config = list(config)
        self.floating = floating
        self.xwayland = xwayland
        self.ipc = None

    def start(self):
        self.make_home()
        os.chown(self.runtime, NOBODY, NOBODY)
        lines = ["output HEADLESS-1 resolution 1600x1000 scale %s" % self.scale,
                 "xwayland " + ("enable" if self.xwayland else "disable")]
        if self.floating:
            # A tiling compositor sizes tiled windows itself; floating ones keep their own size.
            lines.append('for_window [app_id=".*"] floating enable')
            lines.append('for_window [shell="xwayland"] floating enable')
        lines += self.config
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        open(os.path.join(self.runtime, "log"), "w").close()
        os.chown(os.path.join(self.runtime, "log"), NOBODY, NOBODY)
        self.start_compositor(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                               "sway", "-c", config], env)
        self.ipc = wait_for(lambda: next((os.path.join(self.runtime, n) for n in os.listdir(self.runtime)
                                          if n.startswith("sway-ipc.")), None), "sway's IPC socket", self.timeout)
        self.env = self.client_env()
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
        if self.ipc:
            env["SWAYSOCK"] = self.ipc
        return env

    def swaymsg(self, *args, check=True):
        return self.run(["swaymsg", "-s", self.ipc] + list(args), check=check)

    def views(self):
        """Every view in sway's tree as sway gives it: name, app_id, pid, shell, type, rect,
        window_rect, focused, ..., floating ones last, in the order sway draws them."""
        tree = json.loads(self.swaymsg("-t", "get_tree").stdout)
        tiled, floating = [], []

        def walk(node, is_floating):
            if node.get("shell"):
                (floating if is_floating else tiled).append(node)
            for child in node.get("nodes", []):
                walk(child, is_floating)
            for child in node.get("floating_nodes", []):
                walk(child, True)
        walk(tree, False)
        return tiled + floating

    def wait_for_views(self, titles, timeout=None):
        """{name: view} once sway has a view of each title."""
        windows = self.wait_for_windows(titles, timeout)
        return {title: window.extra for title, window in windows.items()}

    def view(self, title):
        return next((v for v in self.views() if v.get("name") == title), None)

    def windows(self):
        found = []
        for view in self.views():
            outer, inner = view["rect"], view["window_rect"]
            found.append(Window(
                title=view.get("name"), id=view["id"], pid=view.get("pid"),
                client=(outer["x"] + inner["x"], outer["y"] + inner["y"], inner["width"], inner["height"]),
                frame=(outer["x"], outer["y"] - view.get("deco_rect", {}).get("height", 0), outer["width"],
                       outer["height"] + view.get("deco_rect", {}).get("height", 0)),
                app=view.get("app_id"), shown=view.get("visible", True), active=view.get("focused", False),
                extra=view))
        return found

    def output_size(self):
        """The output's logical size, which absolute pointer motion is relative to."""
        rect = json.loads(self.swaymsg("-t", "get_outputs").stdout)[0]["rect"]
        return rect["width"], rect["height"]

    def stacking(self):
        return [view.get("name") for view in self.views()]

    def focused(self):
        return next((v.get("name") for v in self.views() if v.get("focused")), None)

    def close(self, title):
        """The close request a title-bar button or a key binding sends."""
        self.swaymsg('[title="^%s$"]' % title, "kill")

    def activate(self, title):
        self.swaymsg('[title="^%s$"]' % title, "focus")

    def move(self, title, x, y):
        self.swaymsg('[title="^%s$"]' % title, "move", "absolute", "position", str(x), str(y))

    def set_scale(self, scale):
        self.swaymsg("output", "HEADLESS-1", "scale", str(scale))

    def press(self, *keys):
        # wtype waits first for the program to take the new keyboard: a key already down when a
        # keyboard reaches a window gives no key-down, on Wayland as on Windows.
        self.run(["wtype", "-s", "300"] + sum((["-k", k] for k in keys), []))

    def hold_key(self, key, seconds):
        self.run(["wtype", "-s", "300", "-P", key, "-s", str(int(seconds * 1000)), "-p", key],
                 timeout=seconds + self.timeout)

    def screenshot(self, rect=None):
        """The output's pixels (in a logical rectangle), at the output's scale."""
        geometry = ["-g", "%d,%d %dx%d" % tuple(rect)] if rect else []
        result = subprocess.run(["grim", "-t", "ppm"] + geometry + ["-"], env=self.env, capture_output=True,
                                timeout=10)
        if result.returncode != 0:
            raise DesktopError("grim failed: " + result.stderr.decode(errors="replace"))
        return images.read_ppm(result.stdout)


class Weston(Compositor):
    """weston's desktop shell, as root; it offers no IPC (QUIRKS "no-remote-control")."""

    name = "weston"
    needs = {"weston": "weston", "weston-screenshooter": "weston"}

    def start(self):
        self.make_home()
        # No animations: a picture is taken of what is there, not of a fade still running.
        config = os.path.join(self.runtime, "weston.ini")
        with open(config, "w") as f:
            f.write("[shell]\nstartup-animation=none\nanimation=none\nclose-animation=none\nfocus-animation=none\n")
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY")}
        env["XDG_RUNTIME_DIR"] = self.runtime
        # --use-pixman: the headless backend draws nothing without it, and a screenshot waits
        # forever; --debug offers the screenshooter.
        self.start_compositor(["weston", "--backend=headless-backend.so", "--use-pixman", "--socket=" + self.socket_name,
                               "--idle-time=0", "--width=1200", "--height=800", "--debug", "--config=" + config], env)
        # The desktop shell client is started after the socket: give it time to draw.
        wait_for(lambda: "launching" in self.log() or not self.alive(), "weston's shell", self.timeout)
        time.sleep(0.3)

    def screenshot(self):
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.runtime)
        result = subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, capture_output=True, text=True,
                                timeout=10)
        if result.returncode != 0:
            raise DesktopError("weston-screenshooter failed: " + result.stderr)
        names = [n for n in os.listdir(folder) if n.endswith(".png")]
        if not names:
            raise DesktopError("weston-screenshooter wrote no picture")
        with open(os.path.join(folder, names[0]), "rb") as f:
            return images.read_png(f.read())
