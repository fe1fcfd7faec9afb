#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The message box as a desktop shows it: the start-up exception program's "Application Error" box
on a private Xvfb with openbox, photographed with xwd and answered with xdotool as a user would.
CTest passes the program's path in the environment."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktops import images  # noqa: E402
from desktops.case import own_desktops  # noqa: E402
from desktops.process import wait_for  # noqa: E402
from test_pellisk import X11Case  # noqa: E402

BROKEN_STARTUP = os.environ.get("PELLISK_BROKEN_STARTUP", "")
TITLE = "Application Error"


class MessageBox(X11Case):
    def start_box(self):
        x = self.session
        run = self.start(BROKEN_STARTUP)
        box = x.wait_for_ids([TITLE])[TITLE]
        wait_for(lambda: x.map_state(box) == "IsViewable", "the box to be on screen")
        return x, run, box

    def assert_exits_with_one_line(self, run):
        self.assert_exits(run, 1)
        lines = run.stderr_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("pellisk_broken_startup: Application Error: Exception FormReadError in module "
                                            "pellisk_broken_startup. Error reading form TFORM2"), lines[0])

    @own_desktops
    def test_the_box_shows_the_error_sign_and_a_click_on_ok_ends_the_program(self):
        sizes = {}
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                self.start_desktop(dpi=dpi)
                x, run, box = self.start_box()
                self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", x.xprop(box, "_NET_WM_WINDOW_TYPE"))
                with open("/proc/%d/maps" % run.pid) as maps:
                    mapped = maps.read()
                self.assertIn("libfreetype", mapped, "the box draws its text with FreeType")
                self.assertIn("libfontconfig", mapped)

                scale = dpi / 96
                width, height = x.client_size(box)
                sizes[dpi] = (width, height)
                shot = images.read_xwd(subprocess.run(["xwd", "-id", str(box), "-silent"], env=x.env,
                                                      capture_output=True, timeout=10, check=True).stdout)
                shot_width, shot_height, _ = shot

                def pixel(px, py):
                    return images.pixel(shot, px, py)
                self.assertEqual((shot_width, shot_height), (width, height))
                # The sign: a disc of 32 pixels at 96 DPI, 18 from the top left; white at its centre
                # (the cross), red beside it, window white outside it.
                centre, radius = round(34 * scale), round(16 * scale)
                red, green, blue = pixel(centre + radius * 6 // 10, centre)
                self.assertTrue(red > 180 and green < 80 and blue < 80, (red, green, blue))
                self.assertEqual(pixel(centre, centre), (255, 255, 255))
                self.assertEqual(pixel(round(18 * scale), round(18 * scale)), (255, 255, 255))
                # Text: dark pixels right of the sign.
                dark = sum(1 for px in range(round(62 * scale), width) for py in range(round(18 * scale), round(50 * scale))
                           if max(pixel(px, py)) < 128)
                self.assertGreater(dark, 50, "no text in the box")

                # The user clicks OK (88x26 at 96 DPI, 18 from the right and 12 from the bottom).
                self.assertTrue(run.running(), "the box waits for the user")
                button_x = width - round(18 * scale) - round(44 * scale)
                button_y = height - round(12 * scale) - round(13 * scale)
                x.run(["xdotool", "mousemove", "--window", str(box), str(button_x), str(button_y), "click", "1"])
                self.assert_exits_with_one_line(run)
                self.assertNotIn(TITLE, x.managed_titles())
                x.stop()
        # Glyph advances are whole pixels at each size, so a long line scales only about as the DPI does.
        self.assertAlmostEqual(sizes[144][0] / sizes[96][0], 1.5, delta=0.05)
        self.assertAlmostEqual(sizes[144][1] / sizes[96][1], 1.5, delta=0.05)

    def test_the_box_has_the_keyboard_focus_without_being_given_it(self):
        x, run, box = self.start_box()
        # Nobody activates the box: the desktop's focus is where the program put it.
        wait_for(lambda: x.focus_window() == box, "the box to have the focus")
        x.run(["xdotool", "key", "Return"])
        self.assert_exits_with_one_line(run)

    def test_a_click_beside_ok_does_not_answer_it_and_the_close_button_does(self):
        x, run, box = self.start_box()
        width, height = x.client_size(box)
        x.run(["xdotool", "mousemove", "--window", str(box), "10", str(height - 10), "click", "1"])
        time.sleep(0.3)
        self.assertTrue(run.running(), "a click beside the button answered the box")
        self.close(box)
        self.assert_exits_with_one_line(run)


if __name__ == "__main__":
    unittest.main()
