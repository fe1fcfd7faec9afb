#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pellisk heard as well as seen, on every desktop: the desktop's accessibility service (at-spi2-core's
bus launcher and registry) on a session bus of the case's own, and the program read through the real
client library as a screen reader reads it (atspi/a11y.py). The forms and their states as the
desktop changes them, the error box read and answered through its button's action, a screen reader
turned on after the program started; and Orca itself, on openbox."""

import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from atspi import a11y  # noqa: E402
from desktops import DESKTOPS  # noqa: E402
from desktops.case import ProgramCase, on_desktops, program, unless  # noqa: E402
from desktops.process import end, mapped_libraries, start_bus  # noqa: E402

TREE = "application 'Pellisk' → frame 'Form1', frame 'Form2'"
BOX = "Application Error"
SHOWN = {"showing", "visible", "enabled", "sensitive", "resizable"}


class Accessible:
    """What a case of these needs: the service and a reader of its own."""

    labels = ("atspi",)

    def accessibility(self, enabled=True):
        """A session bus of the case's own with the accessibility service on it, turned on or not,
        and a reader of the accessibility bus; the programs started from now on are on that bus."""
        folder = tempfile.mkdtemp(prefix="pellisk-atspi-")
        self.addCleanup(shutil.rmtree, folder, True)
        bus, pid = start_bus(folder)
        self.addCleanup(end, pid, 3.0, False)
        service = a11y.Service(bus, enabled=enabled)
        self.addCleanup(service.stop)
        reader = a11y.RemoteReader(service)
        self.addCleanup(reader.close)
        self.env = self.session.client_env(DBUS_SESSION_BUS_ADDRESS=bus, NO_AT_BRIDGE="1")
        if self.quirk("no-server-decorations") and "LSAN_OPTIONS" in self.env:
            self.env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % os.path.join(
                os.path.dirname(a11y.__file__), "libdecor_lsan.supp")
        return service, reader

    def both_forms(self, reader):
        return reader.wait_tree("Pellisk", lambda t: len(t.children) == 2, "both forms in the tree", 20)


class Heard(Accessible):
    """The scenarios; on_desktops below makes a test class of them for each desktop."""

    def test_a_screen_reader_reads_both_forms_with_the_states_the_desktop_gives_them(self):
        _, reader = self.accessibility()
        run = self.start(program("PELLISK"), env=self.env)
        tree = self.both_forms(reader)
        self.assertEqual(tree.outline(), TREE)
        for form in tree.children:
            self.assertTrue(SHOWN <= form.states, "%s: %s" % (form.name, form.states))
            x, y, width, height = form.extents["screen"]
            self.assertEqual(form.extents["window"], (0, 0, width, height), form.name)
        # The keyboard is in the one form the desktop made active, or in none.
        active = [f.name for f in tree.children if "active" in f.states]
        self.assertLessEqual(len(active), 1, [f.states for f in tree.children])
        self.assertEqual([f.name for f in tree.children if "focused" in f.states], active)
        if self.quirk("no-remote-control"):
            return

        windows = self.session.wait_for_windows(["Form1", "Form2"])
        for form in tree.children:
            extents = form.extents["screen"]
            if self.family == "x11":
                if form.name == "Form2" and self.quirk("misplaced-transient-notice"):
                    continue
                self.assertEqual(extents, windows[form.name].client, "%s: where the desktop has it" % form.name)
            else:
                self.assertEqual(extents[:2], (0, 0), "%s: a Wayland client knows no screen position" % form.name)
        reader.keep("Form2", "Pellisk", "Form2")
        self.session.close("Form2")
        tree = reader.wait_tree("Pellisk", lambda t: len(t.children) == 1, "Form2 to leave the tree")
        self.assertEqual(tree.outline(), "application 'Pellisk' → frame 'Form1'")
        self.assertEqual(reader.states("Form2") & {"showing", "visible", "active", "focused"}, set(),
                         "a closed form is neither shown nor active")
        self.session.close("Form1")
        self.assert_exits(run, 0)

    @unless("no-remote-control", "no-minimise", "no-minimise-notice")
    def test_minimising_form1_takes_form2_out_of_the_tree_and_restoring_brings_both_back(self):
        _, reader = self.accessibility()
        run = self.start(program("PELLISK"), env=self.env)
        self.both_forms(reader)
        self.session.wait_for_windows(["Form1", "Form2"])
        reader.keep("Form1", "Pellisk", "Form1")
        reader.keep("Form2", "Pellisk", "Form2")
        self.session.minimise("Form1")
        tree = reader.wait_tree("Pellisk", lambda t: len(t.children) == 1, "Form2 to go with Form1")
        self.assertEqual(tree.outline(), "application 'Pellisk' → frame 'Form1'")
        form1 = reader.states("Form1")
        self.assertTrue({"iconified", "visible"} <= form1, form1)
        self.assertEqual(form1 & {"showing", "active", "focused"}, set(), form1)
        self.assertEqual(reader.states("Form2") & {"showing", "visible", "active"}, set())
        self.session.activate("Form1")
        tree = reader.wait_tree("Pellisk", lambda t: len(t.children) == 2, "both forms back")
        self.assertEqual(tree.outline(), TREE)
        self.assertTrue({"showing", "visible"} <= reader.states("Form2"))
        self.assertNotIn("iconified", reader.states("Form1"))
        self.session.close("Form1")
        self.assert_exits(run, 0)

    def test_the_error_box_reads_as_an_alert_and_its_ok_button_answers_it(self):
        _, reader = self.accessibility()
        run = self.start(program("PELLISK_BROKEN_STARTUP"), env=self.env)
        name = os.path.basename(program("PELLISK_BROKEN_STARTUP"))
        tree = reader.wait_tree(name, lambda t: len(t.children) == 1 and len(t.children[0].children) == 2, "the box",
                                20)
        alert = tree.children[0]
        self.assertEqual((alert.role, alert.name), ("alert", BOX))
        self.assertTrue({"active", "modal", "showing"} <= alert.states, alert.states)
        label, ok = alert.children
        self.assertEqual(label.role, "label")
        self.assertRegex(label.text, r"Exception FormReadError in module %s\.\nError reading form TFORM2" % name)
        self.assertEqual(label.name, label.text)
        self.assertEqual((ok.role, ok.name, ok.actions), ("push button", "OK", ["click"]))
        self.assertTrue({"focused", "focusable", "is-default"} <= ok.states, ok.states)
        # The button is in the box, wherever the box is.
        bx, by, bw, bh = alert.extents["screen"]
        ox, oy, ow, oh = ok.extents["screen"]
        self.assertTrue(bx <= ox and by <= oy and ox + ow <= bx + bw and oy + oh <= by + bh, (alert.extents, ok.extents))
        self.assertTrue(reader.do_action(name, BOX, "OK"))
        self.assert_exits(run, 1)

    def test_a_screen_reader_turned_on_after_the_program_started_finds_it(self):
        service, reader = self.accessibility(enabled=False)
        run = self.start(program("PELLISK"), env=self.env)
        if not self.quirk("no-remote-control"):
            self.session.wait_for_windows(["Form1", "Form2"])
        self.wait_until_settled(run)
        self.assertIsNone(reader.tree("Pellisk"), "registered with no screen reader there")
        if not self.quirk("no-server-decorations"):  # where libdecor maps it for itself
            self.assertNotIn("libdbus-1", mapped_libraries(run.pid), "no D-Bus library while no screen reader is there")
        service.enable("ScreenReaderEnabled")
        self.assertEqual(self.both_forms(reader).outline(), TREE)


on_desktops(Heard, DESKTOPS, globals())


class Orca(Accessible, ProgramCase):
    """Orca itself, on openbox, started after the program as a user starts it: it turns accessibility
    on by itself. What it would say is in its debug output (the machine has no speech synthesiser to
    say it), which it writes whole only when it ends: the steps are paced by the events a reader of
    the case's own sees, and what Orca said is read once it has gone."""

    desktop = "openbox"

    def test_orca_speaks_the_forms_and_the_box(self):
        _, reader = self.accessibility(enabled=False)
        run = self.start(program("PELLISK"), env=self.env)
        self.session.wait_for_windows(["Form1", "Form2"])
        home = tempfile.mkdtemp(prefix="pellisk-orca-")
        self.addCleanup(shutil.rmtree, home, True)
        debug = os.path.join(home, "orca.out")
        env = dict(self.env, HOME=home, XDG_RUNTIME_DIR=home, GSETTINGS_BACKEND="memory")
        orca = self.session.spawn(["orca", "-u", os.path.join(home, "prefs"), "--debug-file=" + debug], env,
                                  log=os.path.join(home, "orca.log"))
        self.both_forms(reader)
        reader.listen("window:activate", "object:state-changed:focused")
        settle = 1.0  # for Orca to take each event after the case's reader has

        for form in ("Form2", "Form1"):
            self.session.activate(form)
            reader.wait_event("window:activate", "frame '%s'" % form)
            time.sleep(settle)
        broken = program("PELLISK_BROKEN_STARTUP")
        box = self.start(broken, env=self.env)
        reader.wait_event("object:state-changed:focused", "push button 'OK'", detail1=1, timeout=20)
        time.sleep(settle)
        self.assertTrue(reader.do_action(os.path.basename(broken), BOX, "OK"))
        self.assert_exits(box, 1)
        self.session.close("Form1")
        self.assert_exits(run, 0)

        end(orca.pid)
        orca.wait(timeout=5)
        with open(debug, errors="replace") as f:
            said = [" ".join(line.split()) for line in re.findall(r"SPEECH OUTPUT: '(.*?)'\{", f.read(), re.S)]
        print("Orca said: %s" % said, file=sys.stderr)
        expected = ["Screen reader on.", "Form2 frame.", "Form1 frame.", "alert %s." % BOX,
                    "Exception FormReadError in module %s. Error reading form TFORM2" % os.path.basename(broken),
                    "OK push button."]
        heard = iter(said)
        # Each in its turn, after the one before; the message's text is heard from its start.
        missing = [line for line in expected if not any(s.startswith(line) for s in heard)]
        self.assertEqual(missing, [], said)
