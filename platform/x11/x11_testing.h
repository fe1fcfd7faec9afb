// SPDX-License-Identifier: MIT
// What tests of the X11 display need beyond the window services and layer/testing.h: to name the X
// window behind a handle for X clients to read.
#pragma once

#include "platform/window_services.h"

namespace x11::testing {

// The X window of a layer window, 0 for a window with none (the application object's). A window
// the server has not heard of yet is made and sent first.
unsigned long XWindowOf(HWND window);
// Whether the pointer grab for the capture holder was granted by the server.
bool PointerGrabbed();
// Sends a request the server must refuse, to exercise the error path.
void SendBadRequest();
// WM_STATE's state of any window, as the display reads it: 0 (Withdrawn) for a window that is gone.
unsigned long WmStateOf(unsigned long window);

}  // namespace x11::testing
