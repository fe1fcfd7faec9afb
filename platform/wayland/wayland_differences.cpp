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

// No window positions, and so no monitor to derive from one: the monitors are the compositor's
// outputs where it says they are, and a window is on the output its surface entered last.
std::vector<layer::Monitor> WaylandBackend::Monitors() {
  // Each output where the compositor puts it, at its mode's size; the first announced stands for
  // the primary one, which Wayland does not name.
  std::vector<layer::Monitor> monitors;
  for (const auto& output : outputs_) {
    layer::Monitor monitor;
    monitor.bounds = RECT{output->x, output->y, output->x + output->width, output->y + output->height};
    monitor.work = monitor.bounds;  // panels are the compositor's and say nothing of their room
    monitor.primary = monitors.empty();
    monitor.dpi = static_cast<unsigned>(96 * output->scale);
    monitors.push_back(monitor);
  }
  return monitors;
}

int WaylandBackend::MonitorOf(const layer::Window& window) {
  // The output the surface entered last; a window not yet shown is on none.
  const auto* native = static_cast<const NativeWindow*>(window.native);
  if (!native || native->outputs.empty()) return -1;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].get() == native->outputs.back()) return static_cast<int>(i);
  }
  return -1;
}

// Minimising is asked of the compositor (ShowStateChanged), which never tells a client that one
// of its windows was minimised or restored: the layer learns of a restore when the window is
// activated again (OnConfigured), and a window the user minimises keeps the windows it owns on
// screen. Window positions, stacking among other clients' windows and the task list are the
// compositor's; an owned window's parent (SetParentOf) is the one hint every compositor takes, and
// KDE's shell protocol (ApplyShellHints) lets the program place its forms and keep owned windows
// out of the task lists where KWin offers it.

}  // namespace wayland
