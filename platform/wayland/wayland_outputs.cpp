// SPDX-License-Identifier: MIT
// Outputs, the scale of each surface, the DPI the layer sees, and the monitors. No client can know
// where its windows are on Wayland: a window is on the output the compositor last said it entered.
#include "platform/wayland/wayland_display.h"

#include <algorithm>
#include <cstdint>

namespace wayland {

double WaylandDisplay::GuessedScale() const {
  int best = 0;
  for (const auto& output : outputs_) best = std::max(best, output->scale);
  return best > 0 ? best : 1;
}

double WaylandDisplay::ScaleOf(const NativeWindow& native) const {
  if (native.preferredScale > 0) return native.preferredScale;
  int best = 0;
  for (const Output* output : native.outputs) best = std::max(best, output->scale);
  return best > 0 ? best : GuessedScale();
}

unsigned WaylandDisplay::Dpi(const layer::Window& window) {
  const auto* native = static_cast<const NativeWindow*>(window.native);
  return static_cast<unsigned>(Round(96 * (native ? ScaleOf(*native) : GuessedScale())));
}

void WaylandDisplay::RecheckDpi(const std::vector<NativeWindow*>& natives) {
  // By handle: the layer's handlers may resize or destroy windows.
  std::vector<HWND> handles;
  for (NativeWindow* native : natives) handles.push_back(native->handle);
  for (HWND handle : handles) {
    const layer::Window* w = layer::Find(handle);
    if (!w || !Native(handle)) continue;
    const bool changed = layer::DeliverDpiChange(handle, Dpi(*w));
    NativeWindow* native = Native(handle);
    if (!native) continue;  // destroyed by a handler
    // The size the compositor imposes is the same in its units: in pixels, it follows the scale.
    // It is drawn when the compositor configures the window for the new scale, at the size it
    // gives then: drawn now, it would take the old size times the new scale.
    if (changed && layer::Find(handle)->imposed) {
      DeliverImposedSize(*native);
      continue;
    }
    // A form that keeps its own size is drawn at the new scale, once per frame.
    DrawAtNextFrame(*native, false);
  }
}

void WaylandDisplay::OnOutputDone(Output& output) {
  if (output.pendingScale == output.scale) return;
  output.scale = output.pendingScale;
  RecheckDpi(AllNatives());
}

void WaylandDisplay::OnSurfaceOutput(NativeWindow& native, wl_output* proxy, bool entered) {
  auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->proxy == proxy; });
  if (it == outputs_.end()) return;
  std::erase(native.outputs, it->get());
  if (entered) native.outputs.push_back(it->get());
  RecheckDpi({&native});
}

void WaylandDisplay::OnPreferredScale(NativeWindow& native, double scale) {
  native.preferredScale = scale;
  RecheckDpi({&native});
}

// No window positions, and so no monitor to derive from one: the monitors are the compositor's
// outputs where it says they are, and a window is on the output its surface entered last.
std::vector<layer::Monitor> WaylandDisplay::Monitors() {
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

int WaylandDisplay::MonitorOf(const layer::Window& window) {
  // The output the surface entered last; a window not yet shown is on none.
  const auto* native = static_cast<const NativeWindow*>(window.native);
  if (!native || native->outputs.empty()) return -1;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].get() == native->outputs.back()) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace wayland
