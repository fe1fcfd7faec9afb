// SPDX-License-Identifier: MIT
// The program's window icon on X11: the raw-data resource MAINICON of the Linux build, drawn by
// app/resources/make_icon.py from the same description as the Windows icon group and built from
// PELLISK_MAINICON_ARGB (app/linux.cmake).
//
// Layout: little-endian 32-bit words. The first is 0x454C5250 ("PRLE"); then (count, word) pairs,
// each standing for count copies of word. Expanded, the words are the content of the
// _NET_WM_ICON property (type CARDINAL, format 32) as EWMH defines it: for each image, in the
// order 16, 24, 32, 48 pixels square (launchers take 256 from the icon theme), width, height, then width * height pixels, rows top to
// bottom, each pixel 0xAARRGGBB with straight (not premultiplied) alpha. Xlib takes format-32
// property data as an array of long, so on a 64-bit host each word is widened before
// XChangeProperty.
#pragma once

namespace pellisk {

inline constexpr char kWindowIconResource[] = "MAINICON";

}  // namespace pellisk
