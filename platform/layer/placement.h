// SPDX-License-Identifier: MIT
// Where windows go, by the rules Windows places them by, for the layer and the displays that place
// windows themselves: the monitor of a rectangle, the frame a desktop draws, and the cascade of
// windows nobody placed.
#pragma once

#include <cstddef>
#include <span>

#include "platform/layer/layer.h"

namespace layer {

// Which of the monitors a window's rectangle is on, by the one rule of MonitorFromWindow and of the
// DPI a display gives a window: the monitor with the largest part of it, and of two with equal
// parts the smaller (a monitor mirrored inside a larger one is where the window is seen as it is);
// an empty rectangle is on a monitor holding its top-left. -1 when it is on none.
int MonitorHolding(std::span<const Monitor> monitors, const RECT& r);
// The monitor nearest to the rectangle (the smallest distance between the two); 0 for none.
std::size_t MonitorNearest(std::span<const Monitor> monitors, const RECT& r);

// The frame a desktop draws around a window: borders and title bar.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};
// The frame taken until the desktop's own is known, at dpi: about the tallest title bar and the
// widest border of common desktops, so that a new window's title bar is not put off the work area.
FrameExtents EstimatedFrame(unsigned dpi);

// Where the cascade puts a window: its client area's top-left, and its step in the cascade.
struct Placement {
  POINT at{0, 0};
  unsigned slot = 0;
};
// Where Windows puts a window nobody placed: each one title bar's height down and right of the one
// before, from the work area's top-left; back to the start (slot 0) where the window at this slot,
// width x height inside the frame, would leave the area.
Placement Cascade(const RECT& area, const FrameExtents& frame, int width, int height, unsigned dpi, unsigned slot);
// The cascade's next step for a new window, as Windows keeps one cascade for the session: the
// layer's, whichever display asks. The step after it is the next window's.
Placement NextCascade(const RECT& area, const FrameExtents& frame, int width, int height, unsigned dpi);
// The window at slot again, now that it has its size: where it goes, and if that is back at the
// start, the cascade goes on from there.
Placement CascadeAgain(const RECT& area, const FrameExtents& frame, int width, int height, unsigned dpi, unsigned slot);

}  // namespace layer
