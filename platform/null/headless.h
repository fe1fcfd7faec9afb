// SPDX-License-Identifier: MIT
// The display backend that draws nothing: the window layer's logic runs unchanged, and tests
// play the display's part (pointer position, DPI, user actions) and read what it was asked to show.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window_services.h"

namespace headless {

struct MessageBoxRecord {
  HWND owner;
  std::string caption;
  std::string text;
  bool taskModal;
};

// Every message box shown since the last Reset, in order; each is answered at once with OK.
const std::vector<MessageBoxRecord>& MessageBoxes();

// What the pointer is over, for GetCursorPos and WindowFromPoint.
void SetPointer(POINT position, HWND windowUnder);
// The DPI every window reports from now on.
void SetDpi(unsigned dpi);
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
