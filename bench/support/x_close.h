// SPDX-License-Identifier: MIT
// The close request a title bar's close button sends (WM_DELETE_WINDOW, ICCCM 4.2.8.1), as the
// benchmarks send it to a program's main window.
#pragma once

#include <X11/Xlib.h>

namespace bench {

inline void SendClose(Display* display, Window window) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &close);
  XFlush(display);
}

}  // namespace bench
