#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pellisk on Wayland as a desktop sees it: the real program (and a probe built like it) under
sway, weston and KDE's KWin on their headless backends, read with swaymsg, grim, weston's
screenshooter and KWin's scripts; and the X11 display under sway's and KWin's Xwayland. CTest
passes the programs' paths in the environment."""

import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktops import images  # noqa: E402
from desktops.case import APP_ID, ProgramCase, own_desktops  # noqa: E402
from desktops.images import find_rectangles  # noqa: E402
from desktops.process import DesktopError, mapped_libraries, wait_for  # noqa: E402
from desktops.session import intersection  # noqa: E402

PELLISK = os.environ.get("PELLISK", "")
PROBE = os.environ.get("PELLISK_WAYLAND_PROBE", "")
BROKEN_STARTUP = os.environ.get("PELLISK_BROKEN_STARTUP", "")
VIRTUAL_POINTER = os.environ.get("PELLISK_VIRTUAL_POINTER", "")
LAUNCHER = os.environ.get("PELLISK_LAUNCHER", "")
# Linux input key codes.
KEY_LEFT = 105
KEY_ENTER = 28
BUTTON_FACE = (0xF0, 0xF0, 0xF0)


class WaylandCase(ProgramCase):
    area = "wayland"

    def probe(self):
        return self.start(PROBE, stdin=True)

    def assert_exits_saying(self, run, code, text, within=5.0):
        self.assert_exits(run, code, within)
        self.assertIn(text, run.stderr_text())


class Sway(WaylandCase):
    desktop = "sway"
    starts_own = True
    # A sanitizer's runtime needs descriptors of its own, which this test takes away from the
    # program: under one it would measure the sanitizer.
    unsanitized = {"test_a_failing_wait_ends_the_program_saying_so"}

    def test_two_toplevels_with_the_app_id_and_form2_parented(self):
        sway = self.start_desktop("sway")
        proc = self.start(PELLISK)
        views = sway.wait_for_views(["Form1", "Form2"])
        time.sleep(0.3)
        # The application object's own window has no surface: two views, no more.
        self.assertEqual(sorted(w["name"] for w in sway.views()), ["Form1", "Form2"])
        # A Wayland start maps no X library: each display's libraries are opened once it is chosen.
        self.assertFalse({"libxcb", "libXau", "libXdmcp", "libX11"} & mapped_libraries(proc.pid))
        for title in ("Form1", "Form2"):
            self.assertEqual(views[title]["app_id"], APP_ID, title)
            self.assertEqual(views[title]["shell"], "xdg_shell", title)
            self.assertEqual(views[title]["pid"], proc.pid, title)
        # sway tiles a toplevel and floats one with a parent (or of fixed size, which Form2 is not).
        self.assertEqual(views["Form1"]["type"], "con")
        self.assertEqual(views["Form2"]["type"], "floating_con")
        self.assertEqual((views["Form2"]["window_rect"]["width"], views["Form2"]["window_rect"]["height"]), (635, 299))

    def test_a_launchers_token_gives_the_program_the_focus(self):
        # The user stays on workspace 1 while the program's windows open on workspace 2, so they
        # get no focus of their own; sway hands it on a valid activation request: only a token from
        # the compositor, as a dock gets one, may focus Form1.
        cases = [("no token", {}, False), ("a token the compositor never gave", {"XDG_ACTIVATION_TOKEN": "forged"}, False),
                 ("the launcher's token", {}, True)]
        for what, env, activated in cases:
            with self.subTest(what):
                sway = self.start_desktop("sway", floating=True, config=['assign [app_id=".*"] workspace 2',
                                                                          "focus_on_window_activation focus"])
                args = [LAUNCHER, PELLISK] if activated else [PELLISK]
                self.assertTrue(all(os.path.exists(a) for a in args), "programs not built: %r" % args)
                proc = self.start(*args, env=sway.client_env(**env))
                sway.wait_for_views(["Form1", "Form2"])
                # Form2 is shown after Form1: once the program has the focus, either may hold it,
                # as on Windows, where the form shown last is the active one.
                focused = lambda: sway.view("Form1")["focused"] or sway.view("Form2")["focused"]
                if activated:
                    wait_for(focused, "the program's windows to be focused")
                else:
                    time.sleep(1)
                    self.assertFalse(focused())
                sway.close("Form1")
                self.assert_exits(proc, 0)
                sway.stop()

    def test_logical_size_at_scale_1_and_2(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                sway = self.start_desktop("sway", scale=scale, floating=True)
                proc = self.probe()
                views = sway.wait_for_views(["Form1", "Form2"])
                # The framework's pixels, shown at a logical size divided by the scale.
                pixels = "%dx%d" % (635 * scale, 299 * scale)
                self.assertEqual(proc.ask("sizes"),
                                 "Form1 buffer=%s logical=635x299 dpi=%d Form2 buffer=%s logical=635x299 dpi=%d"
                                 % (pixels, 96 * scale, pixels, 96 * scale))
                views = sway.wait_for_views(["Form1", "Form2"])
                for title in ("Form1", "Form2"):
                    rect = views[title]["window_rect"]
                    self.assertEqual((rect["width"], rect["height"]), (635, 299), title)
                # What the output shows of Form2: button face at every pixel, at the output's scale.
                outer = views["Form2"]["rect"]
                inner = views["Form2"]["window_rect"]
                width, height, rgb = sway.screenshot((outer["x"] + inner["x"], outer["y"] + inner["y"], 635, 299))
                self.assertEqual((width, height), (635 * scale, 299 * scale))
                self.assertEqual(set(rgb[i:i + 3] for i in range(0, len(rgb), 3)), {bytes(BUTTON_FACE)})
                proc.send("quit")
                self.assert_exits(proc, 0)
                sway.stop()
        # sway offers no fractional-scale-v1: at 1.5 a client sees the next whole scale, draws at
        # 2 and the compositor scales the pixels down. (With fractional-scale-v1 the buffer is
        # 953x449, the case the layout test runs.)
        sway = self.start_desktop("sway", scale=1.5, floating=True)
        proc = self.probe()
        self.assertEqual(proc.ask("sizes"),
                         "Form1 buffer=1270x598 logical=635x299 dpi=192 Form2 buffer=1270x598 logical=635x299 dpi=192")

    def test_tiled_form_takes_the_tiles_size_and_its_own_back_when_floated(self):
        sway = self.start_desktop("sway")
        proc = self.probe()
        sway.wait_for_views(["Form1", "Form2"])
        proc.ask("sizes")
        # sway tiles Form1 over the output: the form is told its new client size (WM_SIZE) and
        # drawn at it; Form2 floats at its own.
        tile = wait_for(lambda: (lambda v: v if v["Form1"]["window_rect"]["width"] > 635 else None)(
            sway.wait_for_views(["Form1", "Form2"])), "Form1 tiled")["Form1"]["window_rect"]
        size = "%dx%d" % (tile["width"], tile["height"])
        wait_for(lambda: proc.ask("sizes") == "Form1 buffer=%s logical=%s dpi=96 Form2 buffer=635x299 logical=635x299 dpi=96"
                 % (size, size), "Form1 at the tile's size")
        # Floated, it is the compositor's no more: the form's own size comes back.
        sway.swaymsg('[title="^Form1$"]', "floating", "enable")
        wait_for(lambda: proc.ask("sizes") ==
                 "Form1 buffer=635x299 logical=635x299 dpi=96 Form2 buffer=635x299 logical=635x299 dpi=96", "Form1 floated")
        rect = sway.view("Form1")["window_rect"]
        self.assertEqual((rect["width"], rect["height"]), (635, 299))

    def test_scale_change_while_the_compositor_sizes_a_form_leaves_it_its_own_size(self):
        # The output's scale changes before, while or after sway tiles Form1 (or shows Form2
        # fullscreen); let go, the form has its own size in points at the scale in force then.
        cases = (
            ("Form1", "tiled", (2,), ()),
            ("Form1", "tiled", (), (2,)),
            ("Form1", "tiled", (), (2, 1)),
            ("Form1", "tiled", (), (4, 1, 3)),
            ("Form2", "fullscreen", (), (3, 1)),
            ("Form2", "fullscreen", (), (2,)),
        )
        for title, state, before, during in cases:
            with self.subTest(form=title, state=state, scale_before=before, scale_during=during):
                sway = self.start_desktop("sway", scale=1, floating=title != "Form1")
                proc = self.probe()
                sway.wait_for_views(["Form1", "Form2"])
                for scale in before:
                    sway.swaymsg("output", "HEADLESS-1", "scale", str(scale))
                if state == "fullscreen":
                    sway.swaymsg('[title="^%s$"]' % title, "fullscreen", "enable")
                wait_for(lambda: self.form_sizes(proc)[title][1] != (635, 299), "%s %s" % (title, state))
                for scale in during:
                    sway.swaymsg("output", "HEADLESS-1", "scale", str(scale))
                    wait_for(lambda: self.form_sizes(proc)[title][2] == 96 * scale, "%s at scale %s" % (title, scale))
                scale = (before + during)[-1]
                sway.swaymsg('[title="^%s$"]' % title, *(("fullscreen", "disable") if state == "fullscreen"
                                                         else ("floating", "enable")))
                expected = ((635 * scale, 299 * scale), (635, 299), 96 * scale, None)
                wait_for(lambda: self.form_sizes(proc)[title] == expected, "%s let go" % title, timeout=5)
                rect = sway.view(title)["window_rect"]
                self.assertEqual((rect["width"], rect["height"]), (635, 299))
                proc.send("quit")
                self.assert_exits(proc, 0)
                sway.stop()

    def test_a_size_given_by_a_command_stays(self):
        # Form2 floats at 635x299; sway's resize command (a key binding's) makes it narrower: the
        # size stays the form's own once let go. (A drag of its border is a scenario of every
        # desktop's.)
        sway = self.start_desktop("sway", floating=True)
        proc = self.probe()
        sway.wait_for_views(["Form1", "Form2"])
        self.assertEqual(self.form_sizes(proc)["Form2"], ((635, 299), (635, 299), 96, None))
        # The command's width is the container's, borders included: the client gets what is left.
        sway.swaymsg('[title="^Form2$"]', "resize", "set", "width", "500", "px")
        narrow = wait_for(lambda: (lambda w: w if w < 500 else None)(sway.view("Form2")["window_rect"]["width"]),
                          "sway to make Form2 narrower")
        wait_for(lambda: self.form_sizes(proc)["Form2"][1] == (narrow, 299), "Form2 %d wide" % narrow)
        sway.swaymsg('[title="^Form1$"]', "focus")
        time.sleep(0.5)
        self.assertEqual(self.form_sizes(proc)["Form2"], ((narrow, 299), (narrow, 299), 96, None))
        self.assertEqual(sway.view("Form2")["window_rect"]["width"], narrow)
        proc.send("quit")
        self.assert_exits(proc, 0)

    def test_scale_change_sends_dpichanged_and_redraws(self):
        sway = self.start_desktop("sway", scale=1, floating=True)
        proc = self.probe()
        sway.wait_for_views(["Form1", "Form2"])
        self.assertEqual(proc.ask("dpi"), "dpichanged=")
        sway.swaymsg("output", "HEADLESS-1", "scale", "2")
        # Both forms hear of it once, rescale, and are drawn anew at the new scale.
        wait_for(lambda: proc.ask("dpi") == "dpichanged=192,192", "WM_DPICHANGED for both forms")
        self.assertEqual(proc.ask("sizes"),
                         "Form1 buffer=1270x598 logical=635x299 dpi=192 Form2 buffer=1270x598 logical=635x299 dpi=192")
        views = sway.wait_for_views(["Form1", "Form2"])
        self.assertEqual((views["Form1"]["window_rect"]["width"], views["Form1"]["window_rect"]["height"]), (635, 299))

    def test_bracket_at_start_and_again_with_a_capture(self):
        sway = self.start_desktop("sway")
        proc = self.probe()
        sway.wait_for_views(["Form1", "Form2"])
        # The holder was told to cancel while it held the capture, nobody holds it now, and every
        # window is enabled again.
        self.assertEqual(proc.ask("bracket"), "cancelmode=1 capture=none disabled=0")
        sway.wait_for_views(["Form1", "Form2"])
        sway.close("Form1")
        self.assert_exits(proc, 0)

    def test_keys_through_xkbcommon_loaded_at_the_first_key_and_repeated(self):
        sway = self.start_desktop("sway")
        proc = self.probe()
        sway.wait_for_views(["Form1", "Form2"])
        proc.ask("sizes")
        # Nothing that only input, title bars drawn by us or a cursor needs is loaded at start.
        for library in ("libxkbcommon", "libwayland-cursor", "libdecor-0"):
            self.assertNotIn(library, mapped_libraries(proc.pid))
        # A virtual keyboard, as a remote desktop or on-screen keyboard types: Return, then
        # Escape held for a second (sway repeats after 600 ms, 25 a second). It waits first for
        # the program to take the new keyboard: a key already down when a keyboard reaches a
        # window gives no key-down, on Wayland as on Windows.
        sway.press("Return")
        sway.hold_key("Escape", 1.0)
        keys = wait_for(lambda: (lambda k: k if "1B:up" in k else None)(proc.ask("keys")), "the keys")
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
                sway = self.start_desktop("sway", scale=scale, floating=True)
                proc = self.probe()
                sway.wait_for_views(["Form1", "Form2"])
                proc.ask("sizes")
                views = sway.wait_for_views(["Form1", "Form2"])  # placed once drawn
                self.assertNotIn("libwayland-cursor", mapped_libraries(proc.pid))
                # A click 100 and 50 logical pixels into Form2's client area, and a wheel notch
                # there: the form hears of both in its own pixels, at the scale it is drawn at.
                outer, inner = views["Form2"]["rect"], views["Form2"]["window_rect"]
                x, y = outer["x"] + inner["x"] + 100, outer["y"] + inner["y"] + 50
                width, height = sway.output_size()
                sway.run([VIRTUAL_POINTER, str(x), str(y), str(width), str(height), "click", "wheel"])
                said = wait_for(lambda: (lambda m: m if "none" not in m else None)(proc.ask("mouse")),
                                "the click and the wheel on Form2")
                points = [tuple(int(v) for v in part.split("=")[1].split(",")) for part in said.split()]
                self.assertEqual(len(set(points)), 1, said)
                # Within a logical pixel of where it was aimed (sway's border is counted in its
                # rectangle), in the form's pixels.
                px, py = points[0]
                self.assertTrue(99 * scale <= px <= 101 * scale and 49 * scale <= py <= 51 * scale, said)
                # The cursor was set from the theme when the pointer entered.
                self.assertIn("libwayland-cursor", mapped_libraries(proc.pid))
                proc.send("quit")
                self.assert_exits(proc, 0)
                sway.stop()

    def test_a_click_names_the_modifier_keys_held(self):
        sway = self.start_desktop("sway", floating=True)
        proc = self.probe()
        sway.wait_for_views(["Form1", "Form2"])
        proc.ask("sizes")
        views = sway.wait_for_views(["Form1", "Form2"])
        outer, inner = views["Form2"]["rect"], views["Form2"]["window_rect"]
        x, y = outer["x"] + inner["x"] + 100, outer["y"] + inner["y"] + 50
        width, height = sway.output_size()

        def click():
            sway.run([VIRTUAL_POINTER, str(x), str(y), str(width), str(height), "click"])
            return wait_for(lambda: (lambda d: d if d != "down=none" else None)(proc.ask("buttonkeys")),
                            "a button down on Form2")

        # MK_LBUTTON 0x1, MK_SHIFT 0x4, MK_CONTROL 0x8; a key held on a virtual keyboard while
        # the virtual pointer clicks, as a hand holds Shift and clicks.
        for key, modifier, vk, expected in (("Shift_L", "shift", "10", "down=5"), ("Control_L", "ctrl", "11", "down=9"),
                                            (None, None, None, "down=1")):
            with self.subTest(key=key):
                holder = None
                if key:
                    holder = sway.popen(["wtype", "-s", "300", "-M", modifier, "-P", key, "-s", "4000", "-p", key,
                                         "-m", modifier])
                    wait_for(lambda: (lambda k: k if vk + ":down" in k else None)(proc.ask("keys")),
                             "%s down" % key)
                try:
                    self.assertEqual(click(), expected)
                finally:
                    if holder:
                        holder.wait(timeout=10)
                if key:
                    wait_for(lambda: (lambda k: k if k.endswith(vk + ":up") else None)(proc.ask("keys")),
                             "%s up" % key)
        proc.send("quit")
        self.assert_exits(proc, 0)

    def test_a_box_is_floated_and_tied_to_the_entry(self):
        # A box is of fixed size, which sway floats; its app id is the program's. (The box as every
        # desktop shows it is a scenario.)
        sway = self.start_desktop("sway")
        self.start(BROKEN_STARTUP)
        box = sway.wait_for_views(["Application Error"])["Application Error"]
        self.assertEqual(box["app_id"], APP_ID)
        self.assertEqual(box["type"], "floating_con")

    def test_a_failing_wait_ends_the_program_saying_so(self):
        # poll refuses more descriptors than a process may have open (EINVAL). With that limit
        # lowered under the running program, its next wait fails: nothing can arrive any more, and
        # the program ends saying why, as on X11, instead of taking it for a timeout and waiting
        # again for ever.
        sway = self.start_desktop("sway")
        proc = self.start(PELLISK)
        sway.wait_for_views(["Form1", "Form2"])
        self.wait_until_settled(proc)  # the compositor has nothing more to send
        subprocess.run(["prlimit", "--pid", str(proc.pid), "--nofile=0:"], check=True, timeout=10)
        # Stopped and continued, as job control does: the wait it sleeps in starts again, and
        # fails, with nothing read (an event could carry a descriptor, which the limit refuses).
        os.kill(proc.pid, signal.SIGSTOP)
        os.kill(proc.pid, signal.SIGCONT)
        self.assert_exits_saying(proc, 1, "Error waiting for the Wayland compositor: Invalid argument")

    def test_protocol_error_is_one_line_naming_the_interface(self):
        sway = self.start_desktop("sway")
        proc = self.probe()
        sway.wait_for_views(["Form1", "Form2"])
        proc.send("bad-request")
        line = self.assert_one_line_and_exit_1(proc, 5.0, "Wayland protocol error", "wl_shm")
        self.assertRegex(line, r"wl_shm@\d+: error \d+: \S")


class Weston(WaylandCase):
    desktop = "weston"
    starts_own = True

    def test_libdecor_draws_title_bars_above_both_forms(self):
        weston = self.start_desktop("weston")
        proc = self.probe()
        self.assertEqual(proc.ask("decorations"), "ours")
        self.assertEqual(proc.ask("sizes"),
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
        proc.send("quit")
        self.assert_exits(proc, 0)

    def test_startup_exception_box_drawn_under_a_libdecor_title_bar(self):
        weston = self.start_desktop("weston")
        proc = self.start(BROKEN_STARTUP)
        # The box waits for the user (weston offers no keyboard to press Return): its button band
        # appears, then up through its message area (white, with dark text) is the title bar
        # libdecor drew above it.
        def shown():
            picture = weston.screenshot()
            bands = [r for r in find_rectangles(*picture, BUTTON_FACE) if r[2] >= 200 and r[3] >= 20]
            return (picture, bands[0]) if bands else None
        (width, height, rgb), band = wait_for(shown, "the box", timeout=30, interval=0.2)
        self.assert_running(proc, 0)

        self.assertGreater(images.box_text_pixels((width, height, rgb)), 50, "no text drawn")

        def pixel(x, y):
            return rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]
        x, y, w, h = band
        top = y - 1
        while top > 0 and pixel(x + 2, top) == b"\xff\xff\xff":
            top -= 1
        self.assertGreater(y - top, 20, "no message area above the button band")
        title = {pixel(column, top - 8) for column in (x + 2, x + 12, x + 40)}  # left of the centred title
        self.assertEqual(len(title), 1, "a title bar above the box")
        self.assertNotIn(bytes(BUTTON_FACE), title)

    def test_libdecor_without_its_plugin_adds_no_line(self):
        # libdecor then draws no title bars and says so at every start; the user chose Wayland all
        # the same, so the program runs there, and only its own line is on stderr when the
        # compositor goes.
        weston = self.start_desktop("weston")
        with tempfile.TemporaryDirectory() as plugins:
            env = weston.client_env(LIBDECOR_PLUGIN_DIR=plugins, PELLISK_DISPLAY="wayland")
            proc = self.start(PELLISK, env=env)
            self.assert_running(proc, 1.0)
            weston.kill_compositor()
            self.assert_one_line_and_exit_1(proc, 1.0, "lost the connection to Wayland display", weston.socket)

class Choice(WaylandCase):
    desktop = "sway"
    starts_own = True

    def test_x11_when_wayland_does_not_answer(self):
        sway = self.start_desktop("sway", xwayland=True)
        proc = self.start(PELLISK, env=sway.x_env(WAYLAND_DISPLAY="no-such-socket"))
        views = sway.wait_for_views(["Form1", "Form2"])
        self.assertEqual(views["Form1"]["shell"], "xwayland")
        sway.close("Form1")
        self.assert_exits(proc, 0)

    def test_x11_when_the_wayland_socket_misbehaves(self):
        # A socket that takes the connection and then closes it, talks nonsense, or ends it with a
        # protocol error is no display: the program takes X11, and says nothing about it.
        error = b"broken\0"
        padded = error + b"\0" * (-len(error) % 4)
        answers = {
            "closes": b"",
            "garbage": b"\xff" * 64,
            # wl_display.error(object 1, code 0, "broken"): a header (sender, size and opcode 0),
            # then the arguments.
            "error": struct.pack("<II", 1, (8 + 12 + len(padded)) << 16) + struct.pack("<III", 1, 0, len(error)) + padded,
        }
        x = self.start_desktop("bare")
        with tempfile.TemporaryDirectory() as runtime:
            for behaviour, answer in answers.items():
                with self.subTest(socket=behaviour):
                    path = os.path.join(runtime, "wayland-" + behaviour)
                    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    server.bind(path)
                    server.listen(1)
                    self.addCleanup(server.close)

                    def serve(server=server, answer=answer):
                        connection, _ = server.accept()
                        connection.recv(4096)
                        if answer:
                            connection.sendall(answer)
                        connection.close()
                    threading.Thread(target=serve, daemon=True).start()
                    env = dict(x.env, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="wayland-" + behaviour)
                    env.pop("PELLISK_DISPLAY", None)
                    proc = self.start(PELLISK, env=env)
                    x.wait_for_visible_windows(["Form1", "Form2"])
                    self.assertTrue(proc.running())
                    proc.end()
                    self.assertEqual(proc.stderr_text(), "")

    def test_the_line_names_what_stops_the_connection(self):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR")}
        for extra, cause in (({"WAYLAND_DISPLAY": "wayland-0"}, "XDG_RUNTIME_DIR"),
                             ({"WAYLAND_SOCKET": "abc", "XDG_RUNTIME_DIR": "/tmp"}, "WAYLAND_SOCKET")):
            with self.subTest(cause=cause):
                result = subprocess.run([PELLISK], env=dict(environment, PELLISK_DISPLAY="wayland", **extra),
                                        capture_output=True, text=True, timeout=10)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(cause, lines[0])
                self.assertNotIn("Success", lines[0])

    def test_neither_display_is_one_line_naming_both(self):
        sway = self.start_desktop("sway")
        env = sway.client_env(WAYLAND_DISPLAY="no-such-socket")
        proc = self.start(PELLISK, env=env)
        self.assert_one_line_and_exit_1(proc, 5.0, "DISPLAY", 'Wayland display "no-such-socket"')

    def test_hostile_names_reach_stderr_escaped_on_one_line(self):
        sway = self.start_desktop("sway")
        hostile, shown = "evil\x1b[31mRED\nsecond", "evil\\x1b[31mRED\\nsecond"
        for variable, expected in (("WAYLAND_DISPLAY", 'Wayland display "%s"' % shown),
                                   ("PELLISK_DISPLAY", 'PELLISK_DISPLAY is "%s"' % shown)):
            with self.subTest(variable=variable):
                proc = self.start(PELLISK, env=sway.client_env(**{variable: hostile}))
                line = self.assert_one_line_and_exit_1(proc, 5.0, expected)
                self.assertEqual([c for c in line if ord(c) < 0x20 or ord(c) == 0x7F], [], line)

    def test_forced_display_and_bad_value(self):
        sway = self.start_desktop("sway", xwayland=True)
        # Both reachable: Wayland is the default, PELLISK_DISPLAY=x11 forces X11.
        for forced, shell in ((None, "xdg_shell"), ("x11", "xwayland"), ("wayland", "xdg_shell")):
            with self.subTest(forced=forced):
                env = sway.x_env(WAYLAND_DISPLAY=sway.socket)
                if forced:
                    env["PELLISK_DISPLAY"] = forced
                proc = self.start(PELLISK, env=env)
                views = sway.wait_for_views(["Form1", "Form2"])
                self.assertEqual(views["Form1"]["shell"], shell)
                sway.close("Form1")
                self.assert_exits(proc, 0)
                wait_for(lambda: sway.view("Form1") is None, "Form1 to go")
        proc = self.start(PELLISK, env=sway.x_env(WAYLAND_DISPLAY=sway.socket, PELLISK_DISPLAY="mir"))
        self.assert_one_line_and_exit_1(proc, 5.0, 'PELLISK_DISPLAY is "mir"')
        # A build that carries the Wayland display alone (the probe) says so of X11.
        proc = self.start(PROBE, env=sway.x_env(WAYLAND_DISPLAY=sway.socket, PELLISK_DISPLAY="x11"))
        self.assert_one_line_and_exit_1(proc, 5.0, 'PELLISK_DISPLAY is "x11": this program is built without it')


class KWinSession(WaylandCase):
    """One kwin_wayland for all the cases of a class (it takes a second or more to start on a
    loaded machine); each case ends what it started and waits until KWin shows no window of it."""
    desktop = "kwin-wayland"
    per_class = True
    labels = ("kde",)
    timeout = 180

    def forms(self, proc):
        """{caption: window as KWin sees it} once both forms are up, of this program."""
        self.session.wait_for_windows(["Form1", "Form2"])
        windows = {w["caption"]: w for w in self.session.scripts.windows()}
        for title in ("Form1", "Form2"):
            self.assertEqual(windows[title]["pid"], proc.pid, title)
        return windows

    def assert_form2_in_front_leaving_form1s_title_bar(self, windows):
        form1, form2 = windows["Form1"], windows["Form2"]
        # Form1's title bar: from its frame's top to its surface's.
        title_bar = form1["frame"][:3] + [form1["client"][1] - form1["frame"][1]]
        self.assertGreater(title_bar[3], 0, "KWin draws Form1's title bar")
        overlap = intersection(form2["frame"], title_bar)
        self.assertEqual(overlap, None, "Form2 (frame %s) covers Form1's title bar %s: the user cannot see or reach "
                         "Form1" % (form2["frame"], title_bar))
        self.assertGreater(form2["stacking"], form1["stacking"], "Form2, which Form1 owns, is in front of it")


class KWin(KWinSession):
    """Pellisk on KDE's KWin (Wayland), as the Desktop list sees it on X11, read through KWin's
    scripts: what its task manager, window switcher and title bars show."""
    desktop_options = {"xwayland": True}

    def test_both_forms_decorated_form2_transient_in_front_leaving_form1_in_sight(self):
        proc = self.start(PELLISK)
        windows = self.forms(proc)
        time.sleep(0.3)
        # The application object's own window has no surface: two windows, no more.
        self.assertEqual(sorted(w["caption"] for w in self.session.scripts.windows()), ["Form1", "Form2"])
        for title, own_entry in (("Form1", True), ("Form2", False)):
            window = windows[title]
            self.assertTrue(window["decorated"], title)
            self.assertEqual(window["client"][2:], [635, 299], title)
            # The app id ties the window to the desktop entry; one entry per owner chain in the
            # task manager and in Alt+Tab, as on Windows.
            self.assertEqual(window["desktopFileName"], APP_ID, title)
            self.assertEqual((window["skipTaskbar"], window["skipSwitcher"]), (not own_entry, not own_entry), title)
        self.assertEqual((windows["Form2"]["transient"], windows["Form2"]["transientFor"]), (True, "Form1"))
        self.assertFalse(windows["Form1"]["transient"])
        self.assert_form2_in_front_leaving_form1s_title_bar(windows)
        # Form1 is the active window after a click on it; Form2 stays in front.
        self.session.activate("Form1")
        wait_for(lambda: self.session.scripts.window("Form1")["active"], "Form1 active")
        self.assert_form2_in_front_leaving_form1s_title_bar(self.forms(proc))
        self.session.close("Form1")
        self.assert_exits(proc, 0)

    def test_a_size_given_by_the_keyboard_stays(self):
        # The user makes Form2 narrower with KWin's keyboard resize (the action of Alt+F8, started
        # by script: the test session has no global shortcuts), Left three times and Return: the
        # size stays the form's. (A drag of its border is a scenario of every desktop's.)
        proc = self.probe()
        self.forms(proc)
        self.assertEqual(self.form_sizes(proc)["Form2"], ((635, 299), (635, 299), 96, None))
        self.session.scripts.act_on("Form2", "workspace.activeClient = c; workspace.slotWindowResize();")
        # The keys alone: a keyboard resize follows the pointer once it moves.
        self.pointer("-", 0, *sum((("key", KEY_LEFT) for _ in range(3)), ()), "key", KEY_ENTER)
        narrow = wait_for(lambda: (lambda w: w if w < 635 else None)(self.session.scripts.window("Form2")["client"][2]),
                          "KWin to make Form2 narrower")
        wait_for(lambda: self.form_sizes(proc)["Form2"][1] == (narrow, 299), "Form2 %d wide" % narrow)
        self.session.activate("Form1")
        time.sleep(0.5)
        self.assertEqual(self.form_sizes(proc)["Form2"], ((narrow, 299), (narrow, 299), 96, None))
        self.assertEqual(self.session.scripts.window("Form2")["client"][2:], [narrow, 299])
        proc.send("quit")
        self.assert_exits(proc, 0)

    def test_x11_program_under_kwins_xwayland(self):
        # A KDE user without WAYLAND_DISPLAY in the program's environment gets the X11 display.
        env = self.session.x_env()
        proc = self.start(PELLISK, env=env)
        windows = self.forms(proc)
        time.sleep(0.3)
        self.assertEqual(sorted(w["caption"] for w in self.session.scripts.windows()), ["Form1", "Form2"])
        self.assertFalse({"libwayland-client", "libffi"} & mapped_libraries(proc.pid))
        for title, own_entry in (("Form1", True), ("Form2", False)):
            info = dict(line.strip().split(": ", 1) for line in self.session.run(
                ["xwininfo", "-id", str(windows[title]["x11Window"])], env=env).stdout.splitlines() if ": " in line)
            windows[title]["client"] = [int(info[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y",
                                                                    "Width", "Height")]
            self.assertEqual(windows[title]["client"][2:], [635, 299], title)
            self.assertEqual(windows[title]["resourceClass"], "pellisk", title)
            self.assertEqual(windows[title]["desktopFileName"], APP_ID, title)
            self.assertEqual((windows[title]["skipTaskbar"], windows[title]["skipSwitcher"]),
                             (not own_entry, not own_entry), title)
        self.assertEqual(windows["Form2"]["transientFor"], "Form1")
        self.assert_form2_in_front_leaving_form1s_title_bar(windows)
        self.session.close("Form2")
        wait_for(lambda: self.session.scripts.window("Form2") is None, "Form2 to go")
        self.assert_running(proc)
        self.session.close("Form1")
        self.assert_exits(proc, 0)

    def pointer(self, *args):
        self.session.pointer(*args)


class KWinAtScale2(KWinSession):
    """The same KWin with its output at scale 2."""
    desktop_options = {"scale": 2}

    def test_client_sizes_and_places_at_scale_2(self):
        proc = self.probe()
        windows = self.forms(proc)
        # The framework's pixels, shown at a logical size divided by the scale.
        self.assertEqual(proc.ask("sizes"),
                         "Form1 buffer=1270x598 logical=635x299 dpi=192 Form2 buffer=1270x598 logical=635x299 dpi=192")
        for title in ("Form1", "Form2"):
            self.assertEqual(windows[title]["client"][2:], [635, 299], title)
        self.assert_form2_in_front_leaving_form1s_title_bar(windows)
        proc.send("quit")
        self.assert_exits(proc, 0)


class XWayland(WaylandCase):
    desktop = "sway"
    starts_own = True

    def test_x11_program_under_sways_xwayland(self):
        # A Wayland user without WAYLAND_DISPLAY in the program's environment gets the X11 display.
        # Floating, as sway tiles X11 windows whether or not they are transient; the sizes are
        # then the program's own.
        sway = self.start_desktop("sway", xwayland=True, floating=True)
        env = sway.x_env()
        proc = self.start(PELLISK, env=env)
        views = sway.wait_for_views(["Form1", "Form2"])
        time.sleep(0.3)
        self.assertEqual(sorted(w["name"] for w in sway.views()), ["Form1", "Form2"])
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
        wait_for(lambda: sway.view("Form2") is None, "Form2 to go")
        self.assert_running(proc)
        sway.close("Form1")
        self.assert_exits(proc, 0)
        # Idle and loss of the server as on X11: covered by the X11 list; here the display's own
        # end under the compositor.
        proc = self.start(PELLISK, env=env)
        sway.wait_for_views(["Form1", "Form2"])
        self.assert_idle(proc)
        sway.kill_compositor()
        self.assert_one_line_and_exit_1(proc, 1.0, sway.x_display)


if __name__ == "__main__":
    unittest.main()
