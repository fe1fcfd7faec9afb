# SPDX-License-Identifier: MIT
"""Pellisk heard on the desktops people use: the real program on a desktop session (PELLISK_DESKTOP:
openbox on Xvfb, sway, KWin or GNOME Shell on Wayland) with the desktop's accessibility service
(at-spi2-core's bus launcher and registry) on the session's own bus, read through the real client
library as a screen reader reads it. The forms and their states as the desktop changes them, the
error box read and answered through its button's action, a screen reader turned on after the
program started.

The sessions are the harness's own (tests/x11/xsession.py, tests/wayland/compositor.py,
tests/gnome/shell.py); a session with no bus of its own gets a private one here."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
for folder in ("x11", "wayland", "gnome"):
    sys.path.insert(0, os.path.join(HERE, "..", folder))
sys.path.insert(0, HERE)
import a11y  # noqa: E402
import compositor  # noqa: E402
import shell  # noqa: E402
import xsession  # noqa: E402

PELLISK = os.environ.get("PELLISK", "")
BROKEN = os.environ.get("PELLISK_BROKEN_STARTUP", "")  # start-up fails: the error box, on either display
DESKTOP = os.environ.get("PELLISK_DESKTOP", "openbox")
TREE = "application 'Pellisk' → frame 'Form1', frame 'Form2'"


class OpenboxX11:
    """Xvfb with openbox, and a session bus for it."""
    positions = True  # X11 tells a client where its windows are
    minimises = True  # and when the user minimises one
    libdecor = False  # the window manager draws the title bars

    def __enter__(self):
        self.bus = a11y.SessionBus()
        self.x = xsession.XSession(wm="openbox").__enter__()
        self.ids = {}
        return self

    def __exit__(self, *exc):
        self.x.__exit__(*exc)
        self.bus.stop()

    def program_env(self):
        env = {k: v for k, v in self.x.env.items() if k not in ("WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS")}
        env.update(DBUS_SESSION_BUS_ADDRESS=self.bus.address, NO_AT_BRIDGE="1")
        return env

    def wait_for_windows(self, titles):
        self.ids.update(self.x.wait_for_windows(titles))

    def close(self, title):
        self.x.run(["wmctrl", "-i", "-c", hex(self.ids[title])])

    def minimise(self, title):
        self.x.run(["xdotool", "windowminimize", str(self.ids[title])])

    def restore(self, title):
        self.activate(title)

    def activate(self, title):
        """As a click on its title bar or its taskbar button does."""
        self.x.run(["wmctrl", "-i", "-a", hex(self.ids[title])])

    def client_rect(self, title):
        return self.x.client_rect(self.ids[title])


class Wayland:
    positions = False  # a Wayland client is never told where its windows are
    minimises = False  # nor that the user minimised one
    libdecor = False  # the compositor draws the title bars (xdg-decoration)

    def wait_for_windows(self, titles):
        self.desktop.wait_for_windows(titles)

    def close(self, title):
        self.desktop.close(title)


class Sway(Wayland):
    def __enter__(self):
        self.bus = a11y.SessionBus()
        self.desktop = compositor.Sway(floating=True).__enter__()
        return self

    def __exit__(self, *exc):
        self.desktop.__exit__(*exc)
        self.bus.stop()

    def program_env(self):
        return self.desktop.client_env(DBUS_SESSION_BUS_ADDRESS=self.bus.address, NO_AT_BRIDGE="1")

    def client_rect(self, title):
        r = self.desktop.window(title)["window_rect"]
        return None, None, r["width"], r["height"]


class KWinWayland(Wayland):
    """KWin on its own session bus, which the accessibility service joins as on a Plasma desktop."""

    def __enter__(self):
        self.desktop = compositor.KWin().__enter__()
        return self

    def __exit__(self, *exc):
        self.desktop.__exit__(*exc)

    @property
    def address(self):
        return self.desktop.bus

    def program_env(self):
        return self.desktop.client_env(DBUS_SESSION_BUS_ADDRESS=self.desktop.bus, NO_AT_BRIDGE="1")

    def client_rect(self, title):
        return None


class GnomeWayland(Wayland):
    """GNOME Shell on Wayland, with its session bus, which the accessibility service joins."""
    libdecor = True  # the program draws its title bars with libdecor, whose plugin maps libdbus itself

    def __enter__(self):
        self.desktop = shell.GnomeShell(wayland=True).__enter__()
        return self

    def __exit__(self, *exc):
        self.desktop.__exit__(*exc)

    @property
    def address(self):
        return self.desktop.env["DBUS_SESSION_BUS_ADDRESS"]

    def program_env(self):
        return self.desktop.client_env(DBUS_SESSION_BUS_ADDRESS=self.address, NO_AT_BRIDGE="1")

    def client_rect(self, title):
        return None


DESKTOPS = {"openbox": OpenboxX11, "sway": Sway, "kwin-wayland": KWinWayland, "gnome-wayland": GnomeWayland}


def bus_address(session):
    return session.address if hasattr(session, "address") else session.bus.address


class Heard(unittest.TestCase):
    def setUp(self):
        self.session = DESKTOPS[DESKTOP]().__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=10)

    def service(self, **kw):
        service = a11y.Service(bus_address(self.session), **kw)
        self.addCleanup(service.stop)
        return service

    def start(self, program):
        proc = subprocess.Popen([program], env=self.session.program_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.procs.append(proc)
        return proc

    def assert_exits(self, proc, code, timeout=10):
        self.assertEqual(proc.wait(timeout=timeout), code, proc.stderr.read())

    def test_the_forms_read_as_frames_with_the_states_the_desktop_gives_them(self):
        reader = a11y.Reader(self.service(enabled=True))
        proc = self.start(PELLISK)
        self.session.wait_for_windows(["Form1", "Form2"])
        tree = reader.wait_tree("Pellisk", lambda t: len(t.children) == 2, "both forms")
        self.assertEqual(tree.outline(), TREE)
        for form in tree.children:
            self.assertTrue({"showing", "visible", "enabled", "sensitive", "resizable"} <= form.states,
                            "%s: %s" % (form.name, form.states))
        # The one the desktop made active has the keyboard; the other has neither.
        active = [f.name for f in tree.children if "active" in f.states]
        focused = [f.name for f in tree.children if "focused" in f.states]
        self.assertEqual(len(active), 1, [f.states for f in tree.children])
        self.assertEqual(focused, active)

        # Where each form is: on screen where the desktop says so, else in its own window.
        for form in tree.children:
            x, y, width, height = form.extents["screen"]
            self.assertEqual(form.extents["window"], (0, 0, width, height))
            rect = self.session.client_rect(form.name)
            if self.session.positions:
                self.assertEqual((x, y, width, height), rect, form.name)
            else:
                self.assertEqual((x, y), (0, 0), "%s: no screen position to give" % form.name)
                if rect:
                    self.assertEqual((width, height), rect[2:], form.name)

        form2 = reader.find("Pellisk", "Form2")
        self.session.close("Form2")
        tree = reader.wait_tree("Pellisk", lambda t: len(t.children) == 1, "Form2 to leave the tree")
        self.assertEqual(tree.outline(), "application 'Pellisk' → frame 'Form1'")
        self.assertFalse({"showing", "visible", "active", "focused"} & reader.read(form2, deep=False).states,
                         "a closed form is neither shown nor active")

        self.session.close("Form1")
        self.assert_exits(proc, 0)

    def test_minimising_form1_takes_form2_with_it_and_restoring_brings_both_back(self):
        self.assertTrue(self.session.minimises, "only where the desktop tells a program of a minimise")
        reader = a11y.Reader(self.service(enabled=True))
        proc = self.start(PELLISK)
        self.session.wait_for_windows(["Form1", "Form2"])
        reader.wait_tree("Pellisk", lambda t: len(t.children) == 2, "both forms")
        form1, form2 = reader.find("Pellisk", "Form1"), reader.find("Pellisk", "Form2")
        self.session.minimise("Form1")
        tree = reader.wait_tree("Pellisk", lambda t: len(t.children) == 1, "Form2 to go with Form1")
        self.assertEqual(tree.outline(), "application 'Pellisk' → frame 'Form1'")
        self.assertTrue({"iconified", "visible"} <= reader.read(form1, deep=False).states)
        self.assertFalse({"showing", "visible", "active"} & reader.read(form2, deep=False).states)
        self.session.restore("Form1")
        tree = reader.wait_tree("Pellisk", lambda t: len(t.children) == 2, "both forms back")
        self.assertEqual(tree.outline(), TREE)
        self.assertTrue({"showing", "visible"} <= reader.read(form2, deep=False).states)
        self.session.close("Form1")
        self.assert_exits(proc, 0)

    def test_the_error_box_reads_as_an_alert_and_its_button_answers_it(self):
        reader = a11y.Reader(self.service(enabled=True))
        proc = self.start(BROKEN)
        name = os.path.basename(BROKEN)
        self.session.wait_for_windows(["Application Error"])
        tree = reader.wait_tree(name, lambda t: len(t.children) == 1, "the box")
        alert = tree.children[0]
        self.assertEqual((alert.role, alert.name), ("alert", "Application Error"))
        label, ok = alert.children
        self.assertEqual(label.role, "label")
        self.assertIn("Error reading form TFORM2", label.text)
        self.assertEqual(label.name, label.text)
        self.assertEqual((ok.role, ok.name, ok.actions), ("push button", "OK", ["click"]))
        self.assertIn("focused", ok.states)
        self.assertTrue({"active", "modal", "showing"} <= alert.states, alert.states)
        # The button's part of the box, inside it wherever the box is.
        bx, by, bw, bh = alert.extents["screen"]
        ox, oy, ow, oh = ok.extents["screen"]
        self.assertTrue(bx <= ox and by <= oy and ox + ow <= bx + bw and oy + oh <= by + bh, (alert.extents, ok.extents))
        self.assertTrue(reader.do_action(name, "Application Error", "OK"))
        self.assert_exits(proc, 1)

    def test_a_screen_reader_turned_on_after_the_program_started_finds_it(self):
        service = self.service()
        proc = self.start(PELLISK)
        self.session.wait_for_windows(["Form1", "Form2"])
        time.sleep(0.3)
        if not self.session.libdecor:
            with open("/proc/%d/maps" % proc.pid) as maps:
                self.assertNotIn("libdbus", maps.read(), "no D-Bus library while no screen reader is there")
        reader = a11y.Reader(service)
        self.assertIsNone(reader.app("Pellisk"))
        service.enable("ScreenReaderEnabled")
        tree = reader.wait_tree("Pellisk", lambda t: len(t.children) == 2, "the program, once a screen reader is on")
        self.assertEqual(tree.outline(), TREE)
        self.session.close("Form1")
        self.assert_exits(proc, 0)


    def test_orca_speaks_the_forms_and_the_box(self):
        """Orca, started after the program as a user starts it, turns accessibility on itself. What it
        would say is in its debug output (this machine has no speech synthesiser to say it), which it
        writes whole only when it ends: the steps are paced by the events a reader of our own sees,
        and what Orca said is read once it has gone."""
        service = self.service()
        proc = self.start(PELLISK)
        self.session.wait_for_windows(["Form1", "Form2"])
        home = tempfile.mkdtemp(prefix="pellisk-orca-")
        self.addCleanup(shutil.rmtree, home, True)
        debug = os.path.join(home, "orca.out")
        env = dict(self.session.program_env(), HOME=home, XDG_RUNTIME_DIR=home, GSETTINGS_BACKEND="memory")
        with open(os.path.join(home, "orca.log"), "w") as log:
            orca = subprocess.Popen(["orca", "-u", os.path.join(home, "prefs"), "--debug-file=" + debug], env=env,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        self.addCleanup(a11y._end_group, orca)
        reader = a11y.Reader(service)
        reader.wait_tree("Pellisk", lambda t: len(t.children) == 2, "Orca to turn accessibility on")
        reader.listen("window:activate", "object:state-changed:focused")
        settle = 1.0  # for Orca to take each event after our reader has

        for form in ("Form2", "Form1"):
            self.session.activate(form)
            reader.wait_event("window:activate", "frame '%s'" % form)
            time.sleep(settle)
        box = self.start(BROKEN)
        reader.wait_event("object:state-changed:focused", "push button 'OK'", detail1=1)
        time.sleep(settle)
        self.assertTrue(reader.do_action(os.path.basename(BROKEN), "Application Error", "OK"))
        self.assert_exits(box, 1)
        self.session.close("Form1")
        self.assert_exits(proc, 0)

        a11y._end_group(orca)
        with open(debug, errors="replace") as f:
            said = [" ".join(line.split()) for line in re.findall(r"SPEECH OUTPUT: '(.*?)'\{", f.read(), re.S)]
        print("Orca said: %s" % said, file=sys.stderr)
        expected = ["Screen reader on.", "Form2 frame.", "Form1 frame.", "alert Application Error.",
                    "Exception FormReadError in module %s. Error reading form TFORM2: the stream ends early."
                    % os.path.basename(BROKEN), "OK push button."]
        heard = iter(said)
        missing = [line for line in expected if line not in heard]  # each after the one before
        self.assertEqual(missing, [], said)

if __name__ == "__main__":
    unittest.main()
