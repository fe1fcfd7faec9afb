// SPDX-License-Identifier: MIT
// What Wayland does not let a client do, in one place: each service below keeps the layer's
// effect inside the program and leaves the rest to the compositor. README.md beside this file
// lists the same differences for users.
#include "platform/wayland/wayland_display.h"


namespace wayland {

// No global pointer grab: while a button is held the compositor sends the pointer's events to
// the surface it was pressed on, and the layer routes mouse input to the capture holder. Another
// client can never be kept from the pointer.
void WaylandBackend::CaptureChanged(layer::Window*) {}

// No screen positions: a client learns where the pointer is only over its own surfaces, in their
// own coordinates. The cursor position is the pointer's place on the window it is over, in that
// window's pixels; over no window of ours it is unknown and reads as (0, 0).
POINT WaylandBackend::CursorPos() {
  NativeWindow* native = Native(pointerOver_);
  if (!native) return POINT{0, 0};
  const double scale = ScaleOf(*native);
  return POINT{Floor(pointerX_ * scale), Floor(pointerY_ * scale)};
}

// The window at a point: only the one the pointer is over is known, and a point within its client
// area (as CursorPos gives it) finds it.
HWND WaylandBackend::WindowAt(POINT point) {
  layer::Window* window = layer::Find(pointerOver_);
  if (!window || point.x < 0 || point.y < 0 || point.x >= window->clientWidth || point.y >= window->clientHeight) {
    return nullptr;
  }
  return pointerOver_;
}

// Minimising is asked of the compositor (ShowStateChanged), which never tells a client that one
// of its windows was minimised or restored: the layer learns of a restore when the window is
// activated again (OnConfigured), and a window the user minimises keeps the windows it owns on
// screen. Window positions, stacking among other clients' windows and the task list are the
// compositor's alone; an owned window's parent (SetParentOf) is the one hint the program gives.

}  // namespace wayland
