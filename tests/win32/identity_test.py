#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program's identity on Linux, installed with `cmake --install`, and the same icon in the
Windows executable, the hicolor theme and the X11 window-icon data.

  identity_test.py LINUX_BUILD_DIR PATH/TO/Pellisk.exe
"""
import configparser
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

import pefile

BUILD_DIR = EXE = None  # from the command line
SIZES = (16, 24, 32, 48, 256)


def png_pixels(data):
    """Decodes an 8-bit RGBA PNG to rows of (r, g, b, a)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), header
    raw, stride, rows, prior = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up, up_left = prior[i], prior[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 255
        rows.append([tuple(row[x * 4:x * 4 + 4]) for x in range(width)])
        prior = row
    return rows


def dib_pixels(data, side):
    """The colour half of a 32-bit icon DIB, as rows of (r, g, b, a) top to bottom."""
    colour = data[40:40 + side * side * 4]
    rows = [[(colour[i + 2], colour[i + 1], colour[i], colour[i + 3])
             for i in range(y * side * 4, (y + 1) * side * 4, 4)] for y in range(side)]
    return rows[::-1]


def window_icon_images(blob):
    """{size: rows of (r, g, b, a)} from the _NET_WM_ICON words, little-endian, as the program sends them."""
    assert len(blob) % 4 == 0, "the window icon data is whole 32-bit words"
    words = struct.unpack(f"<{len(blob) // 4}I", blob)
    images, at = {}, 0
    while at < len(words):
        width, height = words[at:at + 2]
        pixels = words[at + 2:at + 2 + width * height]
        images[width] = [[(p >> 16 & 255, p >> 8 & 255, p & 255, p >> 24) for p in pixels[y * width:(y + 1) * width]]
                         for y in range(height)]
        at += 2 + width * height
    return images


def exe_icon_images(path):
    """{size: rows of (r, g, b, a)} from the executable's MAINICON group."""
    pe = pefile.PE(path)
    found = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            lang = entry.directory.entries[0]
            key = (rtype.id, str(entry.name) if entry.name is not None else entry.id)
            found[key] = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
    group = found[(14, "MAINICON")]
    images = {}
    for i in range(struct.unpack_from("<H", group, 4)[0]):
        width, _, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        side, data = width or 256, found[(3, icon_id)]
        images[side] = png_pixels(data) if data[:4] == b"\x89PNG" else dib_pixels(data, side)
    return images


class LinuxIdentityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.root], check=True, capture_output=True,
                       timeout=120)
        applications = os.path.join(cls.root, "share", "applications")
        (desktop_name,) = os.listdir(applications)
        cls.app_id = desktop_name.removesuffix(".desktop")
        cls.desktop_file = os.path.join(applications, desktop_name)
        cls.metainfo_file = os.path.join(cls.root, "share", "metainfo", cls.app_id + ".metainfo.xml")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_program_in_bin(self):
        program = os.path.join(self.root, "bin", "Pellisk")
        self.assertTrue(os.path.isfile(program) and os.access(program, os.X_OK), program)

    def test_desktop_entry(self):
        check = subprocess.run(["desktop-file-validate", self.desktop_file], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.desktop_file)
        keys = entry["Desktop Entry"]
        self.assertEqual(keys["Type"], "Application")
        self.assertEqual(keys["Name"], "Pellisk")
        self.assertEqual(keys["Exec"], "Pellisk")
        self.assertEqual(keys["Icon"], self.app_id)
        self.assertTrue([c for c in keys["Categories"].split(";") if c])

    def test_metainfo(self):
        check = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", self.metainfo_file],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        component = ET.parse(self.metainfo_file).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), self.app_id)
        self.assertTrue(self.app_id.endswith(".Pellisk"), self.app_id)
        self.assertEqual(component.findtext("name"), "Pellisk")
        self.assertEqual([l.text for l in component.findall("launchable[@type='desktop-id']")],
                         [os.path.basename(self.desktop_file)])
        self.assertEqual([r.get("version") for r in component.findall("releases/release")], ["1.0.0.0"])

    def test_hicolor_icons(self):
        for size in SIZES:
            path = os.path.join(self.root, "share", "icons", "hicolor", f"{size}x{size}", "apps", self.app_id + ".png")
            with self.subTest(size=size):
                with open(path, "rb") as f:
                    rows = png_pixels(f.read())
                self.assertEqual((len(rows[0]), len(rows)), (size, size))

    def test_same_icon_in_theme_window_and_executable(self):
        theme = {}
        for size in SIZES:
            path = os.path.join(self.root, "share", "icons", "hicolor", f"{size}x{size}", "apps", self.app_id + ".png")
            with open(path, "rb") as f:
                theme[size] = png_pixels(f.read())
        with open(os.path.join(BUILD_DIR, "icon", "MAINICON.argb"), "rb") as f:
            window = window_icon_images(f.read())
        executable = exe_icon_images(EXE)
        self.assertEqual(sorted(window), [s for s in SIZES if s != 256], "the window icon leaves out 256")
        self.assertEqual(sorted(executable), list(SIZES))
        for size in SIZES:
            with self.subTest(size=size):
                if size in window:
                    self.assertTrue(window[size] == theme[size], "window icon differs from the theme's")
                self.assertTrue(executable[size] == theme[size], "executable's icon differs from the theme's")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BUILD_DIR, EXE = os.path.abspath(sys.argv.pop(1)), os.path.abspath(sys.argv.pop(1))
    if not os.path.isfile(EXE):
        sys.exit(f"{EXE} is not built (cmake --preset win32 && cmake --build --preset win32)")
    unittest.main(verbosity=2)
