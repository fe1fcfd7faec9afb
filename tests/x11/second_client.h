// SPDX-License-Identifier: MIT
// A second X client for the tests, reading what another program on the desktop could read. Kept
// apart so that Xlib's macros stay out of the test sources.
#pragma once

#include <string>
#include <vector>

namespace second_client {

// Tries to grab the pointer as another client would; returns Xlib's result name ("GrabSuccess",
// "AlreadyGrabbed", ...), releasing the grab again when it got it.
std::string TryGrabPointer();
// The pixel value at (x, y) of a window, or -1 when the window cannot be read.
long PixelAt(unsigned long window, int x, int y);
// A 32-bit property of a window, empty when absent.
std::vector<unsigned long> CardinalProperty(unsigned long window, const std::string& name);

// The bytes of an 8-bit property of a window, empty when absent.
std::string StringProperty(unsigned long window, const std::string& name);

// Adds (or replaces) a RandR monitor of the given size in pixels and millimetres.
bool SetMonitor(const std::string& name, int x, int y, int width, int height, int widthMm, int heightMm);

void DeleteMonitor(const std::string& name);

}  // namespace second_client
