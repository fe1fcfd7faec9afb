// SPDX-License-Identifier: MIT
// The monitors of the screen, from RandR 1.5's GetMonitors, spoken over the Xlib connection with
// Xlib's own request functions: the two requests we need do not justify another library to load
// at every start.
#include "platform/x11/x11_randr.h"
#include "platform/x11/x11_errors.h"

#include <cstring>
#include <limits>

// Xlib's internal header, for its request functions; it defines min and max as macros.
#include <X11/Xlibint.h>
#include <X11/extensions/randr.h>
#include <X11/extensions/randrproto.h>
#undef min
#undef max

namespace x11 {
namespace {

// Xlib drops extension events it cannot convert; this converter keeps RandR's screen-change
// notice as an event whose type is the extension's and whose window is the root.
Bool WireToScreenChange(Display* display, XEvent* event, xEvent* wire) {
  auto* notice = reinterpret_cast<xRRScreenChangeNotifyEvent*>(wire);
  std::memset(event, 0, sizeof *event);
  event->xany.type = wire->u.u.type & 0x7F;
  event->xany.serial = _XSetLastRequestRead(display, reinterpret_cast<xGenericReply*>(wire));
  event->xany.send_event = (wire->u.u.type & 0x80) != 0;
  event->xany.display = display;
  event->xany.window = notice->root;
  return True;
}

}  // namespace

bool RandrInit(Display* dpy, ::Window root, int* opcode, int* eventBase) {
  int firstError = 0;
  if (!XQueryExtension(dpy, "RANDR", opcode, eventBase, &firstError)) return false;

  XESetWireToEvent(dpy, *eventBase + RRScreenChangeNotify, WireToScreenChange);

  IgnoreErrors ignore(dpy);  // a server too old for a request answers it with an error
  LockDisplay(dpy);
  auto* select = static_cast<xRRSelectInputReq*>(_XGetRequest(dpy, X_RRSelectInput, sz_xRRSelectInputReq));
  select->reqType = static_cast<CARD8>(*opcode);
  select->randrReqType = X_RRSelectInput;
  select->window = static_cast<CARD32>(root);
  select->enable = RRScreenChangeNotifyMask;
  UnlockDisplay(dpy);
  SyncHandle();
  return true;
}

std::vector<Monitor> RandrMonitors(Display* dpy, ::Window root, int opcode) {
  std::vector<Monitor> monitors;
  IgnoreErrors ignore(dpy);
  LockDisplay(dpy);
  auto* req = static_cast<xRRGetMonitorsReq*>(_XGetRequest(dpy, X_RRGetMonitors, sz_xRRGetMonitorsReq));
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = X_RRGetMonitors;
  req->window = static_cast<CARD32>(root);
  req->get_active = xTrue;
  xRRGetMonitorsReply reply{};
  if (!_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse)) {
    UnlockDisplay(dpy);
    SyncHandle();
    return monitors;  // no RandR 1.5: the screen's own size gives the DPI
  }
  std::vector<unsigned char> body(static_cast<std::size_t>(reply.length) * 4);
  if (!body.empty()) _XRead(dpy, reinterpret_cast<char*>(body.data()), static_cast<long>(body.size()));
  UnlockDisplay(dpy);
  SyncHandle();

  std::size_t offset = 0;
  for (CARD32 i = 0; i < reply.nmonitors && offset + sz_xRRMonitorInfo <= body.size(); ++i) {
    xRRMonitorInfo info;
    std::memcpy(&info, body.data() + offset, sizeof info);
    offset += sz_xRRMonitorInfo + static_cast<std::size_t>(info.noutput) * 4;
    Monitor m;
    m.x = info.x;
    m.y = info.y;
    m.width = info.width;
    m.height = info.height;
    m.primary = info.primary != 0;
    if (info.widthInMillimeters > 0) m.dpi = static_cast<unsigned>(RoundPositive(info.width * 25.4 / info.widthInMillimeters));
    monitors.push_back(m);
  }
  return monitors;
}

}  // namespace x11
