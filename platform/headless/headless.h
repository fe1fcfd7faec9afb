// SPDX-License-Identifier: MIT
// The display that draws nothing: the window layer's logic runs unchanged, and tests
// play the display's part (pointer position, DPI, user actions) and read what it was asked to show.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/layer/layer.h"
#include "platform/window_services.h"

namespace headless {

struct MessageBoxRecord {
  HWND owner;  // as passed to ShowMessageBox
  std::string caption;
  std::string text;
  bool taskModal;
  platform::MessageBoxKind kind;
  HWND window;  // the box's own window, destroyed by the time ShowMessageBox returns
};

// Every message box shown since the last Reset, in order. A box is shown as a real window of the
// layer, and answered with OK (a press of Return) when its loop would wait, unless OnMessageBox
// says otherwise.
const std::vector<MessageBoxRecord>& MessageBoxes();

// Plays the user in front of a message box, called instead of the idle handler each time the box's
// loop would wait; null restores the default, which presses Return. If it queues nothing,
// GetMessageW throws as it does when idle.
void OnMessageBox(std::function<void(HWND box)> handler);

// What the pointer is over, for GetCursorPos and WindowFromPoint.
void SetPointer(POINT position, HWND windowUnder);
// The DPI every window is made at from now on (a change reaches a window through
// layer::DeliverDpiChange, as it does from a real display).
void SetDpi(unsigned dpi);
// The monitors the display reports from now on; none (the default) is a display that knows none.
void SetMonitors(std::vector<layer::Monitor> monitors);
// Makes the display say which monitor the window is on (an index into the monitors) without
// saying where the window is, as a display that hides positions does; -1 to stop.
void SetMonitorOf(HWND window, int monitor);

// One request the layer made of the display about a window, by the name of the call to the display
// ("WindowCreated", "SizeChanged", "WindowGone", ...), in order since the last Reset.
struct Request {
  HWND window;
  std::string call;
};
const std::vector<Request>& Requests();
// Whether the requests are kept (they are after Reset). A benchmark that repeats the same calls
// millions of times turns this off, or it would time a list growing by every call it makes.
void KeepRequests(bool keep);
// The cursor shape last set for the program's windows.
HCURSOR ShownCursor();
// Whether the pointer is grabbed for a window (SetCapture), and which.
HWND PointerGrabbedFor();

// Called when GetMessageW would wait with nothing queued: the test plays the user here (close a
// window, send input). If it queues nothing, GetMessageW throws rather than hang.
void OnIdle(std::function<void()> handler);

// Forgets all windows, messages and records, and restores the defaults above.
void Reset();

}  // namespace headless
