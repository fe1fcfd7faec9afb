// SPDX-License-Identifier: MIT
// Opens libxcb when the X11 display is chosen.
#include "platform/x11/x11_api.h"

#include "platform/window_services.h"

namespace x11 {

#if PELLISK_STATIC_XCB
void LoadXcb() {}
#else
XcbApi xcb;

void LoadXcb() {
  if (xcb.xcb_connect_) return;
  layer::library::Loader load("libxcb.so.1");
  XcbApi api;
  PELLISK_XCB_CALLS(PELLISK_LIBRARY_RESOLVE)
  if (!load.ok()) throw platform::DisplayUnavailable("cannot use X11: " + load.why());
  xcb = api;
}
#endif

}  // namespace x11
