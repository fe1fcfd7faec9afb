# SPDX-License-Identifier: MIT
"""Screenshots as (width, height, rgb bytes): read from the formats desktops hand them over in
(PNG, PPM, xwd), written as PNG, and searched for rectangles of one colour."""

import struct
import zlib

from .process import DesktopError


def pixel(shot, x, y):
    width, _, rgb = shot
    i = (y * width + x) * 3
    return tuple(rgb[i:i + 3])


def crop(shot, rect):
    """The part of a screenshot inside rect (x, y, width, height)."""
    width, _, rgb = shot
    x, y, w, h = rect
    return w, h, b"".join(rgb[((y + row) * width + x) * 3:((y + row) * width + x + w) * 3] for row in range(h))


def read_xwd(data):
    """An xwd image of a TrueColor window or screen."""
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, visual_class, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _colormap_entries, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32) or visual_class not in (4, 5):
        raise DesktopError("not a ZPixmap of a TrueColor window: version %d format %d bpp %d class %d"
                           % (version, pixmap_format, bits_per_pixel, visual_class))
    pixels = data[header_size + 12 * ncolors:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return ((value & mask) >> shift) * 255 // (mask >> shift)
    rgb = bytearray()
    for y in range(height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        for x in range(0, width * step, step):
            value = int.from_bytes(row[x:x + step], order)
            rgb += bytes((channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)))
    return width, height, bytes(rgb)


def read_ppm(data):
    """A binary PPM (P6, 8 bits)."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise DesktopError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pos += 1
    return width, height, data[pos:pos + width * height * 3]


def read_png(data):
    """An 8-bit RGB or RGBA PNG without interlacing."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise DesktopError("not a PNG")
    pos = 8
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or color not in (2, 6) or interlace:
                raise DesktopError("unexpected PNG format")
            channels = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rgb = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        filter_type = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if filter_type == 1:
                line[i] = (line[i] + a) & 0xFF
            elif filter_type == 2:
                line[i] = (line[i] + b) & 0xFF
            elif filter_type == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif filter_type == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        if channels == 3:
            rgb += line
        else:
            for i in range(0, stride, 4):
                rgb += line[i:i + 3]
        previous = line
    return width, height, bytes(rgb)


def write_png(path, width, height, rgb):
    """An 8-bit RGB PNG of the pixels, unfiltered."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def find_rectangles(width, height, rgb, color):
    """Maximal axis-aligned rectangles of exactly one colour, found by scanning for top-left
    corners: (x, y, w, h) for each run whose left and top neighbours differ."""
    def at(x, y):
        i = (y * width + x) * 3
        return rgb[i:i + 3]
    found = []
    target = bytes(color)
    for y in range(height):
        x = 0
        while x < width:
            if at(x, y) == target and (y == 0 or at(x, y - 1) != target) and (x == 0 or at(x - 1, y) != target):
                w = 0
                while x + w < width and at(x + w, y) == target:
                    w += 1
                h = 0
                while y + h < height and at(x, y + h) == target and at(x + w - 1, y + h) == target:
                    h += 1
                found.append((x, y, w, h))
                x += w
            else:
                x += 1
    return found


def box_text_pixels(shot, face=(0xF0, 0xF0, 0xF0)):
    """The dark pixels of a message box's text in a picture: in the white area above its button
    band (the face colour, at least 200 by 20); None while no band is shown."""
    width, height, rgb = shot
    bands = [r for r in find_rectangles(width, height, rgb, face) if r[2] >= 200 and r[3] >= 20]
    if not bands:
        return None
    x, y, w, _ = bands[0]
    top = y - 1
    while top > 0 and pixel(shot, x + 2, top) == (0xFF, 0xFF, 0xFF):
        top -= 1
    return sum(1 for row in range(top + 1, y) for column in range(x, x + w) if max(pixel(shot, column, row)) < 0x60)
