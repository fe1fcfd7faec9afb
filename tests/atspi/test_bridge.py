# SPDX-License-Identifier: MIT
"""What the accessibility bridge answers on a real bus, with the program's forms on the headless
display (tests/atspi/atspi_probe.cpp, driven on stdin): the desktop's accessibility service and its
registry from at-spi2-core on a private session bus, read through the real client library. And
what the program does where no screen reader is, no service, or no session bus; what it does
when a client floods it or breaks the protocol, or the accessibility bus goes away."""

import os
import queue
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y  # noqa: E402

PROBE = os.environ.get("PELLISK_ATSPI_PROBE", "")
NAME = "pellisk_atspi_probe"  # the application's title, from the executable's name


class Probe:
    """The probe on the session bus at bus (None: the environment names none)."""

    def __init__(self, bus, extra_env=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "AT_SPI_BUS_ADDRESS", "DISPLAY")}
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus
        env.update(extra_env or {})
        self.proc = subprocess.Popen([PROBE], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("ready")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def expect(self, line, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                got = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise a11y.A11yError("the probe did not say %r within %.0f s" % (line, timeout)) from None
            if got == line:
                return
            if got.startswith("unknown"):
                raise a11y.A11yError("the probe did not know " + got)

    def send(self, command, wait=True):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        if wait and not command.startswith("box"):
            self.expect("done " + command)

    def finish(self, timeout=10.0):
        """Closes Form1; the exit code and what it wrote on stderr."""
        if self.proc.poll() is None:
            try:
                self.send("quit", wait=False)
            except BrokenPipeError:
                pass
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        return code, self.proc.stderr.read()

    def mapped(self, part):
        with open("/proc/%d/maps" % self.proc.pid) as maps:
            return [line for line in maps if part in line]

    def sockets(self):
        found = []
        for fd in os.listdir("/proc/%d/fd" % self.proc.pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (self.proc.pid, fd)).startswith("socket:"):
                    found.append(fd)
            except OSError:
                pass
        return found

    def switches(self):
        with open("/proc/%d/status" % self.proc.pid) as status:
            return sum(int(line.split()[1]) for line in status if "ctxt_switches" in line)


def app_name(service):
    """The program's unique name on the accessibility bus, from the registry's list."""
    import dbus
    bus = dbus.bus.BusConnection(service.address)
    registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", introspect=False)

    def find():
        for name, path in registry.GetChildren(dbus_interface="org.a11y.atspi.Accessible"):
            app = bus.get_object(name, path, introspect=False)
            try:
                if app.Get("org.a11y.atspi.Accessible", "Name", dbus_interface="org.freedesktop.DBus.Properties") == NAME:
                    return str(name)
            except dbus.DBusException:
                continue
        return None
    return a11y.wait_for(find, "the program in the registry")


class BridgeCase(unittest.TestCase):
    def setUp(self):
        self.bus = a11y.SessionBus()
        self.addCleanup(self.bus.stop)
        self.probe = None

    def start_service(self, **kw):
        service = a11y.Service(self.bus.address, **kw)
        self.addCleanup(service.stop)
        return service

    def start_probe(self, bus=True, extra_env=None):
        self.probe = Probe(self.bus.address if bus else None, extra_env)
        self.addCleanup(self._end_probe)
        return self.probe

    def _end_probe(self):
        if self.probe and self.probe.proc.poll() is None:
            self.probe.proc.kill()
            self.probe.proc.wait()

    def assert_ends_well(self):
        code, err = self.probe.finish()
        self.assertEqual(code, 0, err)
        return err


class Tree(BridgeCase):
    def test_the_forms_read_as_frames_of_the_application_with_their_states_and_interfaces(self):
        service = self.start_service(enabled=True)
        self.start_probe()
        reader = a11y.Reader(service)
        tree = reader.wait_tree(NAME, lambda t: len(t.children) == 2, "both forms")
        self.assertEqual(tree.outline(), "application %r → frame 'Form1', frame 'Form2'" % NAME)
        form1, form2 = tree.children
        for form in (form1, form2):
            self.assertEqual(form.interfaces, {"Accessible", "Component"})
            self.assertTrue({"showing", "visible", "enabled", "sensitive", "resizable"} <= form.states, form.states)
        self.assertTrue({"active", "focused"} <= form2.states, "shown last, Form2 has the keyboard")
        self.assertFalse({"active", "focused"} & form1.states)
        self.assertEqual(form1.extents["window"][:2], (0, 0))

        app = reader.app(NAME)
        Atspi = reader.Atspi
        self.assertEqual((app.get_toolkit_name(), app.get_atspi_version()), ("Pellisk", "2.1"))
        self.assertGreaterEqual(app.get_id(), 0, "the registry numbered the application when it embedded it")
        self.assertEqual(app.get_attributes(), {"toolkit": "Pellisk"})
        second = app.get_child_at_index(1)
        self.assertEqual((second.get_index_in_parent(), second.get_parent().get_name()), (1, NAME))
        # The interfaces each object says it has, as the bus carries them.
        import dbus
        bus = dbus.bus.BusConnection(service.address)
        name = app_name(service)
        root = bus.get_object(name, "/org/a11y/atspi/accessible/root", introspect=False)
        self.assertEqual(root.GetInterfaces(dbus_interface="org.a11y.atspi.Accessible"),
                         ["org.a11y.atspi.Accessible", "org.a11y.atspi.Application"])
        for ref in root.GetChildren(dbus_interface="org.a11y.atspi.Accessible"):
            frame = bus.get_object(ref[0], ref[1], introspect=False)
            self.assertEqual(frame.GetInterfaces(dbus_interface="org.a11y.atspi.Accessible"),
                             ["org.a11y.atspi.Accessible", "org.a11y.atspi.Component"])
        self.assert_ends_well()

    def test_states_and_events_follow_closing_minimising_and_restoring(self):
        service = self.start_service(enabled=True)
        self.start_probe()
        reader = a11y.Reader(service)
        reader.wait_tree(NAME, lambda t: len(t.children) == 2, "both forms")
        # Kept, as a reader keeps what it has read: Form2 is asked for itself, listed or not.
        form1, form2 = reader.find(NAME, "Form1"), reader.find(NAME, "Form2")
        reader.listen("window:activate", "window:deactivate", "window:minimize", "window:restore",
                      "object:state-changed", "object:children-changed")
        app = "application %r" % NAME
        on_screen = {"showing", "visible"}
        keyboard = {"active", "focused"}
        steps = [
            ("activate Form1", ["frame 'Form1'", "frame 'Form2'"], on_screen | keyboard, on_screen,
             [("window:deactivate", "frame 'Form2'"), ("window:activate", "frame 'Form1'"),
              ("object:state-changed:focused", "frame 'Form1'")]),
            ("minimise Form1", ["frame 'Form1'"], {"iconified", "visible"}, set(),
             [("window:deactivate", "frame 'Form1'"), ("window:minimize", "frame 'Form1'"),
              ("object:state-changed:showing", "frame 'Form2'"), ("object:children-changed:remove", app)]),
            ("restore Form1", ["frame 'Form1'", "frame 'Form2'"], on_screen | keyboard, on_screen,
             [("window:restore", "frame 'Form1'"), ("object:children-changed:add", app),
              ("window:activate", "frame 'Form1'")]),
            ("close Form2", ["frame 'Form1'"], on_screen | keyboard, set(),
             [("object:state-changed:visible", "frame 'Form2'"), ("object:children-changed:remove", app)]),
        ]
        watched = on_screen | keyboard | {"iconified"}
        for command, children, form1_has, form2_has, events in steps:
            reader.events.clear()
            self.probe.send(command)
            for kind, source in events:
                reader.wait_event(kind, source)
            self.assertEqual([c.heard() for c in reader.tree(NAME).children], children, command)
            self.assertEqual(reader.read(form1, deep=False).states & watched, form1_has, command)
            self.assertEqual(reader.read(form2, deep=False).states & watched, form2_has, command)
        self.assert_ends_well()

    def test_a_title_the_bus_could_not_carry_is_read_with_replacement_characters(self):
        service = self.start_service(enabled=True)
        self.start_probe()
        reader = a11y.Reader(service)
        reader.wait_tree(NAME, lambda t: len(t.children) == 2, "both forms")
        self.probe.send(r"title Form2 bad \xff byte \xe2\x80")
        self.probe.send(r"title Form1 up to\x00 the NUL")
        tree = reader.wait_tree(NAME, lambda t: t.children[1].name != "Form2", "the new titles")
        self.assertEqual([c.name for c in tree.children], ["up to", "bad \ufffd byte \ufffd"])
        self.assert_ends_well()


class Box(BridgeCase):
    def test_the_box_reads_as_an_alert_with_its_text_and_its_button_answers_it(self):
        service = self.start_service(enabled=True)
        self.start_probe()
        reader = a11y.Reader(service)
        reader.wait_tree(NAME, lambda t: len(t.children) == 2, "both forms")
        reader.listen("window:activate", "object:state-changed:focused", "object:children-changed")
        text = "Stream read error.\nSecond line, caf\u00e9."
        self.probe.send("box " + text.replace("\n", r"\x0a").replace("\u00e9", r"\xc3\xa9"))
        reader.wait_event("window:activate", "alert 'Application Error'")
        reader.wait_event("object:state-changed:focused", "push button 'OK'", detail1=1)
        tree = reader.tree(NAME)
        alert = tree.child("Application Error")
        self.assertEqual(alert.outline(), "alert 'Application Error' → label %r, push button 'OK'" % text)
        self.assertTrue({"modal", "active", "showing"} <= alert.states, alert.states)
        label, ok = alert.children
        self.assertEqual(label.text, text)
        self.assertEqual(ok.actions, ["click"])
        self.assertTrue({"focused", "focusable", "is-default"} <= ok.states, ok.states)
        for form in ("Form1", "Form2"):
            self.assertNotIn("enabled", tree.child(form).states, "the box disables the program's windows")

        # The Text interface by offsets, as a reader moves through it.
        Atspi = reader.Atspi
        acc = reader.find(NAME, "Application Error", text)
        self.assertEqual(Atspi.Text.get_character_count(acc), len(text))
        self.assertEqual(Atspi.Text.get_text(acc, 7, 11), "read")
        word = Atspi.Text.get_string_at_offset(acc, 8, Atspi.TextGranularity.WORD)
        self.assertEqual((word.content, word.start_offset, word.end_offset), ("read ", 7, 12))
        line = Atspi.Text.get_string_at_offset(acc, 25, Atspi.TextGranularity.LINE)
        self.assertEqual(line.content, "Second line, caf\u00e9.")
        self.assertEqual(Atspi.Text.get_character_at_offset(acc, len(text) - 2), ord("\u00e9"))

        reader.events.clear()
        self.assertTrue(reader.do_action(NAME, "Application Error", "OK"))
        self.probe.expect("answered")
        reader.wait_event("object:children-changed:remove", "application %r" % NAME)
        self.assertEqual(reader.tree(NAME).outline(), "application %r → frame 'Form1', frame 'Form2'" % NAME)
        err = self.assert_ends_well()
        self.assertIn("Application Error: Stream read error. Second line", err)


class WhenItRuns(BridgeCase):
    def test_a_screen_reader_turned_on_later_finds_the_program(self):
        for prop in ("IsEnabled", "ScreenReaderEnabled"):
            with self.subTest(prop):
                service = a11y.Service(self.bus.address)
                probe = Probe(self.bus.address)
                try:
                    time.sleep(0.3)
                    self.assertEqual(probe.mapped("libdbus"), [], "no D-Bus library while no screen reader is there")
                    service.enable(prop)
                    a11y.wait_for(lambda: probe.mapped("libdbus"), "the program to take libdbus", timeout=5)
                    self.assertEqual(probe.finish(), (0, ""))
                finally:
                    if probe.proc.poll() is None:
                        probe.proc.kill()
                    service.stop()

    def test_a_later_screen_reader_is_read_through_the_client_library(self):
        service = self.start_service()
        self.start_probe()
        time.sleep(0.2)
        service.enable("ScreenReaderEnabled")
        reader = a11y.Reader(service)
        tree = reader.wait_tree(NAME, lambda t: len(t.children) == 2, "both forms, once a screen reader is on")
        self.assertEqual(tree.outline(), "application %r → frame 'Form1', frame 'Form2'" % NAME)
        # Turned off again (a screen reader turns both on), the program leaves the registry's desktop.
        service.enable("ScreenReaderEnabled", False)
        service.enable("IsEnabled", False)
        a11y.wait_for(lambda: reader.app(NAME) is None, "the program to leave the desktop", pump=reader.pump)
        self.assert_ends_well()

    def test_asking_starts_nothing_on_the_session_bus_and_a_service_started_later_is_found(self):
        # The system's service files can start the launcher on this bus; the program must not make it.
        self.start_probe()
        time.sleep(0.5)
        self.assertIsNone(a11y.owner(self.bus.address, "org.a11y.Bus"), "asking started the accessibility service")
        self.assertEqual(len(self.probe.sockets()), 1, "the program watches the session bus")
        service = self.start_service(enabled=True)
        reader = a11y.Reader(service)
        reader.wait_tree(NAME, lambda t: len(t.children) == 2, "both forms, once the service is there")
        self.assert_ends_well()

    def test_without_a_screen_reader_the_program_maps_no_dbus_library_and_sleeps(self):
        self.start_service()
        self.start_probe()
        time.sleep(0.5)
        self.assertEqual(self.probe.mapped("libdbus"), [])
        before = self.probe.switches()
        time.sleep(2)
        self.assertEqual(self.probe.switches(), before, "an idle program is never woken")
        self.assertEqual(self.assert_ends_well(), "")

    def test_without_a_session_bus_the_program_has_no_socket_at_all(self):
        for env in ({}, {"XDG_RUNTIME_DIR": self.bus.folder}, {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"},
                    {"DBUS_SESSION_BUS_ADDRESS": "tcp:host=localhost,port=1"}):
            with self.subTest(env):
                os.rename(os.path.join(self.bus.folder, "bus"), os.path.join(self.bus.folder, "moved"))
                try:
                    self.start_probe(bus=False, extra_env=env)
                    time.sleep(0.3)
                    self.assertEqual(self.probe.sockets(), [])
                    self.assertEqual(self.probe.mapped("libdbus"), [])
                    self.assertEqual(self.assert_ends_well(), "", "a missing bus is not worth a word")
                finally:
                    os.rename(os.path.join(self.bus.folder, "moved"), os.path.join(self.bus.folder, "bus"))

    def test_the_default_session_bus_is_the_runtime_folder_s(self):
        runtime = os.path.join(self.bus.folder, "runtime")
        os.makedirs(runtime)
        os.symlink(os.path.join(self.bus.folder, "bus"), os.path.join(runtime, "bus"))
        service = self.start_service(enabled=True)
        self.start_probe(bus=False, extra_env={"XDG_RUNTIME_DIR": runtime})
        reader = a11y.Reader(service)
        reader.wait_tree(NAME, lambda t: len(t.children) == 2, "both forms, through $XDG_RUNTIME_DIR/bus")
        self.assert_ends_well()


class Peers(BridgeCase):
    """Clients of the accessibility bus that misbehave, and the bus itself going away."""

    def bus_of(self, service):
        import dbus
        return dbus.bus.BusConnection(service.address)

    def test_malformed_requests_are_answered_with_errors_and_the_program_goes_on(self):
        import dbus
        service = self.start_service(enabled=True)
        self.start_probe()
        name = app_name(service)
        bus = self.bus_of(service)
        root = bus.get_object(name, "/org/a11y/atspi/accessible/root", introspect=False)
        cases = [
            ("a string for an index", lambda: root.GetChildAtIndex("one", dbus_interface="org.a11y.atspi.Accessible"),
             "org.freedesktop.DBus.Error.InvalidArgs"),
            ("an index past the children", lambda: root.GetChildAtIndex(99, dbus_interface="org.a11y.atspi.Accessible"),
             "org.freedesktop.DBus.Error.InvalidArgs"),
            ("a method no interface has", lambda: root.Explode(dbus_interface="org.a11y.atspi.Accessible"),
             "org.freedesktop.DBus.Error.UnknownMethod"),
            ("an interface the root has not", lambda: root.GetText(0, -1, dbus_interface="org.a11y.atspi.Text"),
             "org.freedesktop.DBus.Error.UnknownInterface"),
            ("the name set", lambda: root.Set("org.a11y.atspi.Accessible", "Name", "x",
                                               dbus_interface="org.freedesktop.DBus.Properties"),
             "org.freedesktop.DBus.Error.PropertyReadOnly"),
            ("the Id set to a string", lambda: root.Set("org.a11y.atspi.Application", "Id", "x",
                                                         dbus_interface="org.freedesktop.DBus.Properties"),
             "org.freedesktop.DBus.Error.InvalidArgs"),
            ("a window that never was", lambda: bus.get_object(name, "/org/a11y/atspi/accessible/12345", introspect=False)
             .GetRole(dbus_interface="org.a11y.atspi.Accessible"), "org.freedesktop.DBus.Error.UnknownObject"),
            ("the application's own window", lambda: bus.get_object(name, "/org/a11y/atspi/accessible/1", introspect=False)
             .GetRole(dbus_interface="org.a11y.atspi.Accessible"), "org.freedesktop.DBus.Error.UnknownObject"),
            ("a path past a window", lambda: bus.get_object(name, "/org/a11y/atspi/accessible/2/none", introspect=False)
             .GetRole(dbus_interface="org.a11y.atspi.Accessible"), "org.freedesktop.DBus.Error.UnknownObject"),
        ]
        for what, call, error in cases:
            with self.subTest(what):
                with self.assertRaises(dbus.DBusException) as raised:
                    call()
                self.assertEqual(raised.exception.get_dbus_name(), error)
        self.assertEqual(len(root.GetChildren(dbus_interface="org.a11y.atspi.Accessible")), 2, "still answering")
        self.assertEqual(self.assert_ends_well(), "")

    def test_a_client_that_floods_and_never_reads_does_not_hold_the_program_up(self):
        import socket
        service = self.start_service(enabled=True)
        self.start_probe()
        name = app_name(service)
        # A client of the accessibility bus that sends 10,000 requests and reads nothing back.
        path = service.address.split("path=", 1)[1].split(",", 1)[0]
        flood = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        flood.connect(path)
        flood.sendall(b"\0AUTH EXTERNAL %s\r\n" % str(os.getuid()).encode().hex().encode())
        self.assertTrue(flood.recv(4096).startswith(b"OK "))
        flood.sendall(b"BEGIN\r\n" + _call(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "Hello"))
        requests = b"".join(_call(2 + i, name, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible",
                                  "GetChildren") for i in range(10000))
        flood.setblocking(False)
        sent = 0
        deadline = time.monotonic() + 10
        while sent < len(requests) and time.monotonic() < deadline:
            try:
                sent += flood.send(requests[sent:])
            except BlockingIOError:
                time.sleep(0.01)
        # Meanwhile another client is answered, and the program closes when asked.
        reader = a11y.Reader(service)
        self.assertEqual(len(reader.tree(NAME).children), 2)
        started = time.monotonic()
        code, err = self.probe.finish()
        self.assertEqual((code, err), (0, ""))
        self.assertLess(time.monotonic() - started, 5)
        flood.close()

    def test_the_accessibility_bus_going_away_leaves_the_program_running(self):
        service = self.start_service(enabled=True)
        self.start_probe()
        a11y.Reader(service).wait_tree(NAME, lambda t: len(t.children) == 2, "both forms")
        service.stop()
        self.probe.send("close Form2")
        self.probe.send("title Form1 still here")
        code, err = self.probe.finish()
        self.assertEqual(code, 0)
        self.assertLessEqual(len(err.splitlines()), 1, err)


def _call(serial, destination, path, interface, member):
    """A method call with no arguments in the bus's wire format, little-endian."""
    def field(code, sig, value):
        data = value.encode()
        body = bytes([code, 1]) + sig.encode() + b"\0"
        if sig == "g":
            body += bytes([len(data)]) + data + b"\0"
        else:
            body += len(data).to_bytes(4, "little") + data + b"\0"
        return body
    fields = b""
    for code, sig, value in ((1, "o", path), (2, "s", interface), (3, "s", member), (6, "s", destination)):
        fields += b"\0" * (-len(fields) % 8) + field(code, sig, value)
    header = b"l\1\0\1" + (0).to_bytes(4, "little") + serial.to_bytes(4, "little") + len(fields).to_bytes(4, "little")
    message = header + fields
    return message + b"\0" * (-len(message) % 8)


if __name__ == "__main__":
    unittest.main()
