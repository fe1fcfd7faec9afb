// SPDX-License-Identifier: MIT
// The program's window icon on X11: the raw-data resource MAINICON of the Linux build, drawn by
// app/resources/make_icon.py from the same description as the Windows icon group and built from
// PELLISK_MAINICON_ARGB (app/linux.cmake).
//
// Layout: the content of the _NET_WM_ICON property (type CARDINAL, format 32) as EWMH defines it,
// as little-endian 32-bit words: for each image, in the order 16, 24, 32, 48 pixels square
// (launchers take 256 from the icon theme), width, height, then width * height pixels, rows top to
// bottom, each pixel 0xAARRGGBB with straight (not premultiplied) alpha. The X11 display sends
// these bytes from the program's read-only data as they are: nothing is decoded at start-up.
#pragma once

namespace pellisk {

inline constexpr char kWindowIconResource[] = "MAINICON";

}  // namespace pellisk
