// SPDX-License-Identifier: MIT
// Opens libxcb when the X11 display is chosen.
#include "platform/x11/x11_api.h"

namespace x11 {

#if PELLISK_STATIC_XCB
void LoadXcb() {}
#else
XcbApi xcb;

void LoadXcb() {
  layer::library::OpenDisplayLibrary(xcb, "libxcb.so.1", "X11");
}
#endif

}  // namespace x11
