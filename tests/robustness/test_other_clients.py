#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What other X clients and a broken X server can do to Pellisk, under each window manager and none:
a message box destroyed under the program, its windows unmapped, notices of things that never
happened, a server without the cursor font. Each case ends with the program closed as a user closes
it, with exit 0. CTest passes the programs' paths in the environment."""

import os
import tempfile
import time
import unittest

import harness
from harness import DesktopError, parse_state, wait_for
from desktops.case import on_desktops

FORM_SIZE_96 = (635, 299)


class OtherClientCase:
    """The helpers of the cases below, which run under each window manager and none."""
    area = "robustness"

    def start_program(self, variable, *args):
        run = self.session.program([harness.program(variable)] + list(args))
        self.addCleanup(run.end)
        return run

    def windows(self, titles):
        """{title: id}: as the window manager lists them, or as mapped windows where there is none."""
        if self.session.wm is None:
            return harness.find_windows_without_wm(self.session, titles)
        return self.session.wait_for_ids(titles)

    def x_client(self, *args):
        return self.session.run([harness.program("PELLISK_X_CLIENT")] + [str(a) for a in args])

    def close(self, wid):
        """As a user closes a window: the title bar's button, or where no window manager draws one,
        the same request from another client."""
        if self.session.wm is None:
            self.x_client("close", hex(wid))
        else:
            harness.close_by_window_manager(self.session, wid)

    def assert_exits(self, run, code, stderr, within=5.0):
        returned = run.wait(within)
        self.assertIsNotNone(returned, "the program did not end within %.1f s; stderr: %s" % (within, run.stderr_text()))
        self.assertEqual(returned, code, run.stderr_text())
        if stderr is not None:
            self.assertEqual(run.stderr_lines(), list(stderr))

    def assert_closes(self, run, form1, stderr=()):
        self.assertTrue(run.running(), "the program ended with %s: %s" % (run.proc.poll(), run.stderr_text()))
        self.close(form1)
        self.assert_exits(run, 0, stderr)


class MessageBoxGone(OtherClientCase):
    """Another client destroys a message box (xdotool windowclose): the box ends as if answered."""

    def test_start_up_box_destroyed_ends_the_program_at_once(self):
        run = self.start_program("PELLISK_BROKEN_STARTUP")
        box = self.windows(["Application Error"])["Application Error"]
        self.assertTrue(run.running())
        self.session.run(["xdotool", "windowclose", str(box)])
        started = time.monotonic()
        code = run.wait(5)
        self.assertIsNotNone(code, "the program waits for ever for a box that is gone")
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertEqual(code, 1)
        lines = run.stderr_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("Application Error: Exception FormReadError", lines[0])

    def test_box_over_the_forms_destroyed_gives_them_back(self):
        # The fault probe's box disables Form1 and Form2 while it is up; destroyed, it gives them
        # back as answered, and Form1 closes the program.
        run = self.start_program("PELLISK_FAULT_PROBE", "modal-begin")
        title = run.line_starting("title=")
        before = parse_state(run.line_starting("before "))
        self.assertEqual(run.line_starting("handled "), "OnModalBegin failed on purpose")
        box = self.windows([title])[title]
        self.session.run(["xdotool", "windowclose", str(box)])
        after = parse_state(run.line_starting("after ", timeout=5))
        self.assertEqual(after["disabled"], before["disabled"], "the windows the box disabled are enabled again")
        form1 = self.windows(["Form1", "Form2"])["Form1"]
        probe = os.path.basename(harness.program("PELLISK_FAULT_PROBE"))
        self.assert_closes(run, form1, ["%s: %s: OnModalBegin failed on purpose." % (probe, title)])


class Unmapped(OtherClientCase):
    """Another client unmaps a form (xdotool windowunmap): the program still shows it, so it comes
    back, managed as before, and the program closes."""

    def test_each_form_unmapped_comes_back(self):
        run = self.start_program("PELLISK")
        windows = self.windows(["Form1", "Form2"])
        for title in ("Form2", "Form1"):
            with self.subTest(unmapped=title):
                self.session.run(["xdotool", "windowunmap", str(windows[title])])
                wait_for(lambda: self.session.map_state(windows[title]) == "IsViewable",
                                      "%s on screen again" % title, timeout=5)
                self.assertEqual(self.windows([title])[title], windows[title])
        self.assertTrue(run.running())
        if self.session.wm is not None:
            self.assertEqual(self.session.managed_titles(), ["Form1", "Form2"])
        self.assert_closes(run, windows["Form1"])


class SyntheticNotices(OtherClientCase):
    """Notices another client makes up with SendEvent describe nothing that happened."""

    def test_destroy_notice_of_form1_is_ignored(self):
        run = self.start_program("PELLISK")
        form1 = self.windows(["Form1", "Form2"])["Form1"]
        self.x_client("send-destroy", hex(form1))
        time.sleep(0.5)
        self.assertTrue(run.running(), "a made-up DestroyNotify ended the program with %s" % run.proc.poll())
        self.assertEqual(self.session.map_state(form1), "IsViewable")
        self.assert_closes(run, form1)

    def test_configure_notice_size_is_ignored(self):
        # Taken for Form1's size, a made-up 65535x65535 would be scaled by the DPI change to half
        # of the largest size the layer keeps.
        run = self.start_program("PELLISK")
        form1 = self.windows(["Form1", "Form2"])["Form1"]
        self.x_client("send-configure", hex(form1), 10, 10, 65535, 65535)
        time.sleep(0.3)
        self.session.set_xft_dpi(48)
        half = tuple((v + 1) // 2 for v in FORM_SIZE_96)
        try:
            wait_for(lambda: self.session.client_size(form1) == half, "Form1 at half its size", timeout=5)
        except DesktopError:
            self.fail("Form1 is %dx%d at Xft.dpi 48, not %dx%d" % (self.session.client_size(form1) + half))
        self.assert_closes(run, form1)


class MonitorLayouts(OtherClientCase):
    """Monitor layouts another client set (xrandr --setmonitor) with no primary monitor or one
    partly beyond the screen's edge: the forms are placed on the screen, where a user sees them."""

    def check_forms_on_the_screen(self, *monitors):
        for monitor in monitors:
            self.session.run(["xrandr", "--setmonitor"] + list(monitor))
        run = self.start_program("PELLISK")
        windows = self.windows(["Form1", "Form2"])
        for title, wid in windows.items():
            x, y, _, _ = self.session.client_rect(wid)
            self.assertTrue(0 <= x < 640 and 0 <= y < 1024, "%s at (%d, %d)" % (title, x, y))
        self.assert_closes(run, windows["Form1"])

    def test_none_primary_and_an_off_screen_monitor_listed_first(self):
        self.check_forms_on_the_screen(("far", "1000/300x800/200+-30000+-30000", "none"),
                                       ("main", "1280/339x1024/271+0+0", "screen"))

    def test_primary_monitor_half_beyond_the_left_edge(self):
        self.check_forms_on_the_screen(("*half", "1280/339x1024/271+-640+0", "screen"))


class NoCursorFont(OtherClientCase):
    """An X server whose font path has no cursor font: the program makes no cursor, says so once,
    and its windows keep the default one."""

    def test_pointer_over_the_forms_and_a_close(self):
        with tempfile.TemporaryDirectory() as fonts:
            with open(os.path.join(fonts, "fonts.dir"), "w") as listing:
                listing.write("0\n")
            self.session.run(["xset", "fp=", fonts])
            run = self.start_program("PELLISK")
            windows = self.windows(["Form1", "Form2"])
            for title in ("Form1", "Form2", "Form1"):
                self.session.run(["xdotool", "mousemove", "--window", str(windows[title]), "40", "40"])
                time.sleep(0.2)
            self.assertEqual(self.windows(["Form1", "Form2"]), windows)
            if self.session.wm is not None:
                self.assertEqual(self.session.managed_titles(), ["Form1", "Form2"], "no box came up")
            self.assert_closes(run, windows["Form1"], stderr=None)
            lines = run.stderr_lines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("cursor", lines[0])
            self.assertIn("BadName", lines[0])


for case in (MessageBoxGone, Unmapped, SyntheticNotices, MonitorLayouts, NoCursorFont):
    on_desktops(case, ("openbox", "xfwm4", "fluxbox", "icewm", "bare"), globals())


if __name__ == "__main__":
    unittest.main()
