# SPDX-License-Identifier: MIT
"""The desktop's accessibility service for tests, and the program read as a screen reader reads it.

`Service(bus)` runs at-spi2-core's bus launcher on a session bus, as a desktop does (it starts the
accessibility bus, whose registry daemon is started when the first program registers), with
`enable()` doing what a desktop does when a screen reader is turned on. `SessionBus()` is a
private session bus for a session that has none. `Reader(service)` reads the tree through the
real client library (python3-gi's Atspi, what Orca uses); this module runs under the Python that
python3-gi is for (/usr/bin/python3), and one process reads one accessibility bus, which the
client library connects to once.

Every wait has a deadline; what a session starts it ends, by process group.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

# The states the tests read, by the client library's names.
STATES = ("active", "enabled", "focusable", "focused", "iconified", "modal", "resizable", "sensitive", "showing",
          "visible", "is-default")


class A11yError(RuntimeError):
    pass


def wait_for(predicate, what, timeout=10.0, interval=0.02, pump=None):
    deadline = time.monotonic() + timeout
    while True:
        if pump:
            pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise A11yError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def _end_group(proc, grace=3.0):
    """SIGTERM to the process group the session made proc lead, then SIGKILL after the grace."""
    if proc is None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(timeout=grace)
            if sig == signal.SIGTERM:
                # What it started (the accessibility bus, the registry) goes with it, or now.
                os.killpg(proc.pid, signal.SIGKILL)
            break
        except subprocess.TimeoutExpired:
            continue
        except ProcessLookupError:
            break


class SessionBus:
    """A private session bus, with the system's service files: what a desktop's bus may start, this
    one may too, so a test sees whether the program makes it start anything."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="pellisk-bus-")
        self.address = "unix:path=" + os.path.join(self.folder, "bus")
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + self.address],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder),
                                     start_new_session=True)
        wait_for(lambda: os.path.exists(os.path.join(self.folder, "bus")), "the session bus")

    def stop(self):
        _end_group(self.proc)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def gdbus(bus, *args, timeout=10):
    result = subprocess.run(["gdbus", "call", "--address", bus] + list(args), capture_output=True, text=True,
                            timeout=timeout)
    if result.returncode != 0:
        raise A11yError("gdbus %s failed: %s" % (" ".join(args), result.stderr.strip()))
    return result.stdout.strip()


def owner(bus, name):
    """The unique name owning name on the bus, or None."""
    try:
        return gdbus(bus, "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                     "org.freedesktop.DBus.GetNameOwner", name).strip("(',)")
    except A11yError:
        return None


class Service:
    """at-spi-bus-launcher on the session bus at bus, with a home and runtime folder of its own
    (where the accessibility bus's socket goes), ended with everything it started."""

    def __init__(self, bus, enabled=False, screen_reader=False, timeout=20.0):
        self.bus = bus
        self.timeout = timeout
        self.folder = tempfile.mkdtemp(prefix="pellisk-a11y-")
        os.chmod(self.folder, 0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS")}
        # Settings of its own, in memory: the status a test turns on is the session's, not the
        # machine's, and needs no settings service on the bus.
        env.update(DBUS_SESSION_BUS_ADDRESS=bus, HOME=self.folder, XDG_RUNTIME_DIR=self.folder, NO_AT_BRIDGE="1",
                   GSETTINGS_BACKEND="memory")
        self.log_path = os.path.join(self.folder, "launcher.log")
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        try:
            self.address = wait_for(self._address, "the accessibility bus's address", timeout)
            if enabled:
                self.enable()
            if screen_reader:
                self.enable("ScreenReaderEnabled")
        except BaseException:
            self.stop()
            raise

    def _address(self):
        if self.proc.poll() is not None:
            raise A11yError("at-spi-bus-launcher exited with %d" % self.proc.returncode)
        try:
            return gdbus(self.bus, "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                         "org.a11y.Bus.GetAddress").strip("(',)")
        except A11yError:
            return None

    def enable(self, prop="IsEnabled", value=True):
        """As a desktop does when a screen reader is turned on (or off)."""
        gdbus(self.bus, "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
              "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", prop, "<%s>" % ("true" if value else "false"))

    def stop(self):
        _end_group(self.proc)
        self.proc = None
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


class Node:
    """One accessible object as read: role, name, states, and what its interfaces give."""

    def __init__(self, role, name, states, children, extents=None, text=None, actions=None, interfaces=None):
        self.role, self.name, self.states, self.children = role, name, states, children
        self.extents, self.text, self.actions, self.interfaces = extents, text, actions, interfaces

    def heard(self):
        return "%s %r" % (self.role, self.name)

    def outline(self):
        """The tree in one line: application 'Pellisk' → frame 'Form1', frame 'Form2'."""
        if not self.children:
            return self.heard()
        inner = ", ".join(c.outline() if c.children else c.heard() for c in self.children)
        return "%s → %s" % (self.heard(), inner)

    def child(self, name):
        return next((c for c in self.children if c.name == name), None)


class Reader:
    """The client library on the service's accessibility bus."""

    def __init__(self, service):
        os.environ["AT_SPI_BUS_ADDRESS"] = service.address
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self.Atspi, self.GLib = Atspi, GLib
        self.events = []
        self._listener = None

    def pump(self):
        """Lets the client library take what came (events) without blocking."""
        context = self.GLib.MainContext.default()
        while context.iteration(False):
            pass

    def app(self, name):
        """The application of that name among the desktop's, or None."""
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_name() == name:
                    return app
            except Exception:
                continue  # a program that left while the desktop was read
        return None

    def wait_app(self, name, timeout=10.0):
        return wait_for(lambda: self.app(name), "%s among the desktop's applications" % name, timeout, pump=self.pump)

    def read(self, acc, deep=True):
        Atspi = self.Atspi
        states = {Atspi.StateType(s).value_nick for s in acc.get_state_set().get_states()}
        node = Node(acc.get_role_name(), acc.get_name(), states & set(STATES), [],
                    interfaces=set(acc.get_interfaces()))
        if "Component" in node.interfaces:
            e = Atspi.Component.get_extents(acc, Atspi.CoordType.SCREEN)
            w = Atspi.Component.get_extents(acc, Atspi.CoordType.WINDOW)
            node.extents = {"screen": (e.x, e.y, e.width, e.height), "window": (w.x, w.y, w.width, w.height)}
        if "Text" in node.interfaces:
            node.text = Atspi.Text.get_text(acc, 0, -1)
        if "Action" in node.interfaces:
            node.actions = [Atspi.Action.get_action_name(acc, i) for i in range(Atspi.Action.get_n_actions(acc))]
        if deep:
            node.children = [self.read(acc.get_child_at_index(i)) for i in range(acc.get_child_count())]
        return node

    def tree(self, name):
        app = self.app(name)
        return self.read(app) if app is not None else None

    def wait_tree(self, name, predicate, what, timeout=10.0):
        """The application's tree once predicate(tree) holds."""
        def ready():
            tree = self.tree(name)
            return tree if tree is not None and predicate(tree) else None
        return wait_for(ready, what, timeout, pump=self.pump)

    def find(self, name, *path):
        """The accessible under the application name at the child names in path."""
        acc = self.app(name)
        for part in path:
            if acc is None:
                return None
            acc = next((acc.get_child_at_index(i) for i in range(acc.get_child_count())
                        if acc.get_child_at_index(i).get_name() == part), None)
        return acc

    def listen(self, *kinds):
        """Records the events of these kinds ("window:activate", "object:state-changed") from now on,
        each as (type, detail1, role and name of its source), in self.events."""
        def on(event):
            try:
                source = "%s %r" % (event.source.get_role_name(), event.source.get_name())
            except Exception:
                source = "?"
            self.events.append((event.type, event.detail1, source))
        self._listener = self.Atspi.EventListener.new(on)
        for kind in kinds:
            self._listener.register(kind)

    def wait_event(self, type_, source, detail1=None, timeout=10.0):
        def seen():
            return any(t == type_ and s == source and (detail1 is None or d == detail1) for t, d, s in self.events)
        return wait_for(seen, "%s from %s (seen: %s)" % (type_, source, self.events[-12:]), timeout, pump=self.pump)

    def do_action(self, name, *path):
        acc = self.find(name, *path)
        if acc is None:
            raise A11yError("no %s under %s" % ("/".join(path), name))
        return self.Atspi.Action.do_action(acc, 0)
