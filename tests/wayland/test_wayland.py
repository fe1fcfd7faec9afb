#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pellisk on Wayland as a desktop sees it: the real program (and a probe built like it) under
sway and weston on their headless backends, read with swaymsg, grim and weston's screenshooter;
and the X11 display under sway's Xwayland. CTest passes the programs' paths in the environment."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compositor  # noqa: E402
from compositor import find_rectangles, wait_for  # noqa: E402

PELLISK = os.environ.get("PELLISK", "")
PROBE = os.environ.get("PELLISK_WAYLAND_PROBE", "")
BROKEN_STARTUP = os.environ.get("PELLISK_BROKEN_STARTUP", "")
VIRTUAL_POINTER = os.environ.get("PELLISK_VIRTUAL_POINTER", "")
APP_ID = "org.pellisk.Pellisk"
BUTTON_FACE = (0xF0, 0xF0, 0xF0)


def mapped_libraries(pid):
    with open("/proc/%d/maps" % pid) as maps:
        return {line.rsplit("/", 1)[1].split(".so")[0] for line in maps if "/" in line and ".so" in line}


def context_switches(pid):
    total = 0
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                total += int(line.split(":")[1])
    return total


class ProgramCase(unittest.TestCase):
    def desktop(self, desktop):
        desktop.__enter__()
        self.addCleanup(desktop.stop)
        return desktop

    def start(self, desktop, program, env=None, **kw):
        self.assertTrue(program and os.path.exists(program), "program not built: %r" % program)
        proc = desktop.popen([program], env=env, **kw)

        def end():
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=5)
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        self.addCleanup(end)
        return proc

    def probe(self, desktop):
        return self.start(desktop, PROBE, stdin=subprocess.PIPE)

    def ask(self, proc, command):
        proc.stdin.write(command + "\n")
        proc.stdin.flush()
        return proc.stdout.readline().strip()

    def assert_exits(self, proc, code, within=5.0):
        try:
            returncode = proc.wait(timeout=within)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end within %.1f s" % within)
        self.assertEqual(returncode, code, proc.stderr.read() if proc.stderr else "")

    def assert_exits_saying(self, proc, code, text, within=5.0):
        try:
            returncode = proc.wait(timeout=within)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end within %.1f s" % within)
        err = proc.stderr.read()
        self.assertEqual(returncode, code, err)
        self.assertIn(text, err)

    def assert_running(self, proc, seconds=0.3):
        time.sleep(seconds)
        if proc.poll() is not None:
            self.fail("the program ended with %s: %s" % (proc.returncode, proc.stderr.read()))

    def assert_one_line_and_exit_1(self, proc, within, *expected):
        started = time.monotonic()
        try:
            returncode = proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.fail("the program hung")
        self.assertLess(time.monotonic() - started, within)
        self.assertEqual(returncode, 1, "a signal or another code means a crash: %s" % returncode)
        lines = proc.stderr.read().strip().splitlines()
        self.assertEqual(len(lines), 1, lines)
        for text in expected:
            self.assertIn(text, lines[0])
        return lines[0]

    def wait_until_settled(self, proc):
        # Start-up has settled once half a second passes without a switch (slow under a sanitizer
        # on a loaded machine).
        def settled():
            before = context_switches(proc.pid)
            time.sleep(0.5)
            return context_switches(proc.pid) == before
        wait_for(settled, "start-up to settle", timeout=20)

    def assert_idle(self, proc):
        # Once start-up has settled, the program must sleep through the whole window.
        self.wait_until_settled(proc)
        before = context_switches(proc.pid)
        time.sleep(3)
        self.assertEqual(context_switches(proc.pid) - before, 0, "the idle program was woken")


class Sway(ProgramCase):
    def test_two_toplevels_with_the_app_id_and_form2_parented(self):
        sway = self.desktop(compositor.Sway())
        proc = self.start(sway, PELLISK)
        views = sway.wait_for_windows(["Form1", "Form2"])
        time.sleep(0.3)
        # The application object's own window has no surface: two views, no more.
        self.assertEqual(sorted(w["name"] for w in sway.windows()), ["Form1", "Form2"])
        for title in ("Form1", "Form2"):
            self.assertEqual(views[title]["app_id"], APP_ID, title)
            self.assertEqual(views[title]["shell"], "xdg_shell", title)
            self.assertEqual(views[title]["pid"], proc.pid, title)
        # sway tiles a toplevel and floats one with a parent (or of fixed size, which Form2 is not).
        self.assertEqual(views["Form1"]["type"], "con")
        self.assertEqual(views["Form2"]["type"], "floating_con")
        self.assertEqual((views["Form2"]["window_rect"]["width"], views["Form2"]["window_rect"]["height"]), (635, 299))

    def test_logical_size_at_scale_1_and_2(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                sway = self.desktop(compositor.Sway(scale=scale, floating=True))
                proc = self.probe(sway)
                views = sway.wait_for_windows(["Form1", "Form2"])
                # The framework's pixels, shown at a logical size divided by the scale.
                pixels = "%dx%d" % (635 * scale, 299 * scale)
                self.assertEqual(self.ask(proc, "sizes"),
                                 "Form1 buffer=%s logical=635x299 dpi=%d Form2 buffer=%s logical=635x299 dpi=%d"
                                 % (pixels, 96 * scale, pixels, 96 * scale))
                views = sway.wait_for_windows(["Form1", "Form2"])
                for title in ("Form1", "Form2"):
                    rect = views[title]["window_rect"]
                    self.assertEqual((rect["width"], rect["height"]), (635, 299), title)
                # What the output shows of Form2: button face at every pixel, at the output's scale.
                outer = views["Form2"]["rect"]
                inner = views["Form2"]["window_rect"]
                width, height, rgb = sway.screenshot(outer["x"] + inner["x"], outer["y"] + inner["y"], 635, 299)
                self.assertEqual((width, height), (635 * scale, 299 * scale))
                self.assertEqual(set(rgb[i:i + 3] for i in range(0, len(rgb), 3)), {bytes(BUTTON_FACE)})
                self.ask(proc, "quit")
                self.assert_exits(proc, 0)
                sway.stop()
        # sway offers no fractional-scale-v1: at 1.5 a client sees the next whole scale, draws at
        # 2 and the compositor scales the pixels down. (With fractional-scale-v1 the buffer is
        # 953x449, the case the layout test runs.)
        sway = self.desktop(compositor.Sway(scale=1.5, floating=True))
        proc = self.probe(sway)
        self.assertEqual(self.ask(proc, "sizes"),
                         "Form1 buffer=1270x598 logical=635x299 dpi=192 Form2 buffer=1270x598 logical=635x299 dpi=192")

    def test_tiled_form_takes_the_tiles_size_and_its_own_back_when_floated(self):
        sway = self.desktop(compositor.Sway())
        proc = self.probe(sway)
        sway.wait_for_windows(["Form1", "Form2"])
        self.ask(proc, "sizes")
        # sway tiles Form1 over the output: the form is told its new client size (WM_SIZE) and
        # drawn at it; Form2 floats at its own.
        tile = wait_for(lambda: (lambda v: v if v["Form1"]["window_rect"]["width"] > 635 else None)(
            sway.wait_for_windows(["Form1", "Form2"])), "Form1 tiled")["Form1"]["window_rect"]
        size = "%dx%d" % (tile["width"], tile["height"])
        wait_for(lambda: self.ask(proc, "sizes") == "Form1 buffer=%s logical=%s dpi=96 Form2 buffer=635x299 logical=635x299 dpi=96"
                 % (size, size), "Form1 at the tile's size")
        # Floated, it is the compositor's no more: the form's own size comes back.
        sway.swaymsg('[title="^Form1$"]', "floating", "enable")
        wait_for(lambda: self.ask(proc, "sizes") ==
                 "Form1 buffer=635x299 logical=635x299 dpi=96 Form2 buffer=635x299 logical=635x299 dpi=96", "Form1 floated")
        rect = sway.window("Form1")["window_rect"]
        self.assertEqual((rect["width"], rect["height"]), (635, 299))

    def test_scale_change_sends_dpichanged_and_redraws(self):
        sway = self.desktop(compositor.Sway(scale=1, floating=True))
        proc = self.probe(sway)
        sway.wait_for_windows(["Form1", "Form2"])
        self.assertEqual(self.ask(proc, "dpi"), "dpichanged=")
        sway.swaymsg("output", "HEADLESS-1", "scale", "2")
        # Both forms hear of it once, rescale, and are drawn anew at the new scale.
        wait_for(lambda: self.ask(proc, "dpi") == "dpichanged=192,192", "WM_DPICHANGED for both forms")
        self.assertEqual(self.ask(proc, "sizes"),
                         "Form1 buffer=1270x598 logical=635x299 dpi=192 Form2 buffer=1270x598 logical=635x299 dpi=192")
        views = sway.wait_for_windows(["Form1", "Form2"])
        self.assertEqual((views["Form1"]["window_rect"]["width"], views["Form1"]["window_rect"]["height"]), (635, 299))

    def test_closing_form2_hides_it_and_closing_form1_exits_0(self):
        sway = self.desktop(compositor.Sway())
        proc = self.start(sway, PELLISK)
        sway.wait_for_windows(["Form1", "Form2"])
        # Closing works only on enabled windows: the bracket at start left both enabled.
        sway.close("Form2")
        wait_for(lambda: sway.window("Form2") is None, "Form2 to go")
        self.assert_running(proc)
        self.assertIsNotNone(sway.window("Form1"))
        sway.close("Form1")
        self.assert_exits(proc, 0)

    def test_bracket_at_start_and_again_with_a_capture(self):
        sway = self.desktop(compositor.Sway())
        proc = self.probe(sway)
        sway.wait_for_windows(["Form1", "Form2"])
        # The holder was told to cancel while it held the capture, nobody holds it now, and every
        # window is enabled again.
        self.assertEqual(self.ask(proc, "bracket"), "cancelmode=1 capture=none disabled=0")
        sway.wait_for_windows(["Form1", "Form2"])
        sway.close("Form1")
        self.assert_exits(proc, 0)

    def test_keys_through_xkbcommon_loaded_at_the_first_key_and_repeated(self):
        sway = self.desktop(compositor.Sway())
        proc = self.probe(sway)
        sway.wait_for_windows(["Form1", "Form2"])
        self.ask(proc, "sizes")
        # Nothing that only input, title bars drawn by us or a cursor needs is loaded at start.
        for library in ("libxkbcommon", "libwayland-cursor", "libdecor-0"):
            self.assertNotIn(library, mapped_libraries(proc.pid))
        # A virtual keyboard, as a remote desktop or on-screen keyboard types: Return, then
        # Escape held for a second (sway repeats after 600 ms, 25 a second). It waits first for
        # the program to take the new keyboard: a key already down when a keyboard reaches a
        # window gives no key-down, on Wayland as on Windows.
        sway.run(["wtype", "-s", "300", "-k", "Return", "-P", "Escape", "-s", "1000", "-p", "Escape"])
        keys = wait_for(lambda: (lambda k: k if "1B:up" in k else None)(self.ask(proc, "keys")), "the keys")
        self.assertIn("libxkbcommon", mapped_libraries(proc.pid))
        events = keys[len("keys="):].split(",")
        self.assertEqual(events[:3], ["D:down", "D:up", "1B:down"])
        self.assertEqual(events[-1], "1B:up")
        repeats = events[3:-1]
        self.assertTrue(repeats and all(e.startswith("1B:repeat") for e in repeats), events)
        count = sum(int(e[len("1B:repeat"):]) for e in repeats)
        self.assertTrue(5 <= count <= 20, "%d repeats in about 400 ms at 25 a second" % count)

    def test_pointer_at_the_windows_pixels_and_the_cursor_theme_loaded_on_entering(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                sway = self.desktop(compositor.Sway(scale=scale, floating=True))
                proc = self.probe(sway)
                sway.wait_for_windows(["Form1", "Form2"])
                self.ask(proc, "sizes")
                views = sway.wait_for_windows(["Form1", "Form2"])  # placed once drawn
                self.assertNotIn("libwayland-cursor", mapped_libraries(proc.pid))
                # A click 100 and 50 logical pixels into Form2's client area, and a wheel notch
                # there: the form hears of both in its own pixels, at the scale it is drawn at.
                outer, inner = views["Form2"]["rect"], views["Form2"]["window_rect"]
                x, y = outer["x"] + inner["x"] + 100, outer["y"] + inner["y"] + 50
                width, height = sway.output_size()
                sway.run([VIRTUAL_POINTER, str(x), str(y), str(width), str(height), "click", "wheel"])
                said = wait_for(lambda: (lambda m: m if "none" not in m else None)(self.ask(proc, "mouse")),
                                "the click and the wheel on Form2")
                points = [tuple(int(v) for v in part.split("=")[1].split(",")) for part in said.split()]
                self.assertEqual(len(set(points)), 1, said)
                # Within a logical pixel of where it was aimed (sway's border is counted in its
                # rectangle), in the form's pixels.
                px, py = points[0]
                self.assertTrue(99 * scale <= px <= 101 * scale and 49 * scale <= py <= 51 * scale, said)
                # The cursor was set from the theme when the pointer entered.
                self.assertIn("libwayland-cursor", mapped_libraries(proc.pid))
                self.ask(proc, "quit")
                self.assert_exits(proc, 0)
                sway.stop()

    def test_startup_exception_box_dismissed_by_return_and_by_close_request(self):
        sway = self.desktop(compositor.Sway())
        proc = self.start(sway, BROKEN_STARTUP)
        box = sway.wait_for_windows(["Application Error"])["Application Error"]
        self.assertEqual(box["app_id"], APP_ID)
        # A box is of fixed size, which sway floats.
        self.assertEqual(box["type"], "floating_con")
        self.assertEqual(sorted(w["name"] for w in sway.windows()), ["Application Error"])
        self.assert_running(proc, 0.2)  # the box waits for the user
        # The layer's pixels are on screen: the button band's face and the message's dark text.
        outer, inner = box["rect"], box["window_rect"]
        width, height, rgb = sway.screenshot(outer["x"] + inner["x"], outer["y"] + inner["y"], inner["width"], inner["height"])
        self.assertEqual((width, height), (inner["width"], inner["height"]))
        self.assertTrue(any(w >= width - 4 and h >= 20 for _, _, w, h in find_rectangles(width, height, rgb, BUTTON_FACE)))
        self.assertGreater(sum(1 for i in range(0, len(rgb), 3) if max(rgb[i:i + 3]) < 0x60), 50, "no text drawn")
        sway.run(["wtype", "-s", "300", "-k", "Return"])
        self.assert_exits(proc, 1)
        # The close request (a title bar's button, a key binding) dismisses it too.
        proc = self.start(sway, BROKEN_STARTUP)
        sway.wait_for_windows(["Application Error"])
        sway.close("Application Error")
        self.assert_exits(proc, 1)

    def test_idle_without_wakeups(self):
        sway = self.desktop(compositor.Sway())
        proc = self.start(sway, PELLISK)
        sway.wait_for_windows(["Form1", "Form2"])
        self.assert_idle(proc)

    def test_compositor_killed_under_the_program(self):
        sway = self.desktop(compositor.Sway())
        proc = self.start(sway, PELLISK)
        sway.wait_for_windows(["Form1", "Form2"])
        sway.kill_compositor()
        self.assert_one_line_and_exit_1(proc, 1.0, "lost the connection to Wayland display", sway.socket)

    def test_a_failing_wait_ends_the_program_saying_so(self):
        # poll refuses more descriptors than a process may have open (EINVAL). With that limit
        # lowered under the running program, its next wait fails: nothing can arrive any more, and
        # the program ends saying why, as on X11, instead of taking it for a timeout and waiting
        # again for ever.
        sway = self.desktop(compositor.Sway())
        proc = self.start(sway, PELLISK)
        sway.wait_for_windows(["Form1", "Form2"])
        self.wait_until_settled(proc)  # the compositor has nothing more to send
        subprocess.run(["prlimit", "--pid", str(proc.pid), "--nofile=0:"], check=True, timeout=10)
        # Stopped and continued, as job control does: the wait it sleeps in starts again, and
        # fails, with nothing read (an event could carry a descriptor, which the limit refuses).
        os.kill(proc.pid, signal.SIGSTOP)
        os.kill(proc.pid, signal.SIGCONT)
        self.assert_exits_saying(proc, 1, "Error waiting for the Wayland compositor: Invalid argument")

    def test_protocol_error_is_one_line_naming_the_interface(self):
        sway = self.desktop(compositor.Sway())
        proc = self.probe(sway)
        sway.wait_for_windows(["Form1", "Form2"])
        proc.stdin.write("bad-request\n")
        proc.stdin.flush()
        line = self.assert_one_line_and_exit_1(proc, 5.0, "Wayland protocol error", "wl_shm")
        self.assertRegex(line, r"wl_shm@\d+: error \d+: \S")


class Weston(ProgramCase):
    def test_libdecor_draws_title_bars_above_both_forms(self):
        weston = self.desktop(compositor.Weston())
        proc = self.probe(weston)
        self.assertEqual(self.ask(proc, "decorations"), "ours")
        self.assertEqual(self.ask(proc, "sizes"),
                         "Form1 buffer=635x299 logical=635x299 dpi=96 Form2 buffer=635x299 logical=635x299 dpi=96")
        time.sleep(0.3)
        width, height, rgb = weston.screenshot()
        # Form2, mapped last and owned by Form1, lies whole above it; of Form1 a part shows, as wide.
        faces = find_rectangles(width, height, rgb, BUTTON_FACE)
        whole = [r for r in faces if (r[2], r[3]) == (635, 299)]
        self.assertEqual(len(whole), 1, faces)
        parts = [r for r in faces if r[2] == 635 and r[3] < 299 and r[3] >= 10]
        self.assertEqual(len(parts), 1, faces)
        # Above each client area libdecor drew a title bar: a band of one colour, not the
        # client area's, across the area's width.
        for x, y, w, _ in whole + parts:
            self.assertGreater(y, 20)
            row = y - 10
            band = {rgb[(row * width + column) * 3:(row * width + column) * 3 + 3] for column in (x + 2, x + w // 4, x + w // 3)}
            self.assertEqual(len(band), 1, "the band above %s is of one colour" % ((x, y),))
            self.assertNotEqual(band.pop(), bytes(BUTTON_FACE))
        self.ask(proc, "quit")
        self.assert_exits(proc, 0)

    def test_startup_exception_box_drawn_under_a_libdecor_title_bar(self):
        weston = self.desktop(compositor.Weston())
        proc = self.start(weston, BROKEN_STARTUP)
        # The box waits for the user (weston offers no keyboard to press Return): its button band
        # appears, then up through its message area (white, with dark text) is the title bar
        # libdecor drew above it.
        def shown():
            picture = weston.screenshot()
            bands = [r for r in find_rectangles(*picture, BUTTON_FACE) if r[2] >= 200 and r[3] >= 20]
            return (picture, bands[0]) if bands else None
        (width, height, rgb), band = wait_for(shown, "the box", timeout=30, interval=0.2)
        self.assert_running(proc, 0)

        def pixel(x, y):
            return rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]
        x, y, w, h = band
        top = y - 1
        while top > 0 and pixel(x + 2, top) == b"\xff\xff\xff":
            top -= 1
        self.assertGreater(y - top, 20, "no message area above the button band")
        dark = sum(1 for row in range(top + 1, y) for column in range(x, x + w) if max(pixel(column, row)) < 0x60)
        self.assertGreater(dark, 50, "no text drawn")
        title = {pixel(column, top - 8) for column in (x + 2, x + 12, x + 40)}  # left of the centred title
        self.assertEqual(len(title), 1, "a title bar above the box")
        self.assertNotIn(bytes(BUTTON_FACE), title)

    def test_idle_without_wakeups(self):
        weston = self.desktop(compositor.Weston())
        proc = self.start(weston, PELLISK)
        self.assert_running(proc, 1.0)
        self.assert_idle(proc)

    def test_compositor_killed_under_the_program(self):
        weston = self.desktop(compositor.Weston())
        proc = self.start(weston, PELLISK)
        self.assert_running(proc, 1.0)
        weston.kill_compositor()
        self.assert_one_line_and_exit_1(proc, 1.0, "lost the connection to Wayland display", weston.socket)


class Choice(ProgramCase):
    def test_x11_when_wayland_does_not_answer(self):
        sway = self.desktop(compositor.Sway(xwayland=True))
        proc = self.start(sway, PELLISK, env=sway.x_env(WAYLAND_DISPLAY="no-such-socket"))
        views = sway.wait_for_windows(["Form1", "Form2"])
        self.assertEqual(views["Form1"]["shell"], "xwayland")
        sway.close("Form1")
        self.assert_exits(proc, 0)

    def test_neither_display_is_one_line_naming_both(self):
        sway = self.desktop(compositor.Sway())
        env = sway.client_env(WAYLAND_DISPLAY="no-such-socket")
        proc = self.start(sway, PELLISK, env=env)
        self.assert_one_line_and_exit_1(proc, 5.0, "DISPLAY", 'Wayland display "no-such-socket"')

    def test_hostile_names_reach_stderr_escaped_on_one_line(self):
        sway = self.desktop(compositor.Sway())
        hostile, shown = "evil\x1b[31mRED\nsecond", "evil\\x1b[31mRED\\nsecond"
        for variable, expected in (("WAYLAND_DISPLAY", 'Wayland display "%s"' % shown),
                                   ("PELLISK_DISPLAY", 'PELLISK_DISPLAY is "%s"' % shown)):
            with self.subTest(variable=variable):
                proc = self.start(sway, PELLISK, env=sway.client_env(**{variable: hostile}))
                line = self.assert_one_line_and_exit_1(proc, 5.0, expected)
                self.assertEqual([c for c in line if ord(c) < 0x20 or ord(c) == 0x7F], [], line)

    def test_forced_display_and_bad_value(self):
        sway = self.desktop(compositor.Sway(xwayland=True))
        # Both reachable: Wayland is the default, PELLISK_DISPLAY=x11 forces X11.
        for forced, shell in ((None, "xdg_shell"), ("x11", "xwayland"), ("wayland", "xdg_shell")):
            with self.subTest(forced=forced):
                env = sway.x_env(WAYLAND_DISPLAY=sway.socket)
                if forced:
                    env["PELLISK_DISPLAY"] = forced
                proc = self.start(sway, PELLISK, env=env)
                views = sway.wait_for_windows(["Form1", "Form2"])
                self.assertEqual(views["Form1"]["shell"], shell)
                sway.close("Form1")
                self.assert_exits(proc, 0)
                wait_for(lambda: sway.window("Form1") is None, "Form1 to go")
        proc = self.start(sway, PELLISK, env=sway.x_env(WAYLAND_DISPLAY=sway.socket, PELLISK_DISPLAY="mir"))
        self.assert_one_line_and_exit_1(proc, 5.0, 'PELLISK_DISPLAY is "mir"')


class XWayland(ProgramCase):
    def test_x11_program_under_sways_xwayland(self):
        # A Wayland user without WAYLAND_DISPLAY in the program's environment gets the X11 display.
        # Floating, as sway tiles X11 windows whether or not they are transient; the sizes are
        # then the program's own.
        sway = self.desktop(compositor.Sway(xwayland=True, floating=True))
        env = sway.x_env()
        proc = self.start(sway, PELLISK, env=env)
        views = sway.wait_for_windows(["Form1", "Form2"])
        time.sleep(0.3)
        self.assertEqual(sorted(w["name"] for w in sway.windows()), ["Form1", "Form2"])
        # The display not in use costs nothing: no Wayland library is loaded.
        self.assertFalse({"libwayland-client", "libffi"} & mapped_libraries(proc.pid))
        for title in ("Form1", "Form2"):
            self.assertEqual(views[title]["shell"], "xwayland", title)
            self.assertEqual(views[title]["pid"], proc.pid, title)
            rect = views[title]["window_rect"]
            self.assertEqual((rect["width"], rect["height"]), (635, 299), title)
            geometry = sway.run(["xwininfo", "-id", str(views[title]["window"])], env=env).stdout
            self.assertIn("Width: 635", geometry, title)
            self.assertIn("Height: 299", geometry, title)
        form1 = views["Form1"]["window"]
        form2 = views["Form2"]["window"]
        transient = sway.run(["xprop", "-id", str(form2), "WM_TRANSIENT_FOR"], env=env).stdout
        self.assertIn("window id # 0x%x" % form1, transient)
        sway.close("Form2")
        wait_for(lambda: sway.window("Form2") is None, "Form2 to go")
        self.assert_running(proc)
        sway.close("Form1")
        self.assert_exits(proc, 0)
        # Idle and loss of the server as on X11: covered by the X11 list; here the display's own
        # end under the compositor.
        proc = self.start(sway, PELLISK, env=env)
        sway.wait_for_windows(["Form1", "Form2"])
        self.assert_idle(proc)
        sway.kill_compositor()
        self.assert_one_line_and_exit_1(proc, 1.0, sway.x_display)


if __name__ == "__main__":
    unittest.main()
