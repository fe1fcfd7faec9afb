// SPDX-License-Identifier: MIT
// The window layer drawn on X11 with plain Xlib: one X window per form, the window manager's
// hints that give owners, taskbar buttons and closing their Win32 meaning, and the event loop
// that turns what the X server reports into the layer's messages.
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_testing.h"
#include "platform/layer/keysyms.h"

#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace x11 {
namespace {

// ---- Errors: one handler for the whole connection ------------------------------------------------
struct ErrorState {
  std::string pending;  // the first error not yet raised
  std::vector<std::pair<unsigned long, unsigned long>> ignored;  // request serials whose errors are expected
};

ErrorState& Errors() {
  static ErrorState state;
  return state;
}

int OnXError(Display* display, XErrorEvent* error) {
  // Xlib calls this from inside its own reading; throwing here would unwind through C code, so the
  // error is only written down and raised by ThrowPendingError once Xlib has returned.
  auto& errors = Errors();
  for (const auto& [first, last] : errors.ignored) {
    if (error->serial >= first && error->serial <= last) return 0;
  }
  if (!errors.pending.empty()) return 0;
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  char request[128] = {};
  const std::string code = std::to_string(error->request_code);
  XGetErrorDatabaseText(display, "XRequest", code.c_str(), code.c_str(), request, sizeof request);
  char resource[32];
  std::snprintf(resource, sizeof resource, "0x%lx", error->resourceid);
  errors.pending = std::string("X protocol error: ") + text + " in request " + request + " (resource " + resource + ")";
  return 0;
}

int OnXIOError(Display* display) {
  // The server is gone: nothing can be drawn or closed any more, so end at once rather than let
  // Xlib or a destructor wait on a dead connection.
  std::fprintf(stderr, "%s: lost the connection to X display \"%s\"\n", program_invocation_short_name,
               DisplayString(display));
  _exit(1);
}

// ---- Atoms, fetched in one round trip ---------------------------------------------------------------
const char* const kAtomNames[] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_STATE",
    "UTF8_STRING",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_ICON",
    "_NET_WM_STATE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "RESOURCE_MANAGER",
    "_NET_ACTIVE_WINDOW",
};

enum AtomIndex : unsigned {
  kWmProtocols,
  kWmDeleteWindow,
  kWmState,
  kUtf8String,
  kNetWmName,
  kNetWmPid,
  kNetWmIcon,
  kNetWmState,
  kNetWmStateSkipTaskbar,
  kNetWmStateMaximizedVert,
  kNetWmStateMaximizedHorz,
  kNetWmWindowType,
  kNetWmWindowTypeNormal,
  kNetWmWindowTypeDialog,
  kResourceManager,
  kNetActiveWindow,
  kAtomCount
};
static_assert(sizeof kAtomNames / sizeof kAtomNames[0] == kAtomCount);

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;

constexpr long kFormEvents = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                             EnterWindowMask | FocusChangeMask | StructureNotifyMask | PropertyChangeMask;

// Latin-1 for WM_NAME, which predates UTF-8; characters beyond it become '?'.
std::string Latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += cp < 0x100 ? static_cast<char>(cp) : '?';
      i += 2;
    } else {
      out += '?';
      ++i;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

unsigned RoundDpi(double dpi) { return static_cast<unsigned>(RoundPositive(dpi)); }

WPARAM MouseKeyState(unsigned state) {
  WPARAM keys = 0;
  if (state & Button1Mask) keys |= 0x0001;  // MK_LBUTTON
  if (state & Button3Mask) keys |= 0x0002;  // MK_RBUTTON
  if (state & ShiftMask) keys |= 0x0004;    // MK_SHIFT
  if (state & ControlMask) keys |= 0x0008;  // MK_CONTROL
  if (state & Button2Mask) keys |= 0x0010;  // MK_MBUTTON
  return keys;
}

LPARAM PointLParam(int x, int y) {
  return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(static_cast<std::int16_t>(x)), static_cast<WORD>(static_cast<std::int16_t>(y))));
}

}  // namespace


void ThrowPendingError() {
  auto& errors = Errors();
  if (errors.pending.empty()) return;
  std::string message = std::move(errors.pending);
  errors.pending.clear();
  throw std::runtime_error(message);
}

IgnoreErrors::IgnoreErrors(Display* display) : display_(display), first_(NextRequest(display)) {}

IgnoreErrors::~IgnoreErrors() {
  auto& ignored = Errors().ignored;
  const unsigned long last = NextRequest(display_) - 1;
  if (last >= first_) ignored.emplace_back(first_, last);
  // Ranges whose replies and errors have all been read can go.
  const unsigned long done = LastKnownRequestProcessed(display_);
  std::erase_if(ignored, [&](const auto& range) { return range.second <= done; });
}

// ---- Connection -------------------------------------------------------------------------------------

X11Backend::X11Backend() = default;

X11Backend::~X11Backend() {
  if (display_) XCloseDisplay(display_);
}

void X11Backend::Connect() {
  if (display_) return;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    throw platform::DisplayUnavailable("cannot open display: the DISPLAY environment variable is not set");
  }
  // A server that dies is reported by our handler also while the connection is being opened, and
  // a write to its closed socket fails with EPIPE for Xlib to report instead of ending the process
  // with SIGPIPE.
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
  std::signal(SIGPIPE, SIG_IGN);
  display_ = XOpenDisplay(name);
  if (display_ == nullptr) throw platform::DisplayUnavailable(std::string("cannot open display \"") + name + "\"");

  screen_ = DefaultScreen(display_);
  root_ = RootWindow(display_, screen_);
  visual_ = DefaultVisual(display_, screen_);
  colormap_ = DefaultColormap(display_, screen_);

  atoms_.assign(kAtomCount, 0);
  XInternAtoms(display_, const_cast<char**>(kAtomNames), kAtomCount, False, atoms_.data());

  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) hostName_ = host;

  const int widthMm = DisplayWidthMM(display_, screen_);
  if (widthMm > 0) screenDpi_ = RoundDpi(DisplayWidth(display_, screen_) * 25.4 / widthMm);
  ReadXftDpi(XResourceManagerString(display_));

  // The root tells us of a new Xft.dpi (PropertyNotify) and of a new screen size (ConfigureNotify).
  XSelectInput(display_, root_, PropertyChangeMask | StructureNotifyMask);
  if (xftDpi_ == 0 && RandrInit(display_, root_, &randrOpcode_, &randrEventBase_)) {
    monitors_ = RandrMonitors(display_, root_, randrOpcode_);
  }
  ThrowPendingError();
}

void X11Backend::Disconnect() {
  if (!display_) return;
  for (auto& [id, cursor] : cursors_) XFreeCursor(display_, cursor);
  cursors_.clear();
  for (auto& [id, native] : windows_) XDestroyWindow(display_, id);
  windows_.clear();
  XCloseDisplay(display_);
  display_ = nullptr;
}

void X11Backend::ReadXftDpi(const char* resources) {
  xftDpi_ = 0;
  if (resources == nullptr) return;
  // The resource database is a list of "name:\tvalue" lines; only this one line matters here.
  const char* line = resources;
  while (line && *line) {
    const char* end = std::strchr(line, '\n');
    std::string_view text(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
    constexpr std::string_view key = "Xft.dpi:";
    if (text.starts_with(key)) {
      const std::string value(text.substr(key.size()));
      xftDpi_ = RoundDpi(std::strtod(value.c_str(), nullptr));
    }
    line = end ? end + 1 : nullptr;
  }
}

// ---- Windows ------------------------------------------------------------------------------------------

NativeWindow* X11Backend::Native(HWND window) {
  layer::Window* w = layer::Find(window);
  return w ? static_cast<NativeWindow*>(w->native) : nullptr;
}

NativeWindow* X11Backend::Native(const layer::Window& window) const { return static_cast<NativeWindow*>(window.native); }

unsigned long X11Backend::Pixel(COLORREF color) {
  const unsigned r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  if (visual_->c_class == TrueColor) {
    auto place = [](unsigned value, unsigned long mask) {
      if (mask == 0) return 0UL;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      int bits = 0;
      while ((mask >> (shift + bits)) & 1) ++bits;
      const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8) : value >> (8 - bits);
      return (scaled << shift) & mask;
    };
    return place(r, visual_->red_mask) | place(g, visual_->green_mask) | place(b, visual_->blue_mask);
  }
  XColor xc{};
  xc.red = static_cast<unsigned short>(r * 257);
  xc.green = static_cast<unsigned short>(g * 257);
  xc.blue = static_cast<unsigned short>(b * 257);
  xc.flags = DoRed | DoGreen | DoBlue;
  return XAllocColor(display_, colormap_, &xc) ? xc.pixel : BlackPixel(display_, screen_);
}

void X11Backend::WindowCreated(layer::Window& window) {
  // The application object's own window is a Win32 bookkeeping window: no desktop ever shows it.
  if (window.kind == platform::WindowKind::Application) return;
  if (!display_) throw std::runtime_error("Error creating window: there is no connection to an X display");
  const bool isBox = window.dialog;

  XSetWindowAttributes attributes{};
  attributes.background_pixel = Pixel(window.background);
  attributes.border_pixel = 0;
  attributes.event_mask = kFormEvents | (isBox ? ExposureMask : 0);
  attributes.cursor = shownCursor_;
  const unsigned width = static_cast<unsigned>(std::max(1, window.clientWidth));
  const unsigned height = static_cast<unsigned>(std::max(1, window.clientHeight));
  const ::Window id = XCreateWindow(display_, root_, 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWBackPixel | CWBorderPixel | CWEventMask | (shownCursor_ ? CWCursor : 0), &attributes);
  auto native = std::make_unique<NativeWindow>();
  native->id = id;
  native->handle = layer::HandleOf(window);
  native->width = static_cast<int>(width);
  native->height = static_cast<int>(height);

  Atom protocols[] = {atom(kWmDeleteWindow)};
  XSetWMProtocols(display_, id, protocols, 1);
  SetTitle(*native, window.title);

  char resName[] = "pellisk";
  char resClass[] = "Pellisk";
  XClassHint classHint{resName, resClass};
  XSetClassHint(display_, id, &classHint);
  if (!hostName_.empty()) {
    XChangeProperty(display_, id, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hostName_.data()), static_cast<int>(hostName_.size()));
  }
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display_, id, atom(kNetWmPid), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  SetSizeHints(*native, window.clientWidth, window.clientHeight, isBox);

  native->hints.flags = InputHint | StateHint;
  native->hints.input = window.enabled ? True : False;
  native->hints.initial_state = NormalState;
  XSetWMHints(display_, id, &native->hints);

  const Atom type = atom(isBox ? kNetWmWindowTypeDialog : kNetWmWindowTypeNormal);
  XChangeProperty(display_, id, atom(kNetWmWindowType), XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);

  const NativeWindow* owner = window.owner ? Native(window.owner) : nullptr;
  if (owner) SetOwnerWindow(*native, *owner);
  // Only the window that carries the application's taskbar button shows on a taskbar: an owned
  // window never does, as on Windows.
  if (window.owner || !window.taskbarButton) {
    const Atom skip = atom(kNetWmStateSkipTaskbar);
    XChangeProperty(display_, id, atom(kNetWmState), XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&skip), 1);
  }
  if (!isBox) SetIcon(*native, window.iconResource.empty() ? std::string_view("MAINICON") : std::string_view(window.iconResource));

  NativeWindow& record = *native;
  windows_.emplace(id, std::move(native));
  window.native = &record;
  record.dpi = Dpi(window);
  ThrowPendingError();
}

void X11Backend::WindowDestroyed(layer::Window& window) {
  NativeWindow* native = Native(window);
  if (!native) return;
  window.native = nullptr;
  const ::Window id = native->id;
  XDestroyWindow(display_, id);
  windows_.erase(id);
}

void X11Backend::SetTitle(const NativeWindow& native, const std::string& utf8) {
  XChangeProperty(display_, native.id, atom(kNetWmName), atom(kUtf8String), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  const std::string latin1 = Latin1(utf8);
  XChangeProperty(display_, native.id, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
}

void X11Backend::SetSizeHints(const NativeWindow& native, int width, int height, bool fixed) {
  XSizeHints hints{};
  hints.flags = PSize;
  hints.width = width;
  hints.height = height;
  if (fixed) {
    hints.flags |= PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
  }
  XSetWMNormalHints(display_, native.id, &hints);
}

void X11Backend::SetOwnerWindow(const NativeWindow& native, const NativeWindow& owner) {
  // Win32's owner is X's WM_TRANSIENT_FOR: the window manager keeps the window above its owner
  // and, like the Win32 owner, treats it as belonging to it rather than as a window of its own.
  XSetTransientForHint(display_, native.id, owner.id);
}

void X11Backend::SetIcon(const NativeWindow& native, std::string_view resource) {
  if (!iconRead_) {
    iconRead_ = true;
    const auto bytes = platform::FindRawDataResource(resource);
    if (!bytes.empty()) iconData_ = DecodeIcon(bytes.data(), bytes.size());
  }
  if (iconData_.empty()) return;  // a program without an icon resource gets the window manager's
  XChangeProperty(display_, native.id, atom(kNetWmIcon), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(iconData_.data()), static_cast<int>(iconData_.size()));
}

void X11Backend::TitleChanged(layer::Window& window) {
  if (NativeWindow* native = Native(window)) SetTitle(*native, window.title);
}

void X11Backend::SizeChanged(layer::Window& window) {
  NativeWindow* native = Native(window);
  if (!native) return;
  SetSizeHints(*native, window.clientWidth, window.clientHeight, window.dialog);
  XResizeWindow(display_, native->id, static_cast<unsigned>(std::max(1, window.clientWidth)),
                static_cast<unsigned>(std::max(1, window.clientHeight)));
}

void X11Backend::SendNetWmState(const NativeWindow& native, bool add, Atom first, Atom second) {
  // A mapped window's state belongs to the window manager: ask it by message (EWMH).
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = native.id;
  event.xclient.message_type = atom(kNetWmState);
  event.xclient.format = 32;
  event.xclient.data.l[0] = add ? kNetWmStateAdd : kNetWmStateRemove;
  event.xclient.data.l[1] = static_cast<long>(first);
  event.xclient.data.l[2] = static_cast<long>(second);
  event.xclient.data.l[3] = 1;  // from an application
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void X11Backend::ShowStateChanged(layer::Window& window) {
  NativeWindow* native = Native(window);
  if (!native) return;
  if (!window.visible) {
    if (native->mapped) {
      // Withdrawn, not just unmapped, so that the window manager forgets it until shown again.
      XWithdrawWindow(display_, native->id, screen_);
      native->mapped = false;
      native->iconic = false;
    }
    return;
  }
  const Atom vert = atom(kNetWmStateMaximizedVert), horz = atom(kNetWmStateMaximizedHorz);
  if (!native->mapped) {
    // Before mapping, the initial state is read from the window's own properties.
    std::vector<Atom> state;
    if (window.owner || !window.taskbarButton) state.push_back(atom(kNetWmStateSkipTaskbar));
    if (window.maximized) {
      state.push_back(vert);
      state.push_back(horz);
    }
    XChangeProperty(display_, native->id, atom(kNetWmState), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state.data()), static_cast<int>(state.size()));
    native->hints.initial_state = window.minimized ? IconicState : NormalState;
    XSetWMHints(display_, native->id, &native->hints);
    XMapWindow(display_, native->id);
    native->mapped = true;
    native->iconic = window.minimized;
    native->maximized = window.maximized;
    return;
  }
  if (window.minimized && !native->iconic) {
    XIconifyWindow(display_, native->id, screen_);
    native->iconic = true;
  } else if (!window.minimized && native->iconic) {
    XMapWindow(display_, native->id);  // ICCCM: mapping an iconic window asks for it back
    native->iconic = false;
  }
  if (window.maximized != native->maximized) {
    SendNetWmState(*native, window.maximized, vert, horz);
    native->maximized = window.maximized;
  }
}

void X11Backend::EnabledChanged(layer::Window& window) {
  NativeWindow* native = Native(window);
  if (!native) return;
  // A disabled window tells the window manager it takes no focus; the layer drops its input anyway.
  native->hints.input = window.enabled ? True : False;
  XSetWMHints(display_, native->id, &native->hints);
}

void X11Backend::CaptureChanged(layer::Window* holder) {
  NativeWindow* native = holder ? Native(*holder) : nullptr;
  if (native) {
    const int result = XGrabPointer(display_, native->id, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                    GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    // A window that is not viewable yet cannot grab; the layer still routes its mouse input to it.
    pointerGrabbed_ = result == GrabSuccess;
  } else if (pointerGrabbed_) {
    XUngrabPointer(display_, CurrentTime);
    XFlush(display_);
    pointerGrabbed_ = false;
  }
}

Cursor X11Backend::CursorFor(HCURSOR cursor) {
  if (cursor == nullptr) return None;
  const auto id = reinterpret_cast<std::uintptr_t>(cursor);
  if (auto it = cursors_.find(id); it != cursors_.end()) return it->second;
  unsigned shape = XC_left_ptr;
  switch (id) {
    case 32513: shape = XC_xterm; break;         // IDC_IBEAM
    case 32514: shape = XC_watch; break;         // IDC_WAIT
    case 32515: shape = XC_crosshair; break;     // IDC_CROSS
    case 32646: shape = XC_fleur; break;         // IDC_SIZEALL
    case 32648: shape = XC_X_cursor; break;      // IDC_NO
    case 32649: shape = XC_hand2; break;         // IDC_HAND
    case 32650: shape = XC_watch; break;         // IDC_APPSTARTING
    default: shape = XC_left_ptr; break;         // IDC_ARROW and shapes we do not know
  }
  const Cursor created = XCreateFontCursor(display_, shape);
  cursors_.emplace(id, created);
  return created;
}

void X11Backend::CursorChanged(HCURSOR cursor) {
  if (!display_) return;
  shownCursor_ = CursorFor(cursor);
  for (auto& [id, native] : windows_) {
    if (shownCursor_ == None) {
      XUndefineCursor(display_, id);
    } else {
      XDefineCursor(display_, id, shownCursor_);
    }
  }
}

POINT X11Backend::CursorPos() {
  ::Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
  return POINT{rootX, rootY};
}

HWND X11Backend::WindowAt(POINT point) {
  // Walk down from the root through the window manager's frames to the first window of ours.
  IgnoreErrors ignore(display_);
  ::Window current = root_;
  for (int depth = 0; depth < 8; ++depth) {
    int x = 0, y = 0;
    ::Window child = None;
    if (!XTranslateCoordinates(display_, root_, current, point.x, point.y, &x, &y, &child) || child == None) break;
    if (auto it = windows_.find(child); it != windows_.end()) return it->second->handle;
    current = child;
  }
  return nullptr;
}

// ---- DPI --------------------------------------------------------------------------------------------

unsigned X11Backend::MonitorDpiAt(int x, int y) const {
  // With one monitor the core screen's size is the one to trust: it is what the server's -dpi
  // option and the desktop's DPI setting adjust, while a monitor's own size stays as measured.
  if (monitors_.size() <= 1) return screenDpi_;
  // Monitors may overlap (a mirrored or a whole-screen one): the smallest that holds the point
  // is the one the window is really on; off every monitor, the primary one.
  const Monitor* chosen = nullptr;
  for (const Monitor& m : monitors_) {
    if (x < m.x || x >= m.x + m.width || y < m.y || y >= m.y + m.height) continue;
    if (!chosen || static_cast<long>(m.width) * m.height < static_cast<long>(chosen->width) * chosen->height) chosen = &m;
  }
  if (!chosen) {
    for (const Monitor& m : monitors_) {
      if (m.primary || !chosen) chosen = &m;
    }
  }
  return chosen && chosen->dpi ? chosen->dpi : screenDpi_;
}

unsigned X11Backend::Dpi(const layer::Window& window) {
  if (xftDpi_) return xftDpi_;  // the desktop's chosen DPI wins over any measured one
  const NativeWindow* native = Native(window);
  if (native && native->mapped) return MonitorDpiAt(native->rootX + native->width / 2, native->rootY + native->height / 2);
  // Not placed yet: where a window manager puts new windows by default, the primary monitor.
  return MonitorDpiAt(-1, -1);
}

void X11Backend::RecheckDpi() {
  // Deliver to a copy of the list: the layer's handlers may resize or destroy windows.
  std::vector<HWND> handles;
  for (auto& [id, native] : windows_) handles.push_back(native->handle);
  for (HWND handle : handles) {
    layer::Window* w = layer::Find(handle);
    NativeWindow* native = w ? Native(*w) : nullptr;
    if (!native) continue;
    const unsigned dpi = Dpi(*w);
    if (dpi == native->dpi) continue;
    native->dpi = dpi;
    layer::DeliverDpiChange(handle, dpi);
  }
}

void X11Backend::OnDisplayGeometryChanged() {
  const int widthMm = DisplayWidthMM(display_, screen_);
  if (widthMm > 0) screenDpi_ = RoundDpi(DisplayWidth(display_, screen_) * 25.4 / widthMm);
  if (randrEventBase_ >= 0) monitors_ = RandrMonitors(display_, root_, randrOpcode_);
  RecheckDpi();
}

void X11Backend::OnMoved(NativeWindow& native, int rootX, int rootY, int width, int height) {
  native.rootX = rootX;
  native.rootY = rootY;
  native.width = width;
  native.height = height;
  if (monitors_.size() > 1) RecheckDpi();
}

// ---- Events -----------------------------------------------------------------------------------------

long X11Backend::ReadWmState(::Window id) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long state = WithdrawnState;
  IgnoreErrors ignore(display_);
  if (XGetWindowProperty(display_, id, atom(kWmState), 0, 2, False, atom(kWmState), &type, &format, &count, &after, &data) == Success) {
    if (data && format == 32 && count >= 1) state = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
  }
  return state;
}

void X11Backend::OnWmState(NativeWindow& native) {
  const long state = ReadWmState(native.id);
  layer::Window* w = layer::Find(native.handle);
  if (!w || !native.mapped) return;
  if (state == IconicState) {
    native.iconic = true;
    if (!w->visible || w->minimized) return;
    // Window managers iconify a transient window along with its owner, in either order; on
    // Windows that is the owner being minimised, which hides the windows it owns.
    HWND target = native.handle;
    if (NativeWindow* owner = w->owner ? Native(w->owner) : nullptr; owner && ReadWmState(owner->id) == IconicState) {
      owner->iconic = true;
      target = w->owner;
    }
    layer::DeliverMinimized(target, true);
  } else if (state == NormalState) {
    native.iconic = false;
    if (w->minimized) layer::DeliverMinimized(native.handle, false);
    // A dialog the layer shows is active at once, as the layer made it; a window manager may not
    // focus a new window while a disabled one has the focus, so it is asked once it has taken the
    // dialog (EWMH _NET_ACTIVE_WINDOW, from an application, on behalf of the dialog's owner).
    if (w->dialog && !native.activationAsked) {
      native.activationAsked = true;
      const NativeWindow* owner = w->owner ? Native(w->owner) : nullptr;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = native.id;
      event.xclient.message_type = atom(kNetActiveWindow);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 1;
      event.xclient.data.l[1] = CurrentTime;
      event.xclient.data.l[2] = owner ? static_cast<long>(owner->id) : 0;
      XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
  }
}

void X11Backend::MouseMoved(NativeWindow& native, int rootX, int rootY) {
  // As Windows does on each mouse move: hit-test, then let the window (or the framework's screen
  // cursor) pick the cursor shape. With a capture the holder keeps the cursor it set.
  if (layer::Find(native.handle) == nullptr || GetCapture() != nullptr) return;
  const LRESULT hit = SendMessageW(native.handle, WM_NCHITTEST, 0, PointLParam(rootX, rootY));
  if (layer::Find(native.handle) == nullptr) return;
  SendMessageW(native.handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(native.handle),
               static_cast<LPARAM>(MAKELONG(static_cast<WORD>(hit), static_cast<WORD>(WM_MOUSEMOVE))));
}

void X11Backend::Translate(XEvent& event) {
  if (event.xany.window == root_) {
    if (event.type == PropertyNotify && event.xproperty.atom == atom(kResourceManager)) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      std::string resources;
      if (XGetWindowProperty(display_, root_, atom(kResourceManager), 0, 1 << 20, False, XA_STRING, &type, &format, &count,
                             &after, &data) == Success && data) {
        resources.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
      }
      ReadXftDpi(resources.c_str());
      RecheckDpi();
    } else if (event.type == ConfigureNotify || (randrEventBase_ >= 0 && event.type == randrEventBase_)) {
      OnDisplayGeometryChanged();
    }
    return;
  }
  auto it = windows_.find(event.xany.window);
  if (it == windows_.end()) return;
  NativeWindow& native = *it->second;
  const HWND handle = native.handle;

  switch (event.type) {
    case ClientMessage:
      if (event.xclient.message_type == atom(kWmProtocols) &&
          static_cast<Atom>(event.xclient.data.l[0]) == atom(kWmDeleteWindow)) {
        layer::DeliverCloseRequest(handle);
        return;
      }
      return;
    case PropertyNotify:
      if (event.xproperty.atom == atom(kWmState)) OnWmState(native);
      return;
    case ConfigureNotify: {
      // Only the window manager's synthetic notices and those of unparented windows are in root
      // coordinates; a reparented window's real ones are relative to its frame.
      const auto& c = event.xconfigure;
      if (c.send_event || !native.reparented) {
        OnMoved(native, c.x, c.y, c.width, c.height);
      } else {
        native.width = c.width;
        native.height = c.height;
      }
      return;
    }
    case ReparentNotify:
      native.reparented = event.xreparent.parent != root_;
      return;
    case FocusIn:
    case FocusOut:
      if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab) return;
      if (event.xfocus.detail == NotifyPointer || event.xfocus.detail == NotifyInferior) return;
      layer::DeliverActivation(handle, event.type == FocusIn);
      return;
    case Expose:
      if (layer::Window* w = layer::Find(handle); w && w->dialog) {
        PutContent(*w, native, event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height);
      }
      return;
    case EnterNotify:
      MouseMoved(native, event.xcrossing.x_root, event.xcrossing.y_root);
      return;
    case MotionNotify:
      MouseMoved(native, event.xmotion.x_root, event.xmotion.y_root);
      layer::DeliverInput(handle, WM_MOUSEMOVE, MouseKeyState(event.xmotion.state),
                          PointLParam(event.xmotion.x, event.xmotion.y));
      return;
    case ButtonPress:
    case ButtonRelease: {
      const auto& b = event.xbutton;
      const bool down = event.type == ButtonPress;
      if (b.button == Button4 || b.button == Button5) {
        if (!down) return;
        const auto delta = static_cast<WORD>(static_cast<std::int16_t>(b.button == Button4 ? 120 : -120));
        layer::DeliverInput(handle, WM_MOUSEWHEEL, static_cast<WPARAM>(MAKELONG(static_cast<WORD>(MouseKeyState(b.state)), delta)),
                            PointLParam(b.x_root, b.y_root));
        return;
      }
      UINT msg = 0;
      switch (b.button) {
        case Button1: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
        case Button2: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
        case Button3: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
        default: return;
      }
      // The key state Windows reports is the one after the event; X reports the one before.
      unsigned state = b.state;
      const unsigned mask = b.button == Button1 ? Button1Mask : b.button == Button2 ? Button2Mask : Button3Mask;
      state = down ? (state | mask) : (state & ~mask);
      layer::DeliverInput(handle, msg, MouseKeyState(state), PointLParam(b.x, b.y));
      return;
    }
    case KeyPress:
    case KeyRelease: {
      const KeySym sym = XLookupKeysym(&event.xkey, 0);
      const WPARAM vk = layer::VirtualKeyOfKeysym(static_cast<std::uint32_t>(sym));
      if (vk == 0) return;
      const bool down = event.type == KeyPress;
      const bool alt = (event.xkey.state & Mod1Mask) != 0;
      LPARAM lParam = 1 | (static_cast<LPARAM>((event.xkey.keycode - 8) & 0xFF) << 16);
      if (alt) lParam |= LPARAM{1} << 29;
      if (!down) lParam |= (LPARAM{1} << 30) | (LPARAM{1} << 31);
      const UINT msg = alt || vk == 0x12 ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
      layer::DeliverInput(handle, msg, vk, lParam);
      return;
    }
    default:
      return;
  }
}

bool X11Backend::ReadEvents(int timeoutMs) {
  // Flush what we asked for, then sleep in the kernel on the connection until the server speaks:
  // an idle program is never woken. Waiting in poll() rather than in XNextEvent lets an X error
  // that arrives alone (no event with it) be raised at once.
  // Reading may have taken in an error with no event after it: raise it before sleeping.
  const int queued = XEventsQueued(display_, QueuedAfterFlush);
  ThrowPendingError();
  if (queued == 0) {
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&connection, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return false;
    XEventsQueued(display_, QueuedAfterReading);  // a lost connection ends the process in here
    ThrowPendingError();
  }
  while (XEventsQueued(display_, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    Translate(event);
    ThrowPendingError();
  }
  return true;
}

void X11Backend::WaitForEvents() {
  if (!display_) throw platform::DisplayUnavailable("GetMessageW would wait forever: there is no display connection");
  ThrowPendingError();
  const auto posted = layer::PostedMessageCount();
  while (layer::PostedMessageCount() == posted) ReadEvents(-1);
}

X11Backend& TheBackend() { return static_cast<X11Backend&>(layer::Backend()); }

}  // namespace x11

namespace x11 { std::unique_ptr<layer::DisplayBackend> CreateBackend() { return std::make_unique<X11Backend>(); } }

// ---- For tests ----------------------------------------------------------------------------------------

namespace x11::testing {

bool PumpEvents(int timeoutMs) { return TheBackend().ReadEvents(timeoutMs); }

unsigned long XWindowOf(HWND window) {
  NativeWindow* native = TheBackend().Native(window);
  return native ? native->id : 0;
}

bool PointerGrabbed() { return TheBackend().pointerGrabbed(); }

void SendBadRequest() {
  // A window of ours that is gone: the server answers with BadWindow.
  Display* display = TheBackend().display();
  const ::Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XMapWindow(display, gone);
  XFlush(display);
}

}  // namespace x11::testing
