#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pellisk as a desktop sees it: the real program on a private Xvfb with openbox, read with
wmctrl, xprop, xwininfo and xdotool. CTest passes the programs' paths in the environment."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from xsession import XSession  # noqa: E402

PELLISK = os.environ.get("PELLISK", "")
BRACKET_PROBE = os.environ.get("PELLISK_BRACKET_PROBE", "")
BROKEN_STARTUP = os.environ.get("PELLISK_BROKEN_STARTUP", "")
GRAB_PROBE = os.environ.get("PELLISK_GRAB_PROBE", "")


class ProgramCase(unittest.TestCase):
    """Each test gets its own X server, and every program it starts is ended when it is done."""

    def start_session(self, **kw):
        session = XSession(**kw)
        session.__enter__()
        self.addCleanup(session.stop)
        return session

    def start(self, session, program, **kw):
        self.assertTrue(program and os.path.exists(program), "program not built: %r" % program)
        proc = session.popen([program], **kw)

        def end():
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=5)
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        self.addCleanup(end)
        return proc

    def assert_exits(self, proc, code, within=5.0):
        try:
            returncode = proc.wait(timeout=within)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end within %.1f s" % within)
        self.assertEqual(returncode, code, proc.stderr.read() if proc.stderr else "")

    def assert_running(self, proc, seconds=0.3):
        time.sleep(seconds)
        self.assertIsNone(proc.poll(), "the program ended with %s" % proc.returncode)


class Desktop(ProgramCase):
    def test_two_managed_windows_and_nothing_else(self):
        x = self.start_session(dpi=96)
        proc = self.start(x, PELLISK)
        windows = x.wait_for_windows(["Form1", "Form2"])
        # The application object's own window never shows up on the desktop.
        time.sleep(0.2)
        self.assertEqual(sorted(title for _, title in x.managed_windows()), ["Form1", "Form2"])

        form1 = x.xprop(windows["Form1"], "_NET_WM_STATE", "WM_TRANSIENT_FOR", "WM_CLASS", "_NET_WM_PID")
        form2 = x.xprop(windows["Form2"], "_NET_WM_STATE", "WM_TRANSIENT_FOR")
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", form1)
        self.assertIn("WM_TRANSIENT_FOR:  not found", form1)
        self.assertIn('WM_CLASS(STRING) = "pellisk", "Pellisk"', form1)
        self.assertIn("_NET_WM_PID(CARDINAL) = %d" % proc.pid, form1)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", form2)
        self.assertIn("WM_TRANSIENT_FOR(WINDOW): window id # 0x%x" % windows["Form1"], form2)
        for title in ("Form1", "Form2"):
            self.assertEqual(x.client_size(windows[title]), (635, 299), title)
            self.assertEqual(x.map_state(windows[title]), "IsViewable", title)

    def test_windows_carry_the_application_icon(self):
        x = self.start_session(dpi=96)
        self.start(x, PELLISK)
        windows = x.wait_for_windows(["Form1", "Form2"])
        for title in ("Form1", "Form2"):
            # xprop reads a few KB of a property unless told more. Launchers take 256 pixels from
            # the icon theme; the window carries the sizes of title bars and task switchers.
            icon = x.run(["xprop", "-len", "1000000", "-id", str(windows[title]), "_NET_WM_ICON"]).stdout
            sizes = re.findall(r"Icon \((\d+) x (\d+)\)", icon)
            self.assertEqual(sizes, [(s, s) for s in ("16", "24", "32", "48")], title)

    def test_client_area_scales_with_dpi(self):
        # The server's own DPI and the desktop's Xft.dpi setting both give 144; 635x299 * 1.5.
        for setting in ({"dpi": 144}, {"dpi": 96, "xft_dpi": 144}):
            with self.subTest(**setting):
                x = XSession(**setting)
                with x:
                    proc = self.start(x, PELLISK)
                    windows = x.wait_for_windows(["Form1", "Form2"])
                    for title in ("Form1", "Form2"):
                        self.assertEqual(x.client_size(windows[title]), (953, 449), title)
                    proc.kill()
                    proc.wait(timeout=5)

    def test_closing_form2_hides_it_and_the_program_goes_on(self):
        x = self.start_session(dpi=96)
        proc = self.start(x, PELLISK)
        windows = x.wait_for_windows(["Form1", "Form2"])
        x.run(["wmctrl", "-i", "-c", hex(windows["Form2"])])
        x.wait_for(lambda: "Form2" not in [t for _, t in x.managed_windows()], "Form2 to go")
        self.assertEqual(x.map_state(windows["Form2"]), "IsUnMapped")
        self.assert_running(proc)
        x.run(["wmctrl", "-i", "-c", hex(windows["Form1"])])
        self.assert_exits(proc, 0)

    def test_closing_form1_ends_the_program(self):
        x = self.start_session(dpi=96)
        proc = self.start(x, PELLISK)
        windows = x.wait_for_windows(["Form1", "Form2"])
        started = time.monotonic()
        x.run(["wmctrl", "-i", "-c", hex(windows["Form1"])])  # with Form2 still open
        self.assert_exits(proc, 0)
        self.assertLess(time.monotonic() - started, 2.0)

    def test_minimising_form1_hides_form2_until_restored(self):
        x = self.start_session(dpi=96)
        proc = self.start(x, PELLISK)
        windows = x.wait_for_windows(["Form1", "Form2"])
        x.run(["xdotool", "windowminimize", str(windows["Form1"])])
        x.wait_for(lambda: "Iconic" in x.xprop(windows["Form1"], "WM_STATE"), "Form1 iconic")
        x.wait_for(lambda: x.map_state(windows["Form2"]) == "IsUnMapped", "Form2 hidden")
        self.assertNotIn("Form2", [t for _, t in x.managed_windows()])

        x.run(["wmctrl", "-i", "-a", hex(windows["Form1"])])
        x.wait_for(lambda: x.map_state(windows["Form1"]) == "IsViewable", "Form1 restored")
        x.wait_for(lambda: x.map_state(windows["Form2"]) == "IsViewable", "Form2 shown again")
        self.assertEqual(sorted(t for _, t in x.managed_windows()), ["Form1", "Form2"])
        self.assert_running(proc, 0)

    def test_fonts_are_not_loaded_at_start(self):
        # The program speaks X through xcb alone: Xlib is neither linked nor loaded. The text
        # libraries are opened by the first message box (test_message_box.py sees them then).
        needed = subprocess.run(["readelf", "-d", PELLISK], capture_output=True, text=True).stdout
        self.assertIn("libxcb.so", needed)
        for library in ("libX11", "libXft", "libfontconfig", "libfreetype"):
            self.assertNotIn(library, needed)
        x = self.start_session(dpi=96)
        proc = self.start(x, PELLISK)
        x.wait_for_windows(["Form1", "Form2"])
        with open("/proc/%d/maps" % proc.pid) as maps:
            mapped = maps.read()
        for library in ("libX11", "libXft", "libfontconfig", "libfreetype"):
            self.assertNotIn(library, mapped)


class Failures(ProgramCase):
    def test_no_display(self):
        # A display number with no server behind it.
        number = next(n for n in range(90, 200) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        for env, expected in ((dict(os.environ, DISPLAY=":%d" % number), 'cannot open display ":%d"' % number),
                              ({k: v for k, v in os.environ.items() if k != "DISPLAY"}, "DISPLAY")):
            with self.subTest(display=env.get("DISPLAY")):
                result = subprocess.run([PELLISK], env=env, capture_output=True, text=True, timeout=10)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(expected, lines[0])

    def test_server_killed_under_the_program(self):
        x = self.start_session(dpi=96)
        proc = self.start(x, PELLISK)
        x.wait_for_windows(["Form1", "Form2"])
        started = time.monotonic()
        x.kill_server()
        try:
            returncode = proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.fail("the program hung after its X server was killed")
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertEqual(returncode, 1, "a signal or another code means a crash: %s" % returncode)
        lines = proc.stderr.read().strip().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(x.display, lines[0])

    def test_startup_exception_shows_application_error(self):
        x = self.start_session(dpi=96)
        proc = self.start(x, BROKEN_STARTUP)
        box = x.wait_for_windows(["Application Error"])["Application Error"]
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", x.xprop(box, "_NET_WM_WINDOW_TYPE"))
        self.assert_running(proc, 0.2)  # the box waits for the user
        x.run(["xdotool", "windowactivate", "--sync", str(box)])
        x.run(["xdotool", "key", "--clearmodifiers", "Return"])
        self.assert_exits(proc, 1)
        self.assertNotIn("Form1", [t for _, t in x.managed_windows()])


class Bracket(ProgramCase):
    def test_grab_is_cancelled_and_released_and_windows_enabled(self):
        x = self.start_session(dpi=96)
        proc = self.start(x, BRACKET_PROBE, stdin=subprocess.PIPE)
        self.assertEqual(proc.stdout.readline().strip(), "grabbed")
        # Another client cannot have the pointer while the holder has it...
        self.assertEqual(x.run([GRAB_PROBE]).stdout.strip(), "AlreadyGrabbed")
        proc.stdin.write("show Form2\n")
        proc.stdin.flush()
        report = proc.stdout.readline().strip()
        # ...the holder was told to cancel while it held the capture, and nobody holds it now.
        self.assertEqual(report, "cancelmode=1 capture=none disabled=0")
        x.wait_for(lambda: x.run([GRAB_PROBE]).stdout.strip() == "GrabSuccess", "the grab to be released")
        windows = x.wait_for_windows(["Form1", "Form2", "Holder"])
        for title, wid in windows.items():
            self.assertIn("Client accepts input or input focus: True", x.xprop(wid, "WM_HINTS"), title)
        x.run(["wmctrl", "-i", "-c", hex(windows["Form1"])])
        self.assert_exits(proc, 0)


if __name__ == "__main__":
    unittest.main()
