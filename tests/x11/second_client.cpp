#include "tests/x11/second_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <stdexcept>

namespace second_client {
namespace {

struct Connection {
  Display* display = XOpenDisplay(nullptr);
  Connection() {
    if (!display) throw std::runtime_error("second client: cannot open the display");
  }
  ~Connection() { XCloseDisplay(display); }
};

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::string TryGrabPointer() {
  Connection c;
  const int result = XGrabPointer(c.display, DefaultRootWindow(c.display), False, ButtonPressMask, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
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

long PixelAt(unsigned long window, int x, int y) {
  Connection c;
  auto previous = XSetErrorHandler(IgnoreErrors);
  XImage* image = XGetImage(c.display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  XSync(c.display, False);
  XSetErrorHandler(previous);
  if (!image) return -1;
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
    if (format == 8) value.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return value;
}

}  // namespace second_client
