#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a user sees of Pellisk, written once and run on every desktop (desktops.DESKTOPS): each
scenario acts only as a hand does (the title bar's buttons, a taskbar click, a drag, a key) and
reads the desktop as its taskbar and screen show it. A scenario a desktop cannot play is skipped
by a quirk that says why (desktops/quirks.py). What only one desktop has is beside its session's
own tests (tests/e2e, tests/wayland, tests/gnome)."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktops import DESKTOPS, images  # noqa: E402
from desktops.case import APP_ID, BROKEN_STARTUP_MESSAGE, on_desktops, program, unless  # noqa: E402
from desktops.session import contains, intersection, title_bar  # noqa: E402

FORM = (635, 299)
BOX = "Application Error"
BUTTON_FACE = (0xF0, 0xF0, 0xF0)


class Every:
    """The scenarios; on_desktops below makes a test class of them for each desktop."""

    def forms(self):
        """Form1 and Form2 once both are on screen, framed, Form2 in front of Form1."""
        def ready():
            windows = self.session.wait_for_windows(["Form1", "Form2"])
            form1, form2 = windows["Form1"], windows["Form2"]
            framed = all(w.shown and w.frame and title_bar(w)[3] > 0 for w in (form1, form2))
            return (form1, form2) if framed and self.session.stacking()[-2:] == ["Form1", "Form2"] else None
        return self.wait(ready, "Form1 and Form2 on screen, framed, Form2 in front: %s" % self.session.titles(), 20)

    def up(self, run):
        """Waits until the program's windows are up, as far as the desktop lets a test see."""
        if self.quirk("no-remote-control"):
            self.assert_running(run, 1.0)
        else:
            self.forms()

    def assert_form2_in_front_leaving_form1s_title_bar(self):
        form1, form2 = self.forms()
        self.assertGreater(title_bar(form1)[3], 0, "the desktop draws Form1's title bar")
        if self.quirk("form2-over-form1s-title-bar"):
            self.assertFalse(contains(form2.frame, title_bar(form1)), "Form2 (frame %s) hides the whole title bar of "
                             "Form1 (frame %s)" % (form2.frame, form1.frame))
        else:
            overlap = intersection(form2.frame, title_bar(form1))
            self.assertIsNone(overlap, "Form2 (frame %s) covers Form1's title bar %s: the user cannot see or reach "
                              "Form1" % (form2.frame, title_bar(form1)))
        stacking = self.session.stacking()
        self.assertGreater(stacking.index("Form2"), stacking.index("Form1"), "Form2, which Form1 owns, is in front")

    @unless("no-remote-control")
    def test_two_windows_and_nothing_else_form2_in_front(self):
        run = self.start(program("PELLISK"))
        form1, form2 = self.forms()
        # The application object's own window never shows up on the desktop.
        time.sleep(0.2)
        self.assertEqual(self.session.titles(), ["Form1", "Form2"])
        for form in (form1, form2):
            self.assertEqual(form.pid, run.pid, form.title)
            # The app id ties the window to the desktop entry: the name and icon the desktop shows.
            self.assertEqual(form.app, APP_ID, form.title)
            if not (self.quirk("tiles") and form is form1):
                self.assertEqual(form.client[2:], FORM, form.title)
            self.assertTrue(self.session.shown(form), form.title)
            self.assertTrue(contains(form.frame, form.client), form)
        if not self.quirk("no-owner-list"):
            self.assertIsNone(form1.transient_for)
            self.assertEqual(form2.transient_for, "Form1")
        if not (self.quirk("no-taskbar") or self.quirk("no-skip-taskbar")):
            self.assertTrue(form1.taskbar, "Form1 carries the taskbar entry")
            self.assertFalse(form2.taskbar, "Form2 has no taskbar entry of its own")
        self.assert_form2_in_front_leaving_form1s_title_bar()

    @unless("no-remote-control")
    def test_form2_stays_in_front_of_form1_after_a_click_on_form1(self):
        self.start(program("PELLISK"))
        form1, form2 = self.forms()
        # The user drags Form2 so that it overlaps Form1's lower right part, then clicks into the
        # part of Form1 that shows: Form1 becomes active, but a window it owns stays in front of it.
        if not self.quirk("tiles"):
            self.session.move("Form2", form1.frame[0] + 200, form1.frame[1] + 150)
            self.wait(lambda: self.session.window("Form2").frame[:2] != form2.frame[:2], "Form2 to move")
            form1, form2 = self.forms()
        x, y, w, h = form1.client
        spot = next((px, py) for px in range(x + 50, x + w, 40) for py in range(y + 50, y + h, 40)
                    if not contains(form2.frame, (px - 10, py - 10, 20, 20)))
        self.session.click_until(*spot, lambda: self.session.window("Form1").active,
                                 "Form1 to become active after a click on it")
        time.sleep(0.2)
        stacking = self.session.stacking()
        self.assertGreater(stacking.index("Form2"), stacking.index("Form1"),
                           "after a click on Form1, Form1 is drawn over Form2, which it owns")

    @unless("no-remote-control")
    def test_closing_form2_hides_it_and_the_program_goes_on(self):
        run = self.start(program("PELLISK"))
        form1, form2 = self.forms()
        self.session.close("Form2")
        self.session.wait_until_gone("Form2")
        self.assertFalse(self.session.shown(form2), "Form2 is hidden, not destroyed")
        self.assert_running(run)
        self.assertTrue(self.session.shown(form1))
        self.session.close("Form1")
        self.assert_exits(run, 0)

    @unless("no-remote-control")
    def test_closing_form1_ends_the_program(self):
        run = self.start(program("PELLISK"))
        self.forms()
        started = time.monotonic()
        self.session.close("Form1")  # with Form2 still open
        self.assert_exits(run, 0)
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertEqual(run.stderr_lines(), [])

    @unless("no-remote-control", "no-minimise")
    def test_minimising_form1_hides_form2_until_restored(self):
        run = self.start(program("PELLISK"))
        form1, form2 = self.forms()
        self.session.minimise("Form1")
        self.wait(lambda: self.session.window("Form1").minimised, "Form1 minimised")
        self.wait(lambda: not self.session.shown(form1) and not self.session.shown(form2), "Form2 hidden with Form1")
        if not self.quirk("no-minimise-notice"):
            # A window manager may hide a transient window with its parent before the program
            # withdraws it (GNOME Shell does): the list is read until the withdrawal reaches it.
            self.wait(lambda: self.session.titles() == ["Form1"], "only the minimised Form1 left on the taskbar: %s"
                      % self.session.titles(), 5)
        # A click on the taskbar entry activates Form1.
        self.session.activate("Form1")
        self.wait(lambda: self.session.shown(form1), "Form1 restored")
        self.wait(lambda: self.session.shown(form2), "Form2 shown again with Form1")
        self.assertEqual(self.session.titles(), ["Form1", "Form2"])
        self.assert_form2_in_front_leaving_form1s_title_bar()
        self.assert_running(run, 0)

    @unless("no-remote-control")
    def test_a_size_the_user_gives_stays(self):
        # The user drags Form2's right border 100 out (its bottom border down, where the screen
        # ends on its right): the size stays the form's own once let go, and when another window is
        # active. The Wayland probe also says the form's own view of it.
        probe = self.family == "wayland"
        run = self.start(program("PELLISK_WAYLAND_PROBE" if probe else "PELLISK"), stdin=probe)
        _, form2 = self.forms()
        if probe:
            self.assertEqual(self.form_sizes(run)["Form2"], (FORM, FORM, 96, None))
        across = form2.frame[0] + form2.frame[2] + 120 < self.session.output_size()[0]
        grown = (100, 0) if across else (0, 100)
        self.session.drag_border("Form2", *grown)

        def given():
            size = self.session.window("Form2").client[2:]
            if self.quirk("drag-threshold"):
                return size if size[0] > FORM[0] or size[1] > FORM[1] else None
            return size if size == (FORM[0] + grown[0], FORM[1] + grown[1]) else None
        wider = self.wait(given, "Form2 dragged %s: it is %s" % (grown, self.session.window("Form2").client[2:]))
        if probe:
            self.wait(lambda: self.form_sizes(run)["Form2"][1] == wider, "Form2 drawn %dx%d" % wider)
        self.session.activate("Form1")
        time.sleep(0.5)
        self.assertEqual(self.session.window("Form2").client[2:], wider)
        if probe:
            self.assertEqual(self.form_sizes(run)["Form2"], (wider, wider, 96, None))
            run.send("quit")
            self.assert_exits(run, 0)

    @unless("no-remote-control")
    def test_start_up_error_box(self):
        # The second form's description is broken: the box says so, in front and with the focus
        # (nothing activates it for the user), until Return or its close button answers it.
        run = self.start(program("PELLISK_BROKEN_STARTUP"))
        box = self.session.wait_for_windows([BOX])[BOX]
        self.wait(lambda: self.session.window(BOX).shown, "the box on screen")
        self.assert_running(run, 0.2)  # the box waits for the user
        self.assertEqual(self.session.titles(), [BOX])
        self.wait(lambda: self.session.focused() == BOX, "the box to have the focus: %s has it" % self.session.focused(), 5)
        # Its caption and message are one line on stderr too, from the moment it is up.
        self.wait(lambda: run.stderr_lines(), "a line on stderr")
        time.sleep(0.2)
        lines = run.stderr_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("%s: %s: Exception FormReadError in module %s. " % (run.name, BOX, run.name)),
                        lines[0])
        self.assertRegex(lines[0], BROKEN_STARTUP_MESSAGE)
        # The layer's pixels are on screen: the button band's face and the message's dark text.
        width, height, rgb = images.crop(self.session.screenshot(), self.session.window(BOX).client)
        self.assertTrue(any(w >= width - 4 and h >= 20 for _, _, w, h in
                            images.find_rectangles(width, height, rgb, BUTTON_FACE)), "no button band")
        self.assertGreater(sum(1 for i in range(0, len(rgb), 3) if max(rgb[i:i + 3]) < 0x60), 50, "no text drawn")
        self.session.press("Return")
        self.assert_exits(run, 1)
        self.assertNotIn("Form1", self.session.titles())
        # The close request (a title bar's button) answers it too; so it does with stderr a pipe
        # nobody reads, as under a launcher that ended.
        for closed in (False, True):
            run = self.start_with_stderr_closed(program("PELLISK_BROKEN_STARTUP")) if closed else \
                self.start(program("PELLISK_BROKEN_STARTUP"))
            self.session.wait_for_windows([BOX])
            self.assert_running(run, 0.2)
            self.session.close(BOX)
            if closed:
                self.assert_exit_1_with_stderr_closed(run, 5.0)
            else:
                self.assert_exits(run, 1)
            self.session.wait_until_gone(BOX)

    @unless("no-remote-control")
    def test_a_key_held_down_repeats_its_key_down_and_is_let_go_once(self):
        # As on Windows: one WM_KEYDOWN, then WM_KEYDOWNs with the previous-state bit (30) and a
        # repeat count for as long as the key is held, then one WM_KEYUP; never a key-up between
        # the repeats, as a window system that repeats by release and press would give.
        run = self.start(program("PELLISK_KEY_PROBE"), stdin=True)
        self.forms()
        self.session.activate("Form2")
        self.wait(lambda: self.session.focused() == "Form2", "Form2 to have the keyboard focus: %s has it"
                  % self.session.focused())
        self.assertEqual(run.ask("clear"), "cleared")
        self.session.hold_key("a", 1.5)
        answer = self.wait(lambda: (lambda keys: keys if keys.endswith("41:up") else None)(run.ask("keys")),
                           "the key-up of the key let go", 5)
        keys = answer.removeprefix("keys=").split(",")
        self.assertEqual((keys[0], keys[-1]), ("41:down", "41:up"), answer)
        counts = [re.fullmatch(r"41:repeat(\d+)", key) for key in keys[1:-1]]
        self.assertTrue(all(counts), "between the key-down and the key-up, repeats only: %s" % answer)
        repeats = sum(int(count.group(1)) for count in counts)
        self.assertGreaterEqual(repeats, 10, "a key held 1.5 s repeats some 20 times or more: %s" % answer)
        run.send("quit")
        self.assert_exits(run, 0)

    def assert_display_loss(self, run, closed):
        self.session.kill()
        if closed:
            self.assert_exit_1_with_stderr_closed(run, 1.0)
            return
        line = self.assert_one_line_and_exit_1(run, 1.0, self.session.display_name())
        if self.family == "wayland":
            self.assertIn("lost the connection to Wayland display", line)

    def test_idle_without_wakeups_until_the_display_is_lost(self):
        # Up and settled, the program sleeps; when its display dies under it, it ends with exit
        # code 1 within a second and one line on stderr that names the display.
        run = self.start(program("PELLISK"))
        self.up(run)
        self.assert_idle(run)
        self.assert_display_loss(run, closed=False)

    def test_display_lost_with_stderr_a_closed_pipe(self):
        # Its line is lost, but the program ends as it would with a reader.
        run = self.start_with_stderr_closed(program("PELLISK"))
        self.up(run)
        self.assert_display_loss(run, closed=True)


on_desktops(Every, DESKTOPS, globals())
