// SPDX-License-Identifier: MIT
#include "tests/x11/second_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

// Xlib's request functions, for RandR's SetMonitor; the header defines min and max as macros.
#include <X11/Xlibint.h>
#include <X11/extensions/randr.h>
#include <X11/extensions/randrproto.h>
#undef min
#undef max

namespace second_client {
namespace {

// The free functions act on the X server as separate clients, each through a short-lived
// Connection that closes on return. Panel and Watcher hold a connection as a member instead,
// because a window and an event selection last only as long as the client that made them. Xlib's
// error handler belongs to the whole process, so code that expects a failing request swaps in
// IgnoreErrors and restores the old handler once the server has answered. When the constructor
// throws, the destructor doesn't run, so XCloseDisplay gets an open display.
struct Connection {
  Display* display = XOpenDisplay(nullptr);
  Connection() {
    if (!display) throw std::runtime_error("second client: cannot open the display");
  }
  ~Connection() { XCloseDisplay(display); }
};

// Xlib ignores the return value; returning at all is what matters, since the default handler ends
// the process on a protocol error.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::string TryGrabPointer() {
  Connection c;
  const int result = XGrabPointer(c.display, DefaultRootWindow(c.display), False, ButtonPressMask, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
  // The result is already known here, as XGrabPointer waits for its reply. The release is only
  // queued, and the XSync below makes the server handle it before the caller goes on.
  if (result == GrabSuccess) XUngrabPointer(c.display, CurrentTime);
  XSync(c.display, False);
  switch (result) {
    case GrabSuccess: return "GrabSuccess";
    case AlreadyGrabbed: return "AlreadyGrabbed";
    case GrabNotViewable: return "GrabNotViewable";
    case GrabFrozen: return "GrabFrozen";
    default: return "GrabInvalidTime";
  }
}

// A 1x1 image is fetched, so the pixel wanted is at (0, 0) of the image whatever x and y were. An
// unreadable window makes XGetImage return null, with the error swallowed by IgnoreErrors.
long PixelAt(unsigned long window, int x, int y) {
  Connection c;
  auto previous = XSetErrorHandler(IgnoreErrors);
  XImage* image = XGetImage(c.display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  XSync(c.display, False);
  XSetErrorHandler(previous);
  if (!image) return -1;
  // Keeps the low 24 bits, so 0xFF336699 gives 0x336699. The result can't be negative and so can't
  // be mistaken for the -1 above.
  const long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return pixel;
}

std::vector<unsigned long> CardinalProperty(unsigned long window, const std::string& name) {
  Connection c;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // The length limit counts 32-bit units, so at most 65536 items are read. A property of another
  // type comes back with its real format but a count of zero, which leaves the result empty.
  if (XGetWindowProperty(c.display, window, XInternAtom(c.display, name.c_str(), False), 0, 1 << 16, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success && data) {
    if (format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      // Xlib hands 32-bit items over as longs, sign-extended where a long is wider.
      for (unsigned long i = 0; i < count; ++i) values.push_back(static_cast<unsigned long>(longs[i]) & 0xFFFFFFFFUL);
    }
    XFree(data);
  }
  return values;
}

std::string StringProperty(unsigned long window, const std::string& name) {
  Connection c;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(c.display, window, XInternAtom(c.display, name.c_str(), False), 0, 1 << 16, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success && data) {
    // The count is passed on because the bytes may hold zeros; for format 8 it is a number of
    // bytes. Other formats give an empty string.
    if (format == 8) value.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return value;
}

// Builds the RandR request by hand in Xlib's output buffer. False means the server has no RANDR
// extension; true means the request was sent and processed, while a refusal goes to the X error
// handler. The monitor outlives this connection, so DeleteMonitor can remove it by name from
// another one. Coordinates must fit 16 signed bits and sizes 16 unsigned bits: a width of 70000
// would be sent as 4464.
bool SetMonitor(const std::string& name, int x, int y, int width, int height, int widthMm, int heightMm) {
  Connection c;
  // The SyncHandle macro refers to a variable of exactly this name.
  Display* dpy = c.display;
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(dpy, "RANDR", &opcode, &event, &error)) return false;
  // Interned before LockDisplay, because XInternAtom takes the display lock itself and adds its
  // own request to the buffer.
  const Atom atom = XInternAtom(dpy, name.c_str(), False);
  LockDisplay(dpy);
  auto* req = static_cast<xRRSetMonitorReq*>(_XGetRequest(dpy, X_RRSetMonitor, sz_xRRSetMonitorReq));
  // _XGetRequest has put its first argument here. An extension request needs the major opcode the
  // server assigned to the extension, with the request's own number in the second byte.
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = X_RRSetMonitor;
  req->window = static_cast<CARD32>(DefaultRootWindow(dpy));
  // Buffer memory holds old data. Zeroing it also sets the output count to 0, which matches a
  // request sent without a list of outputs behind it.
  std::memset(&req->monitor, 0, sizeof req->monitor);
  req->monitor.name = static_cast<CARD32>(atom);
  req->monitor.x = static_cast<INT16>(x);
  req->monitor.y = static_cast<INT16>(y);
  req->monitor.width = static_cast<CARD16>(width);
  req->monitor.height = static_cast<CARD16>(height);
  req->monitor.widthInMillimeters = static_cast<CARD32>(widthMm);
  req->monitor.heightInMillimeters = static_cast<CARD32>(heightMm);
  UnlockDisplay(dpy);
  SyncHandle();
  XSync(dpy, False);
  return true;
}

void DeleteMonitor(const std::string& name) {
  Connection c;
  Display* dpy = c.display;
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(dpy, "RANDR", &opcode, &event, &error)) return;
  const Atom atom = XInternAtom(dpy, name.c_str(), False);
  LockDisplay(dpy);
  auto* req = static_cast<xRRDeleteMonitorReq*>(_XGetRequest(dpy, X_RRDeleteMonitor, sz_xRRDeleteMonitorReq));
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = X_RRDeleteMonitor;
  req->window = static_cast<CARD32>(DefaultRootWindow(dpy));
  req->name = static_cast<CARD32>(atom);
  UnlockDisplay(dpy);
  SyncHandle();
  XSync(dpy, False);
}

unsigned long GoneWindow() {
  Connection c;
  const Window window = XCreateSimpleWindow(c.display, DefaultRootWindow(c.display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(c.display, window);
  // Without this the id could reach the caller before the server had destroyed the window.
  XSync(c.display, False);
  return window;
}

// Defined here so that the header needs only the name and stays free of Xlib types.
struct Panel::Connection : second_client::Connection {};

Panel::Panel(int height) : connection_(std::make_unique<Connection>()) {
  Display* display = connection_->display;
  const int width = DisplayWidth(display, DefaultScreen(display));
  const Window panel = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                           static_cast<unsigned>(height), 0, 0, 0);
  const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock), 1);
  // left, right, top, bottom, then the start and end of each: the top edge, across the screen.
  const long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
  XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  // The older property has just the four widths, which are the first four items of the same array.
  XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 4);
  // Mapped last, so that a window manager finds the type and struts already set when it first
  // handles the window.
  XMapWindow(display, panel);
  XSync(display, False);
}

// Defaulted here, where Connection is complete, as unique_ptr needs to delete it. Closing the
// connection makes the server destroy the panel window.
Panel::~Panel() = default;

struct Watcher::Connection : second_client::Connection {};

Watcher::Watcher() : connection_(std::make_unique<Connection>()) {
  XSelectInput(connection_->display, DefaultRootWindow(connection_->display), SubstructureNotifyMask);
  // Once this returns the selection is in force, so a window made on the root afterwards is
  // reported.
  XSync(connection_->display, False);
}

Watcher::~Watcher() = default;

void Watcher::WatchProperties(unsigned long window) {
  auto previous = XSetErrorHandler(IgnoreErrors);  // the window may be gone already
  // This replaces the connection's whole mask for that window. Passing the root window would end
  // the creation notices selected in the constructor.
  XSelectInput(connection_->display, window, PropertyChangeMask);
  XSync(connection_->display, False);
  XSetErrorHandler(previous);
}

std::vector<std::string> Watcher::Notices() {
  Display* display = connection_->display;
  // Brings in the events of everything the server handled before this point; False keeps them in
  // the queue.
  XSync(display, False);
  std::vector<std::string> notices;
  char line[160];
  while (XPending(display) > 0) {
    XEvent event;
    // Events of other types that the root selection delivers, such as MapNotify, are taken off the
    // queue here and dropped.
    XNextEvent(display, &event);
    if (event.type == CreateNotify) {
      std::snprintf(line, sizeof line, "create 0x%lx %dx%d", event.xcreatewindow.window, event.xcreatewindow.width,
                    event.xcreatewindow.height);
      notices.emplace_back(line);
    } else if (event.type == PropertyNotify) {
      char* name = XGetAtomName(display, event.xproperty.atom);
      std::snprintf(line, sizeof line, "property 0x%lx %s", event.xproperty.window, name ? name : "?");
      if (name) XFree(name);
      notices.emplace_back(line);
    }
  }
  return notices;
}

}  // namespace second_client
