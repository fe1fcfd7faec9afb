#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pellisk on GNOME Shell's Wayland session, as a user there sees it: the real program (and the
Wayland probe built like it) under gnome-shell --headless, read and driven through the shell's
Eval (window list, virtual pointer and keyboard, grab operations); and the X11 display under the
shell's Xwayland. One shell per class: each case ends what it started and leaves no window.
CTest passes the programs' paths in the environment.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktops.case import ProgramCase  # noqa: E402
from desktops.process import DesktopError, wait_for  # noqa: E402
from desktops.session import contains  # noqa: E402

PELLISK = os.environ.get("PELLISK", "")
PROBE = os.environ.get("PELLISK_WAYLAND_PROBE", "")
DESKTOP_FILE = os.environ.get("PELLISK_DESKTOP_FILE", "")
DESKTOP_ID = os.path.basename(DESKTOP_FILE)
APP_ID = DESKTOP_ID[:-len(".desktop")]
TITLE_BAR = 20  # at least this many pixels of title bar above a decorated client area


def title_bar(window):
    """The band of the frame above the client area."""
    fx, fy, fw, _ = window["frame"]
    return fx, fy, fw, window["area"][1] - fy


class ShellCase(ProgramCase):
    """A GNOME Shell for the class, with the program's desktop entry where the shell finds
    applications; each case's programs are ended and their windows gone before the next."""

    area = "gnome"
    desktop = "gnome-wayland"
    per_class = True
    labels = ("gnome", "wayland")
    timeout = 240

    @property
    def shell(self):
        return self.session

    def windows(self):
        return self.shell.shell_windows()

    def window(self, title):
        return next((w for w in self.windows() if w["title"] == title), None)

    def wait_until_no_window(self):
        wait_for(lambda: not self.windows(), "the case's windows to go", 10)

    def x_env(self, **extra):
        """A program's environment on the shell's Xwayland, as both displays are offered there."""
        return self.shell.client_env(DISPLAY=self.shell.x_display, XAUTHORITY=self.shell.x_authority, **extra)

    def shown_forms(self, decorated=True):
        """Form1 and Form2 once both are on screen, Form2 parented, each with its title bar."""
        def ready():
            windows = {w["title"]: w for w in self.windows()}
            if not {"Form1", "Form2"} <= set(windows):
                return None
            form1, form2 = windows["Form1"], windows["Form2"]
            framed = all(w["showing"] and (not decorated or title_bar(w)[3] >= TITLE_BAR) for w in (form1, form2))
            return (form1, form2) if framed and form2["transientFor"] == "Form1" else None
        return wait_for(ready, "Form1 and Form2 shown, Form2 parented", 20)

    def stacking(self):
        """The program's windows from bottom to top."""
        return [t for t in self.shell.stacking() if t in ("Form1", "Form2")]

    def focused(self):
        return self.shell.focused()

    def press_at(self, spot, took, what):
        """The primary button pressed at spot until took() says the press did what it should; the
        button stays down. The shell finds the surface under the pointer when it next draws: a
        press that came first and missed is let go and made again, as a user whose click missed
        does."""
        def pressed():
            self.shell.pointer(("move",) + tuple(spot))
            time.sleep(0.1)
            self.shell.pointer(("press",))
            try:
                return wait_for(took, what, 1.0)
            except DesktopError:
                self.shell.pointer(("release",))
                return False
        wait_for(pressed, "%s, pressing at %s: %s" % (what, spot, self.windows()), 20)


class Desktop(ShellCase):
    """The X11 desktop list (tests/e2e, class Desktop), as it reads on GNOME Shell's Wayland."""

    def check_forms(self, client):
        form1, form2 = self.shown_forms()
        for form in (form1, form2):
            self.assertEqual(form["kind"], client, form["title"])
            # The shell tied the window to the desktop entry: the name and icon it shows.
            self.assertEqual(form["app"], DESKTOP_ID, form["title"])
            # The client area, at scale 1 the form's own 635x299 pixels, under a title bar.
            self.assertEqual(form["area"][2:], [635, 299], form["title"])
            self.assertTrue(contains(form["frame"], form["area"]), form)
            self.assertGreaterEqual(title_bar(form)[3], TITLE_BAR, form["title"])
        self.assertEqual(form2["transientFor"], "Form1")
        self.assertIsNone(form1["transientFor"])
        if contains(form2["frame"], title_bar(form1)):
            self.fail("Form2 (frame %s) hides the whole title bar of Form1 (frame %s)"
                      % (form2["frame"], form1["frame"]))
        self.assertEqual(self.stacking(), ["Form1", "Form2"], "Form2, which Form1 owns, is in front of it")
        return form1, form2

    def test_two_decorated_windows_form2_owned_and_in_front(self):
        proc = self.start(PELLISK)
        self.check_forms("wayland")
        self.assertEqual(sorted(w["title"] for w in self.windows()), ["Form1", "Form2"])
        self.shell.close("Form1")
        self.assert_exits(proc, 0)

    def test_x11_display_under_the_shells_xwayland(self):
        # The same list where the program takes X11 (PELLISK_DISPLAY=x11): the shell frames the
        # windows itself, and ties them to the desktop entry by _GTK_APPLICATION_ID.
        proc = self.start(PELLISK, env=self.x_env(PELLISK_DISPLAY="x11"))
        form1, form2 = self.check_forms("x11")
        for form in (form1, form2):
            self.assertEqual(form["gtkApplicationId"], APP_ID, form["title"])
        # The window switcher lists a program's owned window under its owner, as Windows does, where
        # the window says it has no taskbar button (on Wayland no window can say so).
        self.assertEqual(self.shell.switcher_titles(), ["Form1"])
        self.shell.close("Form2")
        wait_for(lambda: self.window("Form2") is None, "Form2 to go")
        self.assert_running(proc)
        self.shell.close("Form1")
        self.assert_exits(proc, 0)


class Sizes(ShellCase):
    """Sizes the shell gives: its scale, and a size the user gives by a border or the keyboard."""

    desktop_options = {"monitor": "2560x1600"}

    def set_scale(self, scale):
        self.shell.set_monitor_scale(scale)

    def test_client_sizes_at_scale_1_and_2(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                self.set_scale(scale)
                self.addCleanup(self.set_scale, 1)
                proc = self.start(PROBE, stdin=True)
                form1, form2 = self.shown_forms()
                pixels = (635 * scale, 299 * scale)
                wait_for(lambda: self.form_sizes(proc) == {t: (pixels, (635, 299), 96 * scale, None)
                                                           for t in ("Form1", "Form2")},
                         "both forms drawn at scale %d" % scale)
                # The shell lays monitors out in pixels (its layout mode here): the client area is
                # the form's 635x299 points at the scale.
                for form in (form1, form2):
                    self.assertEqual(form["area"][2:], [635 * scale, 299 * scale], form["title"])
                proc.send("quit")
                self.assert_exits(proc, 0)
                self.wait_until_no_window()

    def drag_border(self, edge, start, end):
        """The primary button pressed on a window's border (edge: "E", "S") at start, and the
        pointer moved to end in steps; returns the release."""
        (x0, y0), (x1, y1) = start, end
        resizing_js = "global.display.get_grab_op() == imports.gi.Meta.GrabOp.RESIZING_" + edge
        self.press_at(start, lambda: self.shell.eval(resizing_js), "a press on the border to start a resize")
        self.shell.pointer(*[("move", x0 + (x1 - x0) * i // 8, y0 + (y1 - y0) * i // 8) for i in range(1, 9)])
        return lambda: self.shell.pointer(("release",))

    def test_a_size_the_user_gives_stays(self):
        # Form1 at 635x299. The user drags its right border 100 pixels out (or its bottom border
        # 60 pixels down, where Form2 lies beside it); then resizes it with the keyboard (the
        # window menu's Resize): each size stays the form's own once let go.
        proc = self.start(PROBE, stdin=True)
        form1, form2 = self.shown_forms()
        self.assertEqual(self.form_sizes(proc)["Form1"], ((635, 299), (635, 299), 96, None))
        x, y, w, h = form1["frame"]
        fx, fy, fw, fh = form2["frame"]
        edges = (("E", (x + w + 2, y + h // 2), (100, 0)), ("S", (x + w // 4, y + h + 2), (0, 60)))
        # Not where Form2 or the shadow that libdecor draws around it (and takes presses on) is.
        around_form2 = (fx - 40, fy - 40, fw + 80, fh + 80)
        edge, start, (dx, dy) = next(e for e in edges if not contains(around_form2, e[1] + (1, 1)))
        release = self.drag_border(edge, start, (start[0] + dx, start[1] + dy))
        dragged = (635 + dx, 299 + dy)
        wait_for(lambda: self.form_sizes(proc)["Form1"][0] == dragged, "Form1 drawn at %dx%d while dragged" % dragged)
        release()
        wait_for(lambda: not self.shell.eval("global.display.get_grab_op()"), "the resize to end")
        time.sleep(0.5)
        self.assertEqual(self.form_sizes(proc)["Form1"], (dragged, dragged, 96, None))
        self.assertEqual(self.window("Form1")["area"][2:], list(dragged))

        self.shell.on_window("Form1", "w.activate(global.get_current_time()); const r = w.get_frame_rect(); "
                             "global.display.begin_grab_op(w, Meta.GrabOp.KEYBOARD_RESIZING_UNKNOWN, false, false, "
                             "0, 0, global.display.get_current_time_roundtrip(), r.x + r.width / 2, "
                             "r.y + r.height / 2); "
                             "return 'ok';")
        # The first arrow picks the edge, each one after it moves the edge.
        self.shell.shell_press("Right")
        wait_for(lambda: self.shell.eval("global.display.get_grab_op() == imports.gi.Meta.GrabOp.KEYBOARD_RESIZING_E"),
                 "the right edge picked")
        self.shell.shell_press("Right")
        wait_for(lambda: self.form_sizes(proc)["Form1"][0][0] > dragged[0], "Form1 wider by the keyboard")
        self.shell.shell_press("Return")
        wait_for(lambda: not self.shell.eval("global.display.get_grab_op()"), "the resize to end")

        def settled():
            shown, sizes = tuple(self.window("Form1")["area"][2:]), self.form_sizes(proc)["Form1"]
            return shown if sizes == (shown, shown, 96, None) and shown[0] > dragged[0] else None
        wider = wait_for(settled, "Form1 drawn at the size the shell gives it")
        self.shell.on_window("Form2", "w.activate(global.get_current_time()); return 'ok';")
        wait_for(lambda: self.focused() == "Form2", "Form2 active")
        time.sleep(0.5)
        self.assertEqual(self.form_sizes(proc)["Form1"], (wider, wider, 96, None))
        self.assertEqual(self.window("Form1")["area"][2:], list(wider))
        proc.send("quit")
        self.assert_exits(proc, 0)


class NoDecorations(ShellCase):
    """An install where libdecor has no plugin to draw title bars (installed without recommends)."""

    def test_without_libdecors_plugin_the_program_takes_x11_or_says_why(self):
        plugins = tempfile.mkdtemp(prefix="pellisk-no-plugins-")
        self.addCleanup(shutil.rmtree, plugins, True)
        with self.subTest(display="Xwayland offered"):
            proc = self.start(PELLISK, env=self.x_env(LIBDECOR_PLUGIN_DIR=plugins))
            form1, form2 = self.shown_forms()
            self.assertEqual((form1["kind"], form2["kind"]), ("x11", "x11"))
            self.shell.close("Form1")
            self.assert_exits(proc, 0)
            self.wait_until_no_window()
        with self.subTest(display="Wayland alone"):
            proc = self.start(PELLISK, env=self.shell.client_env(LIBDECOR_PLUGIN_DIR=plugins))
            returncode = proc.wait(5)
            self.assertIsNotNone(returncode, "the program runs with windows nobody can move or close: %s" % self.windows())
            lines = proc.stderr_lines()
            self.assertEqual(returncode, 1, lines)
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("no title bars", lines[0])
            self.assertIn("libdecor", lines[0])
        with self.subTest(display="Wayland chosen by the user"):
            # PELLISK_DISPLAY=wayland means Wayland whatever it looks like: windows without title
            # bars, which GNOME still moves (Super and drag) and closes (Alt+F4).
            env = self.x_env(LIBDECOR_PLUGIN_DIR=plugins, PELLISK_DISPLAY="wayland")
            proc = self.start(PELLISK, env=env)
            form1, form2 = self.shown_forms(decorated=False)
            self.assertEqual((form1["kind"], form2["kind"]), ("wayland", "wayland"))
            self.assertEqual(form1["frame"], form1["area"])
            self.shell.close("Form1")
            self.assert_exits(proc, 0)


if __name__ == "__main__":
    unittest.main()
