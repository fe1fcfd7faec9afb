#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The message box as a desktop shows it: the start-up exception program's "Application Error" box
on a private Xvfb with openbox, photographed with xwd and answered with xdotool as a user would.
CTest passes the program's path in the environment."""

import os
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from xsession import XSession  # noqa: E402

BROKEN_STARTUP = os.environ.get("PELLISK_BROKEN_STARTUP", "")
TITLE = "Application Error"


def read_xwd(data):
    """(width, height, pixel(x, y) -> (r, g, b)) of an xwd image of a TrueColor window."""
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, visual_class, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _colormap_entries, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32) or visual_class not in (4, 5):
        raise ValueError("not a ZPixmap of a TrueColor window: version %d format %d bpp %d class %d"
                         % (version, pixmap_format, bits_per_pixel, visual_class))
    pixels = data[header_size + 12 * ncolors:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return ((value & mask) >> shift) * 255 // (mask >> shift)

    def pixel(x, y):
        offset = y * bytes_per_line + x * step
        value = int.from_bytes(pixels[offset:offset + step], order)
        return channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)
    return width, height, pixel


class MessageBox(unittest.TestCase):
    def start_box(self, dpi=96):
        self.assertTrue(BROKEN_STARTUP and os.path.exists(BROKEN_STARTUP), "program not built: %r" % BROKEN_STARTUP)
        x = XSession(dpi=dpi)
        x.__enter__()
        self.addCleanup(x.stop)
        proc = x.popen([BROKEN_STARTUP])

        def end():
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=5)
            proc.stdout.close()
            proc.stderr.close()
        self.addCleanup(end)
        box = x.wait_for_windows([TITLE])[TITLE]
        x.wait_for(lambda: x.map_state(box) == "IsViewable", "the box to be on screen")
        return x, proc, box

    def assert_exits_with_one_line(self, proc):
        try:
            code = proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end after its box was answered")
        self.assertEqual(code, 1)
        lines = proc.stderr.read().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("pellisk_broken_startup: Application Error: Exception FormReadError in module "
                                            "pellisk_broken_startup. Error reading form TFORM2"), lines[0])

    def test_the_box_shows_the_error_sign_and_a_click_on_ok_ends_the_program(self):
        sizes = {}
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                x, proc, box = self.start_box(dpi)
                self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", x.xprop(box, "_NET_WM_WINDOW_TYPE"))
                with open("/proc/%d/maps" % proc.pid) as maps:
                    mapped = maps.read()
                self.assertIn("libfreetype", mapped, "the box draws its text with FreeType")
                self.assertIn("libfontconfig", mapped)

                scale = dpi / 96
                width, height = x.client_size(box)
                sizes[dpi] = (width, height)
                shot = subprocess.run(["xwd", "-id", str(box), "-silent"], env=x.env, capture_output=True,
                                      timeout=10, check=True).stdout
                shot_width, shot_height, pixel = read_xwd(shot)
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
                self.assertIsNone(proc.poll(), "the box waits for the user")
                button_x = width - round(18 * scale) - round(44 * scale)
                button_y = height - round(12 * scale) - round(13 * scale)
                x.run(["xdotool", "mousemove", "--window", str(box), str(button_x), str(button_y), "click", "1"])
                self.assert_exits_with_one_line(proc)
                self.assertNotIn(TITLE, [t for _, t in x.managed_windows()])
                x.stop()
        # Glyph advances are whole pixels at each size, so a long line scales only about as the DPI does.
        self.assertAlmostEqual(sizes[144][0] / sizes[96][0], 1.5, delta=0.05)
        self.assertAlmostEqual(sizes[144][1] / sizes[96][1], 1.5, delta=0.05)

    def test_the_box_has_the_keyboard_focus_without_being_given_it(self):
        x, proc, box = self.start_box()
        # Nobody activates the box: the desktop's focus is where the program put it.
        x.wait_for(lambda: x.run(["xdotool", "getwindowfocus"]).stdout.strip() == str(box), "the box to have the focus")
        x.run(["xdotool", "key", "Return"])
        self.assert_exits_with_one_line(proc)

    def test_a_click_beside_ok_does_not_answer_it_and_the_close_button_does(self):
        x, proc, box = self.start_box()
        width, height = x.client_size(box)
        x.run(["xdotool", "mousemove", "--window", str(box), "10", str(height - 10), "click", "1"])
        time.sleep(0.3)
        self.assertIsNone(proc.poll(), "a click beside the button answered the box")
        x.run(["wmctrl", "-i", "-c", hex(box)])
        self.assert_exits_with_one_line(proc)


if __name__ == "__main__":
    unittest.main()
