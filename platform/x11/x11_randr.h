// SPDX-License-Identifier: MIT
// The screen's monitors, for the DPI of the one a window is on. Kept apart from the window layer's
// headers, whose Win32 types clash with those of the X protocol headers this needs.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace x11 {

struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  unsigned dpi = 0;  // 0 when the monitor does not know its physical size
  bool primary = false;
};

// RandR, spoken directly over the Xlib connection so that no extension library is needed.
// Returns false when the server has no RandR 1.5.
bool RandrInit(Display* display, ::Window root, int* opcode, int* eventBase);
std::vector<Monitor> RandrMonitors(Display* display, ::Window root, int opcode);

// A DPI, or a size scaled by one, rounded to the nearest whole number, halves up; 0 for anything
// not positive (NaN too), and a value another client made absurd saturates. This is std::lround
// without the maths library, which the program would otherwise load at every start for this alone.
inline int RoundPositive(double value) {
  constexpr double kMax = 1e9;
  if (!(value > 0)) return 0;
  return value < kMax ? static_cast<int>(value + 0.5) : static_cast<int>(kMax);
}

}  // namespace x11
