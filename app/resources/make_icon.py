#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws Pellisk's icon, two overlapping windows on a rounded tile, and writes it in the forms
each platform reads:

  make_icon.py OUT_DIR
    OUT_DIR/Pellisk.ico        16, 24, 32, 48 as 32-bit DIBs, then 256 as an 8-bit-per-channel PNG
    OUT_DIR/Pellisk-<N>.png    N = 16, 24, 32, 48, 256, for the hicolor icon theme
    OUT_DIR/MAINICON.argb      the X11 window icon, laid out as app/linux/window_icon.h says

The shapes are signed distance fields, so every size is drawn from the same description and
anti-aliased exactly, without a raster source to commit. Only the standard library is used.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
# The window icon leaves out the 256-pixel image: sending it costs each window a quarter of a
# megabyte to the X server at start-up, and launchers take that size from the icon theme.
WINDOW_ICON_SIZES = (16, 24, 32, 48)


def rgb(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) / 255.0 for i in (1, 3, 5))


TILE_TOP = rgb("#2F6FD0")
TILE_BOTTOM = rgb("#1B3F8A")
BACK_BODY = rgb("#DCE6F5")
BACK_BAR = rgb("#8FA9D6")
FRONT_BODY = rgb("#FFFFFF")
FRONT_BAR = rgb("#F5A623")


def rounded_box(px, py, left, top, right, bottom, radius):
    """Signed distance from (px, py) to a rounded rectangle; negative inside."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    qx = abs(px - cx) - ((right - left) / 2 - radius)
    qy = abs(py - cy) - ((bottom - top) / 2 - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def coverage(distance_px):
    return min(max(0.5 - distance_px, 0.0), 1.0)


def draw(size):
    """The icon at size x size: rows top to bottom of (r, g, b, a) bytes, straight alpha."""
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            # Pixel centres in the unit square; distances are then scaled back to pixels.
            u, v = (x + 0.5) / size, (y + 0.5) / size
            layers = []

            tile = rounded_box(u, v, 0.04, 0.04, 0.96, 0.96, 0.20) * size
            shade = min(max((v - 0.04) / 0.92, 0.0), 1.0)
            tile_colour = tuple(t + (b - t) * shade for t, b in zip(TILE_TOP, TILE_BOTTOM))
            layers.append((tile_colour, coverage(tile)))

            for left, top, body, bar in ((0.15, 0.19, BACK_BODY, BACK_BAR), (0.33, 0.39, FRONT_BODY, FRONT_BAR)):
                right, bottom = left + 0.52, top + 0.42
                frame = rounded_box(u, v, left, top, right, bottom, 0.05) * size
                if body is FRONT_BODY:
                    # A soft shadow under the front window sets it apart from the back one.
                    shadow = rounded_box(u, v, left + 0.02, top + 0.03, right + 0.02, bottom + 0.03, 0.06) * size
                    layers.append(((0.0, 0.0, 0.0), 0.35 * min(max(0.5 - shadow / max(size * 0.03, 1.0), 0.0), 1.0)))
                layers.append((body, coverage(frame)))
                title_bar = max(frame, (v - (top + 0.11)) * size)
                layers.append((bar, coverage(title_bar)))

            # Source-over compositing in premultiplied form.
            r = g = b = a = 0.0
            for (lr, lg, lb), la in layers:
                r, g, b = lr * la + r * (1 - la), lg * la + g * (1 - la), lb * la + b * (1 - la)
                a = la + a * (1 - la)
            # Everything lies on the tile: outside it nothing shows.
            clip = coverage(tile)
            r, g, b, a = r * clip, g * clip, b * clip, a * clip
            if a > 0:
                r, g, b = r / a, g / a, b / a
            row.append(tuple(int(round(c * 255)) for c in (r, g, b, a)))
        pixels.append(row)
    return pixels


def png(pixels):
    height, width = len(pixels), len(pixels[0])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8 bits per channel, RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dib(pixels):
    """A 32-bit icon image: BITMAPINFOHEADER, BGRA rows bottom-up, then the 1-bit AND mask."""
    height, width = len(pixels), len(pixels[0])
    mask_stride = ((width + 31) // 32) * 4
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    # The height counts the colour and mask halves together.
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + bytes(mask)


def ico(images):
    """images: (size, bytes) in directory order."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return directory + entries + data


def net_wm_icon(drawn):
    """The _NET_WM_ICON words, little-endian: the program sends them as they are."""
    words = []
    for size in WINDOW_ICON_SIZES:
        words += [size, size]
        for row in drawn[size]:
            for r, g, b, a in row:
                words.append((a << 24) | (r << 16) | (g << 8) | b)
    return struct.pack("<%dI" % len(words), *words)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUT_DIR")
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    drawn = {size: draw(size) for size in SIZES}
    files = {
        "Pellisk.ico": ico([(s, png(drawn[s]) if s == 256 else dib(drawn[s])) for s in SIZES]),
        "MAINICON.argb": net_wm_icon(drawn),
    }
    for size in SIZES:
        files[f"Pellisk-{size}.png"] = png(drawn[size])
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
