// SPDX-License-Identifier: MIT
// The window layer drawn on X11 with xcb: the connection, its start and its end, and windows
// another client destroyed. The other parts: x11_window.cpp (a form's X window and the window manager's
// hints), x11_events.cpp (the event loop), x11_input.cpp (keys, pointer, cursor, focus),
// x11_monitors.cpp, x11_image.cpp, x11_icon.cpp.
//
// Start-up costs three round trips: the connection's setup; one batch of every atom, the root's
// RESOURCE_MANAGER (for Xft.dpi) and RandR's presence; then the monitors and the work area.
// Requests with no reply wait in libxcb's buffer until the loop first waits for the server, so
// the windows are made, described and mapped in one write, which their icons follow. Ending sends
// nothing: the server destroys a leaving client's windows and cursors itself.
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_testing.h"
#include "platform/layer/text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace x11 {
namespace {

// ---- Atoms, asked for together at the start --------------------------------------------------------
const char* const kAtomNames[] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_TAKE_FOCUS",
    "WM_STATE",
    "WM_CHANGE_STATE",
    "UTF8_STRING",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_ICON",
    "_NET_WM_STATE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WORKAREA",
    "_NET_CURRENT_DESKTOP",
    "_NET_FRAME_EXTENTS",
    "_NET_STARTUP_ID",
    "_NET_STARTUP_INFO_BEGIN",
    "_NET_STARTUP_INFO",
    // KDE's: the desktop entry a window belongs to, and a state that keeps a window out of the
    // window switcher (KWin lists it in _NET_SUPPORTED).
    "_KDE_NET_WM_DESKTOP_FILE",
    "_KDE_NET_WM_STATE_SKIP_SWITCHER",
    "_GTK_APPLICATION_ID",
};
static_assert(sizeof kAtomNames / sizeof kAtomNames[0] == kAtomCount);

// The core protocol's error codes for a window or a drawable the server does not know.
constexpr std::uint8_t kBadWindow = 3;
constexpr std::uint8_t kBadDrawable = 9;

}  // namespace

X11Display::X11Display() = default;

X11Display::~X11Display() {
  if (connection_) xcb_disconnect(connection_);
}

void X11Display::CheckConnection() const {
  if (xcb_connection_has_error(connection_)) ConnectionLost();
}

void X11Display::ConnectionLost() const {
  layer::DisplayLost("lost the connection to X display \"" + layer::text::Quoted(displayName_) + "\"");
}

void X11Display::Connect() {
  if (connection_) return;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    throw platform::DisplayUnavailable("cannot open display: the DISPLAY environment variable is not set");
  }
  LoadXcb();
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(name, &screen);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    throw platform::DisplayUnavailable("cannot open display \"" + layer::text::Quoted(name) + "\"");
  }
  connection_ = connection;
  displayName_ = name;
  ReadSetup(screen);
  // The id is this launch's alone: unset, so that nothing the program starts claims it again.
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id && *id) startupId_ = id;
  unsetenv("DESKTOP_STARTUP_ID");

  // One batch, one round trip, whose answers are read where they are first needed (the first
  // window's DPI): the framework reads its forms meanwhile.
  startSequences_.clear();
  for (unsigned i = 0; i < kAtomCount; ++i) {
    startSequences_.push_back(
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]).sequence);
  }
  startSequences_.push_back(
      xcb_get_property(connection_, 0, root_, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, kResourceWords).sequence);
  RandrPrefetch(connection_);
  // The root tells us of a new Xft.dpi or work area (PropertyNotify) and of a new screen size
  // (ConfigureNotify).
  const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &rootEvents);
  if (xcb_flush(connection_) <= 0) ConnectionLost();

  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) hostName_ = host;
  pid_ = static_cast<std::uint32_t>(getpid());
  started_ = false;
}

void X11Display::FinishStart() {
  if (started_) return;
  started_ = true;
  atoms_.assign(kAtomCount, XCB_ATOM_NONE);
  for (unsigned i = 0; i < kAtomCount; ++i) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, xcb_intern_atom_cookie_t{startSequences_[i]}, &error));
    XcbPtr<xcb_generic_error_t> failed(error);
    if (failed) ThrowProtocolError(*failed, 0);
    if (!reply) ConnectionLost();
    atoms_[i] = reply->atom;
  }
  ReadResources(xcb_get_property_cookie_t{startSequences_[kAtomCount]});
  randr_ = RandrQuery(connection_);
  ReadMonitorsAndWorkArea();
  CheckConnection();
}

void X11Display::ReadSetup(int screenNumber) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) {
    throw platform::DisplayUnavailable("cannot open display \"" + layer::text::Quoted(displayName_) + "\": it has no such screen");
  }
  const xcb_screen_t& screen = *screens.data;
  root_ = screen.root;
  rootDepth_ = screen.root_depth;
  rootVisual_ = screen.root_visual;
  colormap_ = screen.default_colormap;
  blackPixel_ = screen.black_pixel;
  screenWidthPx_ = screen.width_in_pixels;
  screenHeightPx_ = screen.height_in_pixels;
  screenWidthMm_ = screen.width_in_millimeters;
  if (const unsigned dpi = DpiOf(screenWidthPx_, screenWidthMm_)) screenDpi_ = dpi;
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0 && !visualType_; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == rootVisual_) {
        visualType_ = visuals.data;
        break;
      }
    }
  }
}

void X11Display::Disconnect() {
  if (!connection_) return;
  // Whatever is still queued for the server (the windows' destruction at the end of a run) is not
  // sent: the server frees every window, cursor and grab of a client that disconnects.
  xcb_disconnect(connection_);
  connection_ = nullptr;
  windows_.clear();
  pending_.clear();
  iconsToSend_.clear();
  goneIds_.clear();
  goneToDeliver_.clear();
  held_.reset();
  cursors_.clear();
  colors_.clear();
  keysyms_.clear();
  detectableRepeatAsked_ = false;
  shownCursor_ = 0;
  gc_ = 0;
  pointerGrabbed_ = false;
  visualType_ = nullptr;
  randrStarted_ = false;
  started_ = true;
  startSequences_.clear();
  randr_ = Randr{};
  monitors_.clear();
  hasWorkArea_ = workAreaStale_ = frameKnown_ = false;
  frameToRead_ = 0;
}

bool X11Display::WindowGoneError(const xcb_generic_error_t& error) {
  // We never name a window of ours after destroying it, so the server not knowing one means that
  // someone else destroyed it; requests sent before we learnt of it fail for that reason alone.
  if (error.error_code != kBadWindow && error.error_code != kBadDrawable) return false;
  const xcb_window_t id = error.resource_id;
  if (std::find(goneIds_.begin(), goneIds_.end(), id) != goneIds_.end()) return true;
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second->created) return false;
  MarkGone(*it->second);
  return true;
}

void X11Display::WindowNotCreated(const xcb_generic_error_t& error) {
  // The server refused to make a window (a resource it names is not there): the window never
  // existed for it, and the layer hears of it as of one destroyed, so that nothing waits for it.
  if (error.major_code != XCB_CREATE_WINDOW) return;
  for (auto& [id, native] : windows_) {
    if (native->created && native->createSequence == error.full_sequence) {
      MarkGone(*native);
      return;
    }
  }
}

void X11Display::CheckError(const xcb_generic_error_t* error) {
  if (error && !WindowGoneError(*error)) ThrowProtocolError(*error, randr_.opcode);
}

void X11Display::MarkGone(NativeWindow& native) {
  if (native.gone) return;
  native.gone = true;
  goneIds_.push_back(native.id);
  goneToDeliver_.push_back(native.handle);
}

void X11Display::DeliverGone() {
  // The layer destroys the window as Windows destroys one (its owned windows first, then
  // WM_DESTROY), which may end the program's main loop; nothing is asked of the server for it.
  while (!goneToDeliver_.empty()) {
    const HWND handle = goneToDeliver_.front();
    goneToDeliver_.erase(goneToDeliver_.begin());
    layer::DeliverDestroyed(handle);
  }
}

void X11Display::WindowGone(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  window.native = nullptr;
  if (frameToRead_ == native->id) frameToRead_ = 0;
  windows_.erase(native->id);
}

void X11Display::Flush() {
  RealizePending();
  SendIcons();
  if (xcb_flush(connection_) <= 0) ConnectionLost();
}

X11Display& TheDisplay() { return static_cast<X11Display&>(layer::TheDisplay()); }

}  // namespace x11

namespace x11 { std::unique_ptr<layer::Display> CreateDisplay() { return std::make_unique<X11Display>(); } }

// ---- For tests ----------------------------------------------------------------------------------------

namespace x11::testing {

unsigned long XWindowOf(HWND window) { return TheDisplay().Realized(window); }

bool PointerGrabbed() { return TheDisplay().pointerGrabbed(); }

void SendBadRequest() {
  // A window of ours that is gone: the server answers with BadWindow.
  xcb_connection_t* c = TheDisplay().connection();
  const xcb_window_t gone = xcb_generate_id(c);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, gone, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_destroy_window(c, gone);
  xcb_map_window(c, gone);
  xcb_flush(c);
}

unsigned long WmStateOf(unsigned long window) { return TheDisplay().ReadWmState(static_cast<xcb_window_t>(window)); }

}  // namespace x11::testing
