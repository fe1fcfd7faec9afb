#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pellisk as an X11 desktop sees it, beyond the scenarios every desktop runs (tests/scenarios):
the real program, and programs built from the same framework, on a private Xvfb with a window
manager, read with wmctrl, xprop, xwininfo and xdotool and driven only as a user drives it. The
X11 list runs under every X11 window manager; the rest under openbox or none. CTest passes the
programs' paths in the environment."""

import os
import re
import resource
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktops import DESKTOPS  # noqa: E402
from desktops.case import (BROKEN_STARTUP_MESSAGE, ProgramCase, on_desktops, own_desktops, program,  # noqa: E402
                           scaled)
from desktops.process import DesktopError, cpu_seconds, wait_for  # noqa: E402

PELLISK = os.environ.get("PELLISK", "")
BRACKET_PROBE = os.environ.get("PELLISK_BRACKET_PROBE", "")
BROKEN_STARTUP = os.environ.get("PELLISK_BROKEN_STARTUP", "")
GRAB_PROBE = os.environ.get("PELLISK_GRAB_PROBE", "")
FAULT_PROBE = os.environ.get("PELLISK_FAULT_PROBE", "")
RESHOW_PROBE = os.environ.get("PELLISK_RESHOW_PROBE", "")
ERROR_STREAM_PROBE = os.environ.get("PELLISK_ERROR_STREAM_PROBE", "")
X_CLIENT = os.environ.get("PELLISK_X_CLIENT", "")
# The desktop entry's id without ".desktop", by which GNOME Shell ties windows to it.
APP_ID = os.path.basename(os.environ.get("PELLISK_DESKTOP_FILE", "")).removesuffix(".desktop")
X11_DESKTOPS = [name for name, cls in DESKTOPS.items() if cls.family == "x11"]


def inside(rect, x, y):
    rx, ry, rw, rh = rect
    return rx <= x < rx + rw and ry <= y < ry + rh


class X11Case(ProgramCase):
    area = "e2e"
    desktop = "openbox"

    def answer_box(self, box):
        """Return pressed as a user does once the box is up; fails saying what the user sees."""
        try:
            self.session.answer_box_with_return(box)
        except DesktopError as error:
            raise self.failureException(str(error)) from None

    def close(self, wid):
        """The title bar's close button: the window manager sends WM_DELETE_WINDOW."""
        self.session.run(["wmctrl", "-i", "-c", hex(wid)])


class X11Desktop:
    """What a user sees on every X11 window manager beyond the scenarios: the hints X11 carries,
    its launch feedback, its DPI setting. A test class of these runs under each."""
    area = "e2e"

    def answer_box(self, box):
        return X11Case.answer_box(self, box)

    def close(self, wid):
        return X11Case.close(self, wid)

    def test_form1_carries_the_launch_and_the_hints_a_taskbar_reads(self):
        # A launcher (a dock, a menu) passes its startup id and watches the root for the message
        # that ends its feedback. The id is the launcher's text: quoted whatever it holds, so that
        # its spaces and quotes stay inside the one key.
        x = self.session
        watcher = self.start(X_CLIENT, "startup-message", "20")
        self.assertEqual(watcher.line(), "watching")
        startup_id = 'dock "one" \\ two_TIME0'
        run = self.start(PELLISK, env=dict(x.env, DESKTOP_STARTUP_ID=startup_id))
        windows = x.wait_for_ids(["Form1", "Form2"])
        self.assertEqual(watcher.line(), 'message mapped=yes remove: ID="dock \\"one\\" \\\\ two_TIME0"')
        self.assertIn('_NET_STARTUP_ID(UTF8_STRING) = "dock \\"one\\" \\\\ two_TIME0"',
                      x.xprop(windows["Form1"], "_NET_STARTUP_ID"))
        self.assertIn("_NET_STARTUP_ID:  not found", x.xprop(windows["Form2"], "_NET_STARTUP_ID"))
        # What a taskbar and a pager read, as X11 spells it.
        form1 = x.xprop(windows["Form1"], "_NET_WM_STATE", "WM_TRANSIENT_FOR", "WM_CLASS", "_NET_WM_PID",
                        "_GTK_APPLICATION_ID")
        form2 = x.xprop(windows["Form2"], "_NET_WM_STATE", "WM_TRANSIENT_FOR")
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", form1, "Form1 carries the taskbar button")
        self.assertIn("WM_TRANSIENT_FOR:  not found", form1)
        self.assertIn('WM_CLASS(STRING) = "pellisk", "Pellisk"', form1)
        self.assertIn("_NET_WM_PID(CARDINAL) = %d" % run.pid, form1)
        self.assertIn('_GTK_APPLICATION_ID(UTF8_STRING) = "%s"' % APP_ID, form1)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", form2, "Form2 has no taskbar button of its own")
        self.assertIn("WM_TRANSIENT_FOR(WINDOW): window id # 0x%x" % windows["Form1"], form2)
        for title in ("Form1", "Form2"):
            self.assertEqual(x.map_state(windows[title]), "IsViewable", title)

    def test_message_boxes_are_dialogs_and_the_one_over_form1_takes_the_focus(self):
        # Nothing activates the box for the user: the key goes wherever the desktop put the focus.
        x = self.session
        with self.subTest(box="start-up exception, no window up"):
            run = self.start(BROKEN_STARTUP)
            box = x.wait_for_ids(["Application Error"])["Application Error"]
            self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", x.xprop(box, "_NET_WM_WINDOW_TYPE"))
            run.end()
            wait_for(lambda: not x.managed_windows(), "the box to go")
        with self.subTest(box="exception in Form2's show handler, Form1 up and focused"):
            run = self.start(FAULT_PROBE, "modal-begin")
            title = run.line_starting("title=")
            form1 = x.wait_for_ids(["Form1"])["Form1"]
            box = x.wait_for_ids([title])[title]
            self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", x.xprop(box, "_NET_WM_WINDOW_TYPE"))
            self.assertIn("WM_TRANSIENT_FOR(WINDOW): window id # 0x%x" % form1, x.xprop(box, "WM_TRANSIENT_FOR"))
            self.answer_box(box)
            run.line_starting("after ")  # Show returned once the box closed
            self.close(x.wait_for_ids(["Form1"])["Form1"])
            self.assert_exits(run, 0)

    @own_desktops
    def test_client_area_scales_with_dpi(self):
        # The server's own DPI and the desktop's Xft.dpi setting both give 144; 635x299 * 1.5.
        for setting in ({"dpi": 144}, {"dpi": 96, "xft_dpi": 144}):
            with self.subTest(**setting):
                x = self.start_desktop(**setting)
                run = self.start(PELLISK)
                windows = x.wait_for_ids(["Form1", "Form2"])
                expected = (953, 449)
                if "xft_dpi" not in setting and x.quirk("server-dpi-reset"):
                    # The desktop set the server back to 96 DPI: the forms follow what it says now.
                    self.assertIn("resolution:    96x96 dots per inch", x.run(["xdpyinfo"]).stdout)
                    expected = scaled(96)
                for title in ("Form1", "Form2"):
                    self.assertEqual(x.client_size(windows[title]), expected, title)
                self.close(windows["Form1"])
                self.assert_exits(run, 0)

    @own_desktops
    def test_dpi_change_around_a_maximise_leaves_form1_its_own_size(self):
        # The desktop's DPI goes from 96 to 144 before Form1 is maximised, while it is maximised, or
        # after it is restored: restored, Form1 has its own size at 144 DPI, as Form2 has.
        for when in ("before", "during", "after"):
            with self.subTest(dpi_change=when):
                x = self.start_desktop(dpi=96, xft_dpi=96)
                run = self.start(PELLISK)
                windows = x.wait_for_ids(["Form1", "Form2"])
                form1, form2 = windows["Form1"], windows["Form2"]
                maximised = ["wmctrl", "-i", "-r", hex(form1), "-b"]
                if when == "before":
                    x.set_xft_dpi(144)
                    wait_for(lambda: settled_size(x, form1) == scaled(144), "Form1 at 144 DPI")
                own = x.client_size(form1)
                x.run(maximised + ["add,maximized_vert,maximized_horz"])
                wait_for(lambda: settled_size(x, form1) not in (own, scaled(144)), "Form1 maximised")
                if when == "during":
                    x.set_xft_dpi(144)
                    wait_for(lambda: x.client_size(form2) == scaled(144), "Form2 at 144 DPI")
                x.run(maximised + ["remove,maximized_vert,maximized_horz"])
                if when == "after":
                    wait_for(lambda: settled_size(x, form1) == scaled(96), "Form1 restored")
                    x.set_xft_dpi(144)
                self.assertEqual(settled_size(x, form1), scaled(144),
                                 "Form1 after a DPI change %s its maximising, restored" % when)
                self.assertEqual(x.client_size(form2), scaled(144))
                self.close(form1)
                self.assert_exits(run, 0)
                x.stop()


on_desktops(X11Desktop, X11_DESKTOPS, globals(), prefix="Desktop")


class KDE(X11Case):
    desktop = "kwin-x11"
    labels = ("kde",)
    """What KDE's KWin reads of the windows beyond the window managers' common hints."""

    def test_kwin_ties_both_windows_to_the_entry_and_switches_to_form1_alone(self):
        x = self.session
        run = self.start(PELLISK)
        windows = x.wait_for_ids(["Form1", "Form2"])
        for title, wid in windows.items():
            self.assertIn('_KDE_NET_WM_DESKTOP_FILE(UTF8_STRING) = "%s"' % APP_ID,
                          x.xprop(wid, "_KDE_NET_WM_DESKTOP_FILE"), title)
        seen = {w["caption"]: w for w in x.scripts.windows()}
        # KWin's desktopFileName ties a window to the desktop entry (its name and icon in the task
        # manager); Alt+Tab lists a window whose skipSwitcher is false: Form1 alone, as Windows
        # lists one entry per owner chain.
        for title, taskbar_and_switcher in (("Form1", False), ("Form2", True)):
            self.assertEqual(seen[title]["desktopFileName"], APP_ID, title)
            self.assertEqual((seen[title]["skipTaskbar"], seen[title]["skipSwitcher"]),
                             (taskbar_and_switcher, taskbar_and_switcher), title)
        self.assertEqual(seen["Form2"]["transientFor"], "Form1")
        self.close(windows["Form1"])
        self.assert_exits(run, 0)


def settled_size(x, wid, quiet=0.5, timeout=5.0):
    """The window's client size once it has not changed for `quiet` seconds; raises when it keeps
    changing for `timeout` seconds."""
    deadline = time.monotonic() + timeout
    size, since = x.client_size(wid), time.monotonic()
    while time.monotonic() - since < quiet:
        if time.monotonic() > deadline:
            raise DesktopError("the size of window 0x%x kept changing for %.0f s (last %s)" % (wid, timeout, size))
        time.sleep(0.05)
        now = x.client_size(wid)
        if now != size:
            size, since = now, time.monotonic()
    return size


class Resources(X11Case):
    def test_windows_carry_the_application_icon(self):
        x = self.session
        self.start(PELLISK)
        windows = x.wait_for_ids(["Form1", "Form2"])
        for title in ("Form1", "Form2"):
            # xprop reads a few KB of a property unless told more. Launchers take 256 pixels from
            # the icon theme; the window carries the sizes of title bars and task switchers.
            icon = x.run(["xprop", "-len", "1000000", "-id", str(windows[title]), "_NET_WM_ICON"]).stdout
            sizes = re.findall(r"Icon \((\d+) x (\d+)\)", icon)
            self.assertEqual(sizes, [(s, s) for s in ("16", "24", "32", "48")], title)

    def test_fonts_are_not_loaded_at_start(self):
        # The program speaks X through xcb alone, opened once X11 is chosen: no X library is
        # linked, and Xlib is never loaded. The text libraries are opened by the first message box
        # (test_message_box.py sees them then).
        needed = subprocess.run(["readelf", "-d", PELLISK], capture_output=True, text=True).stdout
        for library in ("libxcb", "libX11", "libXft", "libfontconfig", "libfreetype", "libwayland"):
            self.assertNotIn(library, needed)
        x = self.session
        run = self.start(PELLISK)
        x.wait_for_ids(["Form1", "Form2"])
        with open("/proc/%d/maps" % run.pid) as maps:
            mapped = maps.read()
        self.assertIn("libxcb.so", mapped)
        for library in ("libX11", "libXft", "libfontconfig", "libfreetype"):
            self.assertNotIn(library, mapped)


class Scaling(X11Case):
    @own_desktops
    def test_user_size_survives_a_dpi_change(self):
        x = self.start_desktop(dpi=96, xft_dpi=96)
        run = self.start(PELLISK)
        windows = x.wait_for_ids(["Form1", "Form2"])
        form1, form2 = windows["Form1"], windows["Form2"]
        # The user drags Form1's border: the request goes through the window manager.
        x.run(["xdotool", "windowsize", str(form1), "800", "400"])
        wait_for(lambda: x.client_size(form1) == (800, 400), "Form1 resized to 800x400")
        # The desktop's settings daemon announces 144 DPI.
        x.set_xft_dpi(144)
        wait_for(lambda: x.client_size(form2) != (635, 299), "Form2 to follow the new DPI", timeout=5)
        time.sleep(0.3)  # both windows are told in one pass; let the window manager apply both sizes
        self.assertEqual(x.client_size(form1), (1200, 600),
                         "Form1, which the user had made 800x400, is not 1.5 times that after the change to 144 DPI")
        self.assertEqual(x.client_size(form2), (953, 449))
        self.close(form1)
        self.assert_exits(run, 0)

    # (setting, the DPIs that may come of it). 0 and -96 mean nothing: the layer may ignore them
    # (96 from the screen) or clamp them (48). The rest are beyond the top of the clamp.
    ABSURD_DPI = (
        ("Xft.dpi 0", (96, 48)),
        ("Xft.dpi -96", (96, 48)),
        ("Xft.dpi 9908", (960,)),         # 635 * 9908 / 96 = 65537: one past 16 bits
        ("Xft.dpi 1e9", (960,)),
        ("Xft.dpi 100000", (960,)),
        ("a monitor 1 mm wide", (960,)),  # 1280 pixels over 1 mm: 32512 DPI
    )

    @own_desktops
    def test_absurd_dpi_values_stay_within_the_clamp(self):
        for setting, dpis in self.ABSURD_DPI:
            with self.subTest(setting=setting):
                # No window manager: it would fit a window larger than the screen to the screen and
                # hide the size the program chose.
                x = self.start_desktop("bare", dpi=96)
                if setting.startswith("Xft.dpi"):
                    x.set_xft_dpi(setting.split()[1])
                else:
                    x.run(["xrandr", "--setmonitor", "TINY", "1280/1x1024/1+0+0", "none"])
                run = self.start(PELLISK)
                windows = x.wait_for_visible_windows(["Form1", "Form2"])
                allowed = {scaled(dpi): dpi for dpi in dpis}
                for title, wid in windows.items():
                    size = x.client_size(wid)
                    self.assertIn(size, allowed, "%s with %s: the window is %dx%d, where %s would be expected" % (
                        title, setting, size[0], size[1], " or ".join("%dx%d (%d DPI)" % (s + (d,))
                                                                      for s, d in allowed.items())))
                x.run([X_CLIENT, "close", hex(windows["Form1"])])
                self.assert_exits(run, 0)
                self.assertEqual(run.stderr_lines(), [])


class Monitors(X11Case):
    LEFT = (0, 0, 1280, 1024)
    RIGHT = (1280, 0, 1280, 1024)

    @own_desktops
    def test_form_shown_while_a_form_on_another_monitor_is_active_goes_to_that_monitor(self):
        x = self.start_desktop(dpi=96, screen="2560x1024x24")
        # Two 96 DPI monitors side by side on one screen; the left one takes the screen's output.
        x.run(["xrandr", "--setmonitor", "LEFT", "1280/339x1024/271+0+0", "screen"])
        x.run(["xrandr", "--setmonitor", "RIGHT", "1280/339x1024/271+1280+0", "none"])
        run = self.start(RESHOW_PROBE, stdin=True)
        self.assertEqual(run.line(), "ready")
        windows = x.wait_for_ids(["Form1", "Form2"])
        form1, form2 = windows["Form1"], windows["Form2"]
        wait_for(lambda: x.map_state(form2) == "IsViewable", "Form2 on screen")
        before = x.frame_rect(form2)
        self.assertTrue(inside(self.LEFT, before[0], before[1]), "Form2 starts on the left monitor: %s" % (before,))

        # The user moves Form1 to the right monitor and clicks into it.
        x.run(["xdotool", "windowmove", str(form1), "1500", "300"])
        wait_for(lambda: inside(self.RIGHT, *x.frame_rect(form1)[:2]), "Form1 on the right monitor")
        cx, cy, _, _ = x.client_rect(form1)
        x.click_until(cx + 50, cy + 50, lambda: x.active_window() == form1, "Form1 active after a click on it")

        run.send("hide")
        self.assertEqual(run.line(), "hidden")
        wait_for(lambda: x.map_state(form2) == "IsUnMapped", "Form2 hidden")
        run.send("show")
        self.assertEqual(run.line(), "shown")
        wait_for(lambda: x.map_state(form2) == "IsViewable", "Form2 on screen again")
        time.sleep(0.3)  # the window manager places it
        after = x.frame_rect(form2)
        centre = (after[0] + after[2] // 2, after[1] + after[3] // 2)
        self.assertTrue(inside(self.RIGHT, *centre),
                        "Form2 was shown again on the left monitor (frame %s) while Form1, the active form, is on "
                        "the right one" % (after,))
        expected = (before[0] - self.LEFT[0] + self.RIGHT[0], before[1] - self.LEFT[1] + self.RIGHT[1])
        self.assertEqual(after[:2], expected,
                         "Form2 is at %s on the right monitor; at the offset it had on the left one it would be at %s"
                         % (after[:2], expected))
        self.close(form1)
        self.assert_exits(run, 0)


    @own_desktops
    def test_window_across_the_border_of_two_densities_settles(self):
        # 144 DPI on the left, 96 on the right, no Xft.dpi. Form1, at 144 DPI on the left, is moved
        # to straddle the border: it takes the DPI of the monitor with the larger part of it, once,
        # stays on that monitor, and the program goes idle.
        for wm in ("openbox", None):
            x = self.start_desktop(wm or "bare", dpi=96, screen="2560x1024x24")
            x.run(["xrandr", "--setmonitor", "LEFT", "1280/226x1024/181+0+0", "screen"])
            x.run(["xrandr", "--setmonitor", "RIGHT", "1280/339x1024/271+1280+0", "none"])
            run = self.start(PELLISK)
            windows = x.wait_for_ids(["Form1", "Form2"]) if wm else x.wait_for_visible_windows(["Form1", "Form2"])
            form1 = windows["Form1"]
            for left in (700, 880, 900, 920, 940, 960, 1000):
                with self.subTest(wm=wm or "none", left=left):
                    x.run(["xdotool", "windowmove", str(form1), "100", "200"])
                    wait_for(lambda: settled_size(x, form1) == scaled(144), "Form1 at 144 DPI on the left")
                    x.run(["xdotool", "windowmove", str(form1), str(left), "200"])
                    wait_for(lambda: x.client_rect(form1)[0] != 100, "Form1 moved")
                    size = settled_size(x, form1)
                    fx, _, fw, _ = x.client_rect(form1)
                    on_right = min(fx + fw, 2560) - max(fx, 1280)
                    on_left = min(fx + fw, 1280) - max(fx, 0)
                    expected = scaled(96) if on_right >= on_left else scaled(144)
                    self.assertEqual(size, expected, "Form1 at x=%d, %d px on the left monitor and %d on the right"
                                     % (fx, on_left, on_right))
                    used = cpu_seconds(run.pid)
                    time.sleep(1.0)
                    self.assertLessEqual(cpu_seconds(run.pid) - used, 0.01, "the program is busy with Form1 at rest")
            x.run([X_CLIENT, "close", hex(form1)])
            self.assert_exits(run, 0)


class OtherClients(X11Case):
    """Another X client destroys one of the program's windows (xdotool windowclose destroys it)."""

    def test_form2_destroyed_then_form1_closed(self):
        x = self.session
        run = self.start(PELLISK)
        windows = x.wait_for_ids(["Form1", "Form2"])
        x.run(["xdotool", "windowclose", str(windows["Form2"])])
        wait_for(lambda: "Form2" not in x.managed_titles(), "Form2 to go")
        self.assertTrue(run.running(), "the program ended with %s when another client destroyed Form2" % run.proc.poll())
        used = cpu_seconds(run.pid)
        time.sleep(2.0)
        used = cpu_seconds(run.pid) - used
        self.assertLess(used / 2.0, 0.01, "with Form1 idle, the program used %.0f%% of a CPU" % (100 * used / 2.0))
        self.close(windows["Form1"])
        self.assert_exits(run, 0, within=1.0)

    def test_form1_destroyed(self):
        x = self.session
        run = self.start(PELLISK)
        windows = x.wait_for_ids(["Form1", "Form2"])
        x.run(["xdotool", "windowclose", str(windows["Form1"])])
        self.assert_exits(run, 0)


class Failures(X11Case):
    # A sanitizer's own frames and its reports need far more stack than the program, and its runtime
    # descriptors of its own where a test takes them all away: under one these would measure the
    # sanitizer.
    unsanitized = {"test_small_stack", "test_a_failing_wait_ends_the_program_saying_so"}

    @own_desktops
    def test_no_display(self):
        # A display number with no server behind it.
        number = next(n for n in range(90, 200) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        without = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        for display, expected in ((":%d" % number, 'cannot open display ":%d"' % number),
                                  (None, "DISPLAY"),
                                  # Control characters reach the terminal only as escapes.
                                  (":%d\x1b[31m\n" % number, 'cannot open display ":%d\\x1b[31m\\n"' % number)):
            with self.subTest(display=display):
                env = dict(without, DISPLAY=display) if display is not None else without
                result = subprocess.run([PELLISK], env=env, capture_output=True, timeout=10)
                self.assertEqual(result.returncode, 1)
                err = result.stderr.decode(errors="replace")
                raw = [hex(b) for b in result.stderr[:-1] if b < 0x20 or b == 0x7F]
                self.assertEqual(raw, [], "control bytes written to the terminal: %r" % err)
                self.assertTrue(err.endswith("\n") and err.count("\n") == 1, "one line on stderr: %r" % err)
                self.assertIn(expected, err)

    def test_a_failing_wait_ends_the_program_saying_so(self):
        # poll refuses more descriptors than a process may have open (EINVAL). With that limit
        # lowered under the running program, stopped and continued as job control does, the wait
        # it sleeps in starts again and fails: nothing can arrive any more, and the program ends.
        x = self.session
        run = self.start(PELLISK)
        x.wait_for_ids(["Form1", "Form2"])
        subprocess.run(["prlimit", "--pid", str(run.pid), "--nofile=0:"], check=True, timeout=10)
        os.kill(run.pid, signal.SIGSTOP)
        os.kill(run.pid, signal.SIGCONT)
        self.assert_exits(run, 1)
        self.assertIn("Error waiting for the X server: Invalid argument", run.stderr_text())

    def test_a_stream_of_x_errors_opens_one_box_at_a_time(self):
        # Five requests refused with BadWindow: the first error opens a box; the others arrive
        # while it is up and are each a line on stderr only. Once answered, nothing opens another.
        x = self.session
        run = self.start(ERROR_STREAM_PROBE, "5")
        title = os.path.basename(ERROR_STREAM_PROBE)
        windows = x.wait_for_ids(["Form1", "Form2", title])
        wait_for(lambda: len(run.stderr_lines()) >= 5, "a line on stderr for each of the five errors", timeout=5)
        time.sleep(0.5)
        self.assertEqual(x.managed_titles().count(title), 1, x.managed_titles())
        lines = run.stderr_lines()
        self.assertEqual(len(lines), 5, lines)
        for line in lines:
            self.assertRegex(line, r"^%s: %s: .*BadWindow" % (title, title))
        x.answer_box_with_return(windows[title])
        time.sleep(0.5)
        self.assertNotIn(title, x.managed_titles())
        self.assertEqual(len(run.stderr_lines()), 5, run.stderr_lines())
        self.assertTrue(run.running())
        self.close(windows["Form1"])
        self.assert_exits(run, 0)

    def test_small_stack(self):
        # As `ulimit -s 16` in the shell that starts it.
        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (16 * 1024, resource.getrlimit(resource.RLIMIT_STACK)[1]))
        x = self.session
        # The environment's strings come out of the same 16 KB, and the kernel starts the stack up
        # to 8 KB below its top: with CTest's environment of a few KB, the dynamic loader itself
        # runs out of stack in some runs, before any of a program's code (xprop as often as this
        # program, measured). So both run with what a desktop session's client needs and no more.
        env = {key: x.env[key] for key in ("DISPLAY", "HOME", "XAUTHORITY", "PATH") if key in x.env}
        # Another X client runs with the same stack, mostly: xdpyinfo dies in about 1 run in 20 at
        # this limit (measured), so one run in three must get through.
        others = [subprocess.run(["xdpyinfo"], env=env, capture_output=True, timeout=10, preexec_fn=small_stack)
                  for _ in range(3)]
        self.assertIn(0, [other.returncode for other in others], "xdpyinfo cannot run with a 16 KB stack either")

        proc = subprocess.Popen([PELLISK], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, preexec_fn=small_stack)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait(5), proc.stderr.close()))
        def outcome():
            if proc.poll() is not None:
                return "ended"
            return "up" if {"Form1", "Form2"} <= set(x.managed_titles()) else None
        if wait_for(outcome, "both windows or the program's end", timeout=10) == "up":
            self.close(x.wait_for_ids(["Form1"])["Form1"])
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.fail("the program did not end within 5 s of closing Form1")
        # Failing is allowed, but as a program that says why, not one the kernel ends.
        returned = proc.returncode
        err = proc.stderr.read().decode(errors="replace")
        self.assertGreaterEqual(returned, 0, "the program died of signal %d with a 16 KB stack" % -returned)
        if returned != 0:
            self.assertEqual(returned, 1, err)
            self.assertEqual(len(err.strip().splitlines()), 1, "one clear line on stderr: %r" % err)


class Bracket(X11Case):
    def test_grab_is_cancelled_and_released_and_windows_enabled(self):
        x = self.session
        run = self.start(BRACKET_PROBE, stdin=True)
        self.assertEqual(run.line(), "grabbed")
        # Another client cannot have the pointer while the holder has it...
        self.assertEqual(x.run([GRAB_PROBE]).stdout.strip(), "AlreadyGrabbed")
        run.send("show Form2")
        # ...the holder was told to cancel while it held the capture, and nobody holds it now.
        self.assertEqual(run.line(), "cancelmode=1 capture=none disabled=0")
        wait_for(lambda: x.run([GRAB_PROBE]).stdout.strip() == "GrabSuccess", "the grab to be released")
        windows = x.wait_for_ids(["Form1", "Form2", "Holder"])
        for title, wid in windows.items():
            self.assertIn("Client accepts input or input focus: True", x.xprop(wid, "WM_HINTS"), title)
        self.close(windows["Form1"])
        self.assert_exits(run, 0)


if __name__ == "__main__":
    unittest.main()
