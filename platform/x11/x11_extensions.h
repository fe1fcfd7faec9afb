// SPDX-License-Identifier: MIT
// The extensions the X11 display speaks, each request sent with libxcb's own request function
// (xcbext.h), so that no extension library is loaded for them: RandR 1.5 for the screen's monitors
// (the DPI of the one a window is on), XKB for a held key's repeats.
#pragma once

#include "platform/x11/x11_api.h"

#include <cstdint>
#include <vector>

namespace x11 {

struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  unsigned dpi = 0;  // 0 when the monitor does not know its physical size
  bool primary = false;
};

struct Randr {
  bool present = false;
  std::uint8_t opcode = 0;      // the extension's major opcode
  std::uint8_t firstEvent = 0;  // its ScreenChangeNotify event's type
};

// Asks whether the server has RandR without waiting for the answer.
void RandrPrefetch(xcb_connection_t* connection);
// The answer to RandrPrefetch (waits for it if it has not come).
Randr RandrQuery(xcb_connection_t* connection);

// Each sends one request (RandR must be present) and returns its sequence number. SelectInput is
// sent checked, so that its error can be dropped by that number.
unsigned RandrQueryVersion(xcb_connection_t* connection, std::uint32_t major, std::uint32_t minor);
unsigned RandrSelectScreenChanges(xcb_connection_t* connection, xcb_window_t window);
unsigned RandrGetMonitors(xcb_connection_t* connection, xcb_window_t window);

// The reply to RandrGetMonitors; empty when the server answered with an error (no RandR 1.5).
std::vector<Monitor> RandrMonitorsReply(xcb_connection_t* connection, unsigned sequence);

// RandR's ScreenChangeNotify: the screen's new size in pixels and millimetres.
struct ScreenChange {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t widthMm = 0;
  std::uint16_t heightMm = 0;
};
ScreenChange ReadScreenChange(const xcb_generic_event_t& event);

// Asks the server, where it has XKB, to send a held key's repeats as presses alone, without the
// release it sends before each otherwise (XKB's detectable auto-repeat, a flag of the client's
// connection). Waits only for whether the server has XKB, the first time; the answers are dropped.
void AskDetectableAutoRepeat(xcb_connection_t* connection);

}  // namespace x11
