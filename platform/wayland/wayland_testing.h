// SPDX-License-Identifier: MIT
// What tests of the Wayland display need beyond the window services and layer/testing.h: to read
// what a window's surface was last given.
#pragma once

#include "platform/window_services.h"

namespace wayland::testing {

// Whether the window's toplevel was configured and its first buffer committed.
bool Configured(HWND window);

struct SurfaceSize {
  int bufferWidth = 0;  // pixels
  int bufferHeight = 0;
  int width = 0;        // logical, as the compositor lays it out
  int height = 0;
};
// What the window's surface was last given; zeros for one with no surface.
SurfaceSize Shown(HWND window);
// Who draws the title bars: "compositor's" (xdg-decoration), "ours" (libdecor, where the
// compositor draws none) or "none" (neither can).
const char* Decorations();
// Sends a request the compositor must refuse, to exercise the protocol-error path.
void SendBadRequest();

}  // namespace wayland::testing
