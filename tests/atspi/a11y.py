# SPDX-License-Identifier: MIT
"""The desktop's accessibility service for tests, and the program read as a screen reader reads it.

`Service(bus)` runs at-spi2-core's bus launcher on a session bus, as a desktop does (it starts the
accessibility bus, whose registry daemon is started when the first program registers), with
`enable()` doing what a desktop does when a screen reader is turned on. `SessionBus()` is a
private session bus that, unlike the desktops' (desktops.process.start_bus), may start the
system's services: for a test of what the program makes it start. `Reader(service)` reads the
tree through the real client library (python3-gi's Atspi, what Orca uses) in the process that
calls it, which must run under the Python that python3-gi is for (/usr/bin/python3) and reads one
accessibility bus, which the client library connects to once; `RemoteReader(service)` is the same
in a process of its own, for a test that runs under another Python.

Every wait has a deadline; what a session starts it ends, by process group.
"""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktops.process import DesktopError, end_child  # noqa: E402
from desktops.process import wait_for as _wait  # noqa: E402

# The Python that Debian's python3-gi (and with it the client library's bindings) is for.
SYSTEM_PYTHON = "/usr/bin/python3"

# The states the tests read, by the client library's names.
STATES = ("active", "enabled", "focusable", "focused", "iconified", "modal", "resizable", "sensitive", "showing",
          "visible", "is-default")


A11yError = DesktopError


def wait_for(predicate, what, timeout=10.0, interval=0.02, pump=None):
    """desktops.process.wait_for, letting the client library take what came (pump) before each look."""
    def look():
        if pump:
            pump()
        return predicate()
    return _wait(look, what, timeout, interval)


class _Ended:
    """What a test starts and stop() ends, as a context manager too."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


class SessionBus(_Ended):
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
        end_child(self.proc)
        shutil.rmtree(self.folder, ignore_errors=True)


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


class Service(_Ended):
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
        end_child(self.proc)  # and with it what it started: the accessibility bus, the registry
        self.proc = None
        shutil.rmtree(self.folder, ignore_errors=True)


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
        # None: the environment names the bus already (RemoteReader's process).
        if service is not None:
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
            # A child that went between the count and the ask (the tree changing as it is read) is
            # left out: what is read is then the tree after the change, as far as it goes.
            children = (acc.get_child_at_index(i) for i in range(acc.get_child_count()))
            node.children = [self.read(child) for child in children if child is not None]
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


def _node_dict(node):
    return {"role": node.role, "name": node.name, "states": sorted(node.states), "extents": node.extents,
            "text": node.text, "actions": node.actions, "interfaces": sorted(node.interfaces or ()),
            "children": [_node_dict(c) for c in node.children]}


def _dict_node(d):
    return Node(d["role"], d["name"], set(d["states"]), [_dict_node(c) for c in d["children"]],
                extents={k: tuple(v) for k, v in d["extents"].items()} if d["extents"] else None,
                text=d["text"], actions=d["actions"], interfaces=set(d["interfaces"]))


def serve():
    """RemoteReader's other end: a Reader answering one JSON command a line on stdin, on stdout,
    and letting the client library take its events between commands."""
    reader = Reader(None)
    kept = {}
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 0.01)
        reader.pump()
        if not ready:
            continue
        line = sys.stdin.readline()
        if not line:
            return
        command = json.loads(line)
        op, args = command["op"], command.get("args", [])
        try:
            if op == "tree":
                tree = reader.tree(*args)
                answer = _node_dict(tree) if tree else None
            elif op == "keep":
                kept[args[0]] = reader.find(*args[1:])
                answer = kept[args[0]] is not None
            elif op == "states":
                answer = sorted(reader.read(kept[args[0]], deep=False).states)
            elif op == "listen":
                reader.listen(*args)
                answer = True
            elif op == "events":
                answer, reader.events = reader.events, []
            elif op == "action":
                answer = bool(reader.do_action(*args))
            else:
                raise ValueError("no command %r" % op)
            reply = {"answer": answer}
        except Exception as e:  # a reply the test reads, whatever went wrong in the client library
            reply = {"error": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()


class RemoteReader:
    """A Reader in a process of its own, under the Python that python3-gi is for: its answers as
    Node records and lists, its waits here."""

    def __init__(self, service, timeout=20.0):
        self.timeout = timeout
        env = dict(os.environ, AT_SPI_BUS_ADDRESS=service.address)
        self.proc = subprocess.Popen([SYSTEM_PYTHON, os.path.abspath(__file__), "serve"], env=env, text=True, bufsize=1,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.events = []

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()

    def _ask(self, op, *args):
        self.proc.stdin.write(json.dumps({"op": op, "args": list(args)}) + "\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], self.timeout)
        line = self.proc.stdout.readline() if ready else ""
        if not line:
            raise A11yError("the reader did not answer %s %s within %.0f s" % (op, args, self.timeout))
        reply = json.loads(line)
        if "error" in reply:
            raise A11yError("the reader's %s %s failed: %s" % (op, args, reply["error"]))
        return reply["answer"]

    def tree(self, name):
        answer = self._ask("tree", name)
        return _dict_node(answer) if answer else None

    def wait_tree(self, name, predicate, what, timeout=10.0):
        def ready():
            tree = self.tree(name)
            return tree if tree is not None and predicate(tree) else None
        return wait_for(ready, what, timeout)

    def keep(self, key, name, *path):
        """Holds the accessible under the application name at the child names in path, as a screen
        reader holds what it has read, to ask it later (states) whether listed or not."""
        if not self._ask("keep", key, name, *path):
            raise A11yError("no %s under %s" % ("/".join(path), name))

    def states(self, key):
        return set(self._ask("states", key))

    def listen(self, *kinds):
        self._ask("listen", *kinds)

    def wait_event(self, type_, source, detail1=None, timeout=10.0):
        def seen():
            self.events += [tuple(e) for e in self._ask("events")]
            return any(t == type_ and s == source and (detail1 is None or d == detail1) for t, d, s in self.events)
        return wait_for(seen, "%s from %s (seen: %s)" % (type_, source, self.events[-12:]), timeout)

    def do_action(self, name, *path):
        return self._ask("action", name, *path)


if __name__ == "__main__" and sys.argv[1:] == ["serve"]:
    serve()
