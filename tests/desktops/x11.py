# SPDX-License-Identifier: MIT
"""X11 desktops: a private Xvfb on a free display with a window manager (or none), read with
wmctrl, xprop, xwininfo and xdotool, as a taskbar and a pager read it, and driven through the
window manager and XTest as a hand drives it. Every wait has a deadline; stop() ends the window
manager's process group, its bus and the server."""

import os
import re
import select
import signal
import subprocess
import time

from . import images
from .process import DesktopError, start_bus, end, wait_for
from .session import Desktop, Window

# The title of the window that shows the window manager is handling windows before a test starts.
_PROBE = "pellisk-session-probe"

_X11_NEEDS = {"Xvfb": "xvfb", "wmctrl": "wmctrl", "xdotool": "xdotool", "xprop": "x11-utils",
              "xwininfo": "x11-utils", "xmessage": "x11-utils", "xwd": "x11-apps", "dbus-daemon": "dbus-daemon"}


class XSession(Desktop):
    """Xvfb with the window manager a subclass names. dpi: the server's (Xvfb -dpi); scale: the
    desktop's, as its settings give it (Xft.dpi = 96 x scale); xft_dpi sets Xft.dpi itself."""

    family = "x11"
    name = "bare"
    wm_name = None          # the Name wmctrl -m gives, to be sure the one asked for is the one running
    needs = dict(_X11_NEEDS)

    def __init__(self, dpi=96, xft_dpi=None, screen="1280x1024x24", scale=1, timeout=20.0):
        super().__init__(scale=scale, timeout=timeout)
        self.dpi = dpi
        self.xft_dpi = xft_dpi or (round(96 * scale) if scale != 1 else None)
        self.screen = screen
        self.server = None
        self.window_manager = None
        self.display = None
        self.bus_pid = None

    @property
    def wm(self):
        """The window manager's name, None on a bare server."""
        return self.name if self.wm_name else None

    # ---- lifetime -------------------------------------------------------------------------------
    def start(self):
        self.make_home()
        read_fd, write_fd = os.pipe()
        # -noreset: otherwise the server resets whenever its last client leaves, which both slows
        # the next client down and has been seen to lose the window manager.
        cmd = ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp", "-screen", "0", self.screen]
        if self.dpi:
            cmd += ["-dpi", str(self.dpi)]
        cmd += self.server_options()
        try:
            self.server = subprocess.Popen(cmd, pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        finally:
            os.close(write_fd)
        try:
            number = self._read_display_number(read_fd)
        finally:
            os.close(read_fd)
        self.display = ":" + number
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "PELLISK_DISPLAY")}
        self.env = dict(env, DISPLAY=self.display)
        if self.xft_dpi:
            self.set_xft_dpi(self.xft_dpi)
        if self.wm_name:
            self.start_window_manager()
            self._wait_for_window_manager()

    def server_options(self):
        return []

    def wm_command(self):
        """The window manager's command line and the environment it adds to the session's."""
        raise NotImplementedError

    def start_window_manager(self):
        # A home of its own: xfwm4 and fluxbox write their settings there, and none reads the user's.
        cmd, extra = self.wm_command()
        env = dict(self.env, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"), NO_AT_BRIDGE="1")
        env.update(extra)
        self.window_manager = self.spawn(cmd, env, log=os.path.join(self.home, "wm.log"))

    def start_bus(self):
        """A session bus of the window manager's; its address."""
        address, self.bus_pid = start_bus(self.home)
        return address

    def stop(self):
        super().stop()        # the window manager and its helpers, which share its process group
        self.window_manager = None
        end(self.bus_pid, group=False)
        self.bus_pid = None
        if self.server is not None:
            end(self.server.pid, grace=2.0)
            self.server.wait(timeout=5)
            self.server.stderr.close()
            self.server = None

    def kill(self):
        """Ends the X server at once, as a crash would."""
        if self.server is not None and self.server.poll() is None:
            self.server.send_signal(signal.SIGKILL)
            self.server.wait(timeout=5)

    kill_server = kill

    def display_name(self):
        return self.display

    def _read_display_number(self, fd):
        deadline = time.monotonic() + self.timeout
        data = b""
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self.server.poll() is not None:
                err = self.server.stderr.read().decode(errors="replace") if self.server.poll() is not None else ""
                raise DesktopError("Xvfb did not report a display within %.0f s %s" % (self.timeout, err.strip()))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    raise DesktopError("Xvfb closed its display pipe without naming a display")
                data += chunk
        return data.decode().strip()

    def window_manager_ready(self):
        """Whether the window manager answers for itself (a subclass may wait for more)."""
        return True

    def _wait_for_window_manager(self):
        # A window manager names itself on the root window before it has published its client list;
        # a window mapped in between is still managed, but wmctrl cannot read the list yet.
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if self.window_manager.poll() is not None:
                raise DesktopError("%s exited with %d at start" % (self.name, self.window_manager.returncode))
            about = self.run(["wmctrl", "-m"], check=False)
            if about.returncode == 0 and (self.quirk("no-empty-client-list") or
                                          self.run(["wmctrl", "-l"], check=False).returncode == 0):
                if ("Name: " + self.wm_name) not in about.stdout:
                    raise DesktopError("asked for %s, but the display is managed by: %s" % (self.name, about.stdout.strip()))
                wait_for(self.window_manager_ready, "%s to be ready" % self.name, max(1.0, deadline - time.monotonic()))
                self._wait_until_window_manager_manages(deadline)
                return
            time.sleep(0.05)
        raise DesktopError("%s did not take over the display within %.0f s" % (self.name, self.timeout))

    def _wait_until_window_manager_manages(self, deadline):
        # Named and listing is not yet managing: openbox has published both and still lost a
        # window mapped just then, which stayed unmapped for good (1 start in 40, the raw xcb
        # program's as well as ours). A user's desktop is long past that point when a program
        # starts, so the session waits until a window of another client has come and gone.
        probe = self.popen(["xmessage", "-name", _PROBE, "-title", _PROBE, _PROBE], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: _PROBE in self.managed_titles(), "%s to manage a window" % self.name,
                     max(0.1, deadline - time.monotonic()))
        finally:
            probe.kill()
            probe.wait(timeout=5)
        wait_for(lambda: _PROBE not in self.managed_titles(), "%s to let go of a window that is gone" % self.name,
                 max(0.1, deadline - time.monotonic()))

    # ---- X11's own reading ------------------------------------------------------------------------
    def output_size(self):
        return tuple(int(n) for n in self.screen.split("x")[:2])

    def set_xft_dpi(self, dpi):
        """Sets Xft.dpi in the root window's resources, as a desktop's settings daemon does."""
        self.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t%s\n" % dpi])

    def set_scale(self, scale):
        self.set_xft_dpi(round(96 * scale))

    def managed_windows(self):
        """(id, title) of each window the window manager lists, as a taskbar would see them."""
        # wmctrl fails when a listed window vanishes while it reads it: ask again until the window
        # manager has taken the window off its list, which on a loaded machine can take a while.
        deadline = time.monotonic() + 5.0
        while True:
            result = self.run(["wmctrl", "-l"], check=False)
            if result.returncode == 0:
                break
            if self.quirk("no-empty-client-list") and "not found" in self.run(
                    ["xprop", "-root", "_NET_CLIENT_LIST"], check=False).stdout:
                return []
            if self.quirk("lists-destroyed-windows"):
                return self._listed_windows_that_exist()
            if time.monotonic() > deadline:
                raise DesktopError("wmctrl -l kept failing for 5 s: " + result.stderr.strip())
            time.sleep(0.05)
        windows = []
        for line in result.stdout.splitlines():
            parts = line.split(None, 3)
            if len(parts) >= 3:
                windows.append((int(parts[0], 16), parts[3] if len(parts) > 3 else ""))
        return windows

    def _listed_windows_that_exist(self):
        """(id, title) of each window in _NET_CLIENT_LIST that the server still has, titled as wmctrl
        titles them: a taskbar skips a listed window it cannot read (QUIRKS "lists-destroyed-windows")."""
        windows = []
        for wid in self.cardinals("root", "_NET_CLIENT_LIST"):
            names = self.run(["xprop", "-id", hex(wid), "-notype", "_NET_WM_NAME", "WM_NAME"], check=False)
            if names.returncode != 0:
                continue  # destroyed: BadWindow
            titles = dict(re.findall(r'^(_NET_WM_NAME|WM_NAME) = "(.*)"$', names.stdout, re.MULTILINE))
            title = titles.get("_NET_WM_NAME", titles.get("WM_NAME", ""))
            windows.append((wid, title.replace('\\"', '"').replace("\\\\", "\\")))
        return windows

    def managed_titles(self):
        return sorted(title for _, title in self.managed_windows())

    def wait_for_ids(self, titles, timeout=None, exact=False):
        """{title: X window} once the window manager lists windows with these titles."""
        return self.wait_for_titles(titles, lambda: [(title, wid) for wid, title in self.managed_windows()],
                                    lambda: self.describe_windows(titles), timeout, exact)

    def describe_windows(self, titles):
        """What a timeout report needs: what the window manager lists, and where the windows with
        these titles are in the tree and whether they are mapped."""
        listed = self.run(["wmctrl", "-l"], check=False).stdout.strip().replace("\n", " | ")
        tree = self.run(["xwininfo", "-root", "-tree"], check=False).stdout
        found = []
        for title in titles:
            for wid in self.run(["xdotool", "search", "--name", "^%s$" % title], check=False).stdout.split():
                state = self.run(["xwininfo", "-id", wid], check=False).stdout
                mapped = next((l.split(":", 1)[1].strip() for l in state.splitlines() if "Map State" in l), "?")
                found.append("%s %s %s" % (title, hex(int(wid)), mapped))
        return "window manager lists [%s]; in the tree: %s (%d windows)" % (
            listed, "; ".join(found) or "none of them", tree.count("\n"))

    def wait_for_visible_windows(self, titles, timeout=None):
        """{title: id} of mapped windows with exactly these names, found in the window tree: for a
        display without a window manager, which keeps no list."""
        def found():
            ids = {}
            for title in titles:
                result = self.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], check=False)
                hits = [int(line) for line in result.stdout.split()]
                if len(hits) != 1:
                    return None
                ids[title] = hits[0]
            return ids
        return wait_for(found, "windows " + ", ".join(titles), timeout or self.timeout)

    def xprop(self, wid, *props):
        return self.run(["xprop", "-id", str(wid)] + list(props)).stdout

    def cardinals(self, wid, prop):
        """A CARDINAL or WINDOW list property as integers; [] when the window has none."""
        target = ["-root"] if wid == "root" else ["-id", str(wid)]
        out = self.run(["xprop"] + target + [prop], check=False).stdout
        if "=" not in out and "#" not in out:
            return []
        values = out.split("#", 1)[1] if "#" in out else out.split("=", 1)[1]
        return [int(v.strip(), 0) for v in values.split(",") if v.strip()]

    def _xwininfo(self, wid):
        # xwininfo walks up from the window to the window manager's frame; a frame destroyed on
        # the way (the window was withdrawn just then) fails it with BadWindow or, when the frame
        # goes between two of its requests, BadDrawable on the frame: ask again. The window itself
        # gone fails every time.
        for _ in range(5):
            result = self.run(["xwininfo", "-id", str(wid)], check=False)
            on_frame = ("Bad Window" in result.stderr or "Bad Drawable" in result.stderr) and \
                ("0x%x" % wid) not in result.stderr
            if result.returncode == 0 or not on_frame:
                break
        if result.returncode != 0:
            raise DesktopError("xwininfo -id %s exited with %d: %s" % (wid, result.returncode, result.stderr.strip()))
        info = {}
        for line in result.stdout.splitlines():
            key, sep, value = line.strip().partition(":")
            if sep:
                info[key.strip()] = value.strip()
        return info

    def client_size(self, wid):
        info = self._xwininfo(wid)
        return int(info["Width"]), int(info["Height"])

    def client_rect(self, wid):
        """(x, y, width, height) of the window's client area, in root coordinates."""
        info = self._xwininfo(wid)
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def frame_extents(self, wid):
        """(left, right, top, bottom) that the window manager's frame adds around the window."""
        extents = self.cardinals(wid, "_NET_FRAME_EXTENTS")
        if len(extents) != 4:
            raise DesktopError("%s sets no _NET_FRAME_EXTENTS on window 0x%x" % (self.name, wid))
        return tuple(extents)

    def frame_rect(self, wid):
        """(x, y, width, height) of the window with its frame, title bar included, as a user sees it."""
        x, y, width, height = self.client_rect(wid)
        left, right, top, bottom = self.frame_extents(wid)
        return x - left, y - top, width + left + right, height + top + bottom

    def active_window(self):
        active = self.cardinals("root", "_NET_ACTIVE_WINDOW")
        return active[0] if active else 0

    def focus_window(self):
        """The top-level client window that has the keyboard focus (where a key press goes), or 0."""
        result = self.run(["xdotool", "getwindowfocus"], check=False)
        return int(result.stdout.strip()) if result.returncode == 0 and result.stdout.strip() else 0

    def map_state(self, wid):
        return self._xwininfo(wid).get("Map State")

    def title_of(self, wid):
        """How a user would name a window: its title on the window manager's list, else its id."""
        if not wid:
            return "no window"
        titles = dict(self.managed_windows())
        return repr(titles[wid]) if wid in titles else "window 0x%x" % wid

    def answer_box_with_return(self, box, timeout=5.0):
        """Presses Return as a user does once a message box is up: the key goes wherever the
        desktop's focus is, nothing makes the box active first. Raises when the box does not get
        the focus or does not close, saying what the user sees."""
        wait_for(lambda: self.map_state(box) == "IsViewable", "the box to be on screen", timeout)
        try:
            wait_for(lambda: self.focus_window() == box, "the box to have the focus", timeout)
        except DesktopError:
            raise DesktopError("the message box is up but the keyboard focus stayed on %s for %.0f s: the user's "
                               "Return goes there and the box stays up" % (self.title_of(self.focus_window()), timeout))
        self.run(["xdotool", "key", "Return"])
        try:
            wait_for(lambda: box not in [wid for wid, _ in self.managed_windows()], "the box to close", timeout)
        except DesktopError:
            raise DesktopError("the message box had the focus, but Return did not close it within %.0f s" % timeout)

    # ---- the protocol ---------------------------------------------------------------------------------
    def windows(self):
        listed = self.managed_windows()
        titles = dict(listed)
        active = self.active_window()
        found = []
        for wid, title in listed:
            props = self.run(["xprop", "-id", str(wid), "WM_STATE", "_NET_WM_STATE", "WM_TRANSIENT_FOR", "_NET_WM_PID",
                              "_GTK_APPLICATION_ID", "WM_CLASS", "_NET_FRAME_EXTENTS"], check=False)
            if props.returncode != 0:
                continue  # gone while read
            text = props.stdout
            try:
                client = self.client_rect(wid)
                mapped = self.map_state(wid) == "IsViewable"
            except DesktopError:
                continue
            owner = re.search(r"WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)", text)
            pid = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", text)
            app = re.search(r'_GTK_APPLICATION_ID\(UTF8_STRING\) = "([^"]*)"', text)
            wm_class = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', text)
            extents = re.search(r"_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)", text)
            frame = None
            if extents:
                left, right, top, bottom = (int(n) for n in extents.groups())
                frame = (client[0] - left, client[1] - top, client[2] + left + right, client[3] + top + bottom)
            found.append(Window(
                title=title, id=wid, pid=int(pid.group(1)) if pid else None, client=client, frame=frame,
                transient_for=titles.get(int(owner.group(1), 16), hex(int(owner.group(1), 16))) if owner else None,
                taskbar="_NET_WM_STATE_SKIP_TASKBAR" not in text, app=app.group(1) if app else None,
                shown=mapped, minimised="Iconic" in text.split("_NET_WM_STATE")[0], active=wid == active,
                extra={"wm_class": wm_class.groups() if wm_class else None, "xprop": text}))
        return found

    def shown(self, window):
        # A compositing window manager keeps a minimised window mapped, for its thumbnails.
        return self.map_state(window.id) == "IsViewable" and "Iconic" not in self.xprop(window.id, "WM_STATE")

    def stacking(self):
        titles = dict(self.managed_windows())
        return [titles[w] for w in self.cardinals("root", "_NET_CLIENT_LIST_STACKING") if w in titles]

    def focused(self):
        return dict(self.managed_windows()).get(self.focus_window())

    def active(self):
        return dict(self.managed_windows()).get(self.active_window())

    def screenshot(self):
        shot = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True, timeout=self.timeout,
                              check=True).stdout
        return images.read_xwd(shot)

    def close(self, title):
        self.run(["wmctrl", "-i", "-c", hex(self.window(title).id)])

    def minimise(self, title):
        self.run(["xdotool", "windowminimize", str(self.window(title).id)])

    def activate(self, title):
        self.run(["wmctrl", "-i", "-a", hex(self.window(title).id)])

    def move(self, title, x, y):
        self.run(["xdotool", "windowmove", str(self.window(title).id), str(x), str(y)])

    def click(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])

    def drag(self, start, end):
        (x0, y0), (x1, y1) = start, end
        steps = ["mousemove", str(x0), str(y0), "sleep", "0.1", "mousedown", "1"]
        for i in range(1, 11):
            steps += ["sleep", "0.02", "mousemove", str(x0 + (x1 - x0) * i // 10), str(y0 + (y1 - y0) * i // 10)]
        self.run(["xdotool"] + steps + ["sleep", "0.1", "mouseup", "1"])

    def press(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers"] + list(keys))

    def hold_key(self, key, seconds):
        self.run(["xdotool", "keydown", key, "sleep", str(seconds), "keyup", key], timeout=seconds + self.timeout)


class Bare(XSession):
    """An X server that no window manager manages."""
    name = "bare"


class Openbox(XSession):
    """openbox. For the documents' picture: panel, tint2's taskbar, which shows which windows have
    a button; centred False, windows placed from the top left of the free area, not its centre."""
    name, wm_name = "openbox", "Openbox"
    needs = dict(_X11_NEEDS, openbox="openbox")

    def __init__(self, panel=False, centred=True, **kw):
        super().__init__(**kw)
        self.panel = panel
        self.centred = centred
        if panel:
            self.needs = dict(self.needs, tint2="tint2")

    def wm_command(self):
        if not self.centred:
            config = os.path.join(self.home, ".config", "openbox")
            os.makedirs(config)
            with open("/etc/xdg/openbox/rc.xml") as default, open(os.path.join(config, "rc.xml"), "w") as rc:
                rc.write(default.read().replace("<center>yes</center>", "<center>no</center>"))
        return ["openbox", "--sm-disable"], {}

    def start(self):
        super().start()
        if self.panel:
            # The panel first, so that the window manager places the windows clear of it.
            self.spawn(["tint2"], dict(self.env, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config")))
            wait_for(lambda: '"tint2"' in self.run(["xwininfo", "-root", "-tree"]).stdout, "tint2's panel", self.timeout)

    def settle_for_picture(self):
        # The panel redraws its taskbar after the windows appear.
        time.sleep(1.0 if self.panel else 0.5)


class Xfwm4(XSession):
    name, wm_name = "xfwm4", "Xfwm4"
    needs = dict(_X11_NEEDS, xfwm4="xfwm4")

    def wm_command(self):
        # See QUIRKS["xfwm4"]["needs-session-bus"].
        return ["xfwm4", "--compositor=off", "--sm-client-disable"], {"DBUS_SESSION_BUS_ADDRESS": self.start_bus()}


class Fluxbox(XSession):
    name, wm_name = "fluxbox", "Fluxbox"
    needs = dict(_X11_NEEDS, fluxbox="fluxbox")

    def wm_command(self):
        # See QUIRKS["fluxbox"]["sets-wallpaper"].
        config = os.path.join(self.home, ".fluxbox")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "overlay"), "w") as overlay:
            overlay.write("background: unset\n")
        with open(os.path.join(config, "init"), "w") as init:
            init.write("session.configVersion: 13\nsession.styleOverlay: %s\n" % os.path.join(config, "overlay"))
        return ["fluxbox"], {}


    def border_spot(self, title, edge):
        # fluxbox draws no border to drag: a hand takes the grip at the bottom right corner.
        fx, fy, fw, fh = self.window(title).frame
        return fx + fw - 3, fy + fh - 2, fw, fh


class Icewm(XSession):
    name, wm_name = "icewm", "IceWM"
    needs = dict(_X11_NEEDS, icewm="icewm")

    def wm_command(self):
        return ["icewm"], {}
