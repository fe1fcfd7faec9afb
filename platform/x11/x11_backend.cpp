// SPDX-License-Identifier: MIT
// The window layer drawn on X11 with xcb: one X window per form, the window manager's hints that
// give owners, taskbar buttons, closing and focus their Win32 meaning, and the event loop that
// turns what the X server reports into the layer's messages.
//
// Start-up costs three round trips: the connection's setup; one batch of every atom, the root's
// RESOURCE_MANAGER (for Xft.dpi) and RandR's presence; then the monitors and the work area.
// Requests with no reply wait in libxcb's buffer until the loop first waits for the server, so
// each window is made, described and mapped in one write. Ending sends nothing: the server
// destroys a leaving client's windows and cursors itself.
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_testing.h"
#include "platform/layer/cursors.h"
#include "platform/layer/input.h"
#include "platform/layer/text.h"
#include "app/linux/identity.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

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

// ICCCM: WM_STATE's states, WM_HINTS' and WM_SIZE_HINTS' flags.
constexpr std::uint32_t kWithdrawnState = 0;
constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kInputHint = 1;
constexpr std::uint32_t kStateHint = 2;
constexpr std::uint32_t kProgramPosition = 1 << 2;
constexpr std::uint32_t kProgramSize = 1 << 3;
constexpr std::uint32_t kProgramMinSize = 1 << 4;
constexpr std::uint32_t kProgramMaxSize = 1 << 5;
constexpr std::uint32_t kWinGravityHint = 1 << 9;
constexpr std::uint32_t kStaticGravity = 10;

// EWMH: _NET_WM_STATE's actions, and the states we set as bits of our own.
constexpr std::uint32_t kNetWmStateRemove = 0;
constexpr std::uint32_t kNetWmStateAdd = 1;
// kStateSkipTaskbar: no entry of its own in the taskbar nor in the window switcher.
constexpr int kStateSkipTaskbar = 1;
constexpr int kStateMaximized = 2;

int NetWmStateOf(const layer::Window& window) {
  return (layer::HasOwnTaskEntry(window) ? 0 : kStateSkipTaskbar) | (window.maximized ? kStateMaximized : 0);
}

// The core protocol's error codes for a window or a drawable the server does not know.
constexpr std::uint8_t kBadWindow = 3;
constexpr std::uint8_t kBadDrawable = 9;

// PropertyChangeMask is added once the window's own properties are written, which would otherwise
// come back as a score of notices to read and drop.
constexpr std::uint32_t kFormEvents = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                      XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                      XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE |
                                      XCB_EVENT_MASK_STRUCTURE_NOTIFY;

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

layer::Modifiers ModifiersOf(unsigned state) {
  return layer::Modifiers{(state & XCB_KEY_BUT_MASK_SHIFT) != 0, (state & XCB_KEY_BUT_MASK_CONTROL) != 0};
}

constexpr unsigned kButtonMasks = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;

// A 32-bit property from words, or an 8-bit one from bytes.
void SetWords(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::uint32_t* words,
              std::size_t count) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 32, static_cast<std::uint32_t>(count), words);
}

void SetBytes(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::string_view bytes) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8, static_cast<std::uint32_t>(bytes.size()),
                      bytes.data());
}

// The window an event is about; for the structure notices we select on our own windows, the
// window that selected them.
xcb_window_t EventWindow(const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7F) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      return reinterpret_cast<const xcb_key_press_event_t&>(event).event;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
      return reinterpret_cast<const xcb_button_press_event_t&>(event).event;
    case XCB_MOTION_NOTIFY:
      return reinterpret_cast<const xcb_motion_notify_event_t&>(event).event;
    case XCB_ENTER_NOTIFY:
      return reinterpret_cast<const xcb_enter_notify_event_t&>(event).event;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
      return reinterpret_cast<const xcb_focus_in_event_t&>(event).event;
    case XCB_EXPOSE:
      return reinterpret_cast<const xcb_expose_event_t&>(event).window;
    case XCB_CONFIGURE_NOTIFY:
      return reinterpret_cast<const xcb_configure_notify_event_t&>(event).event;
    case XCB_MAP_NOTIFY:
      return reinterpret_cast<const xcb_map_notify_event_t&>(event).event;
    case XCB_UNMAP_NOTIFY:
      return reinterpret_cast<const xcb_unmap_notify_event_t&>(event).event;
    case XCB_REPARENT_NOTIFY:
      return reinterpret_cast<const xcb_reparent_notify_event_t&>(event).event;
    case XCB_DESTROY_NOTIFY:
      return reinterpret_cast<const xcb_destroy_notify_event_t&>(event).event;
    case XCB_PROPERTY_NOTIFY:
      return reinterpret_cast<const xcb_property_notify_event_t&>(event).window;
    case XCB_CLIENT_MESSAGE:
      return reinterpret_cast<const xcb_client_message_event_t&>(event).window;
    default:
      return XCB_WINDOW_NONE;
  }
}

// Whether a window is owner or, through its owners, an owner's owner of another.
bool OwnedBy(const layer::Window& window, HWND owner) {
  const layer::Window* w = &window;
  for (int depth = 0; w && w->owner && depth < 64; ++depth) {
    if (w->owner == owner) return true;
    w = layer::Find(w->owner);
  }
  return false;
}

}  // namespace

// ---- Connection -------------------------------------------------------------------------------------

X11Backend::X11Backend() = default;

X11Backend::~X11Backend() {
  if (connection_) xcb_disconnect(connection_);
}

void X11Backend::CheckConnection() const {
  if (xcb_connection_has_error(connection_)) ConnectionLost();
}

void X11Backend::ConnectionLost() const {
  // The server is gone: nothing can be drawn or closed any more, so end at once rather than let
  // a destructor wait on a dead connection.
  std::fprintf(stderr, "%s: lost the connection to X display \"%s\"\n", program_invocation_short_name,
               layer::text::Quoted(displayName_).c_str());
  _exit(1);
}

void X11Backend::Connect() {
  if (connection_) return;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    throw platform::DisplayUnavailable("cannot open display: the DISPLAY environment variable is not set");
  }
  LoadXcb();
  // A write to a dead server's socket fails with EPIPE, which we report, instead of ending the
  // process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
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

void X11Backend::FinishStart() {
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

void X11Backend::ReadSetup(int screenNumber) {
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

void X11Backend::Disconnect() {
  if (!connection_) return;
  // Whatever is still queued for the server (the windows' destruction at the end of a run) is not
  // sent: the server frees every window, cursor and grab of a client that disconnects.
  xcb_disconnect(connection_);
  connection_ = nullptr;
  windows_.clear();
  pending_.clear();
  goneIds_.clear();
  goneToDeliver_.clear();
  cursors_.clear();
  colors_.clear();
  keysyms_.clear();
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
  cascadeStep_ = 0;
}

// ---- Windows another client destroyed ------------------------------------------------------------

bool X11Backend::WindowGoneError(const xcb_generic_error_t& error) {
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

void X11Backend::WindowNotCreated(const xcb_generic_error_t& error) {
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

void X11Backend::CheckError(const xcb_generic_error_t* error) {
  if (error && !WindowGoneError(*error)) ThrowProtocolError(*error, randr_.opcode);
}

void X11Backend::MarkGone(NativeWindow& native) {
  if (native.gone) return;
  native.gone = true;
  goneIds_.push_back(native.id);
  goneToDeliver_.push_back(native.handle);
}

void X11Backend::DeliverGone() {
  // The layer destroys the window as Windows destroys one (its owned windows first, then
  // WM_DESTROY), which may end the program's main loop; nothing is asked of the server for it.
  while (!goneToDeliver_.empty()) {
    const HWND handle = goneToDeliver_.front();
    goneToDeliver_.erase(goneToDeliver_.begin());
    layer::DeliverDestroyed(handle);
  }
}

void X11Backend::WindowGone(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  window.native = nullptr;
  if (frameToRead_ == native->id) frameToRead_ = 0;
  windows_.erase(native->id);
}

// ---- Windows ------------------------------------------------------------------------------------------

NativeWindow* X11Backend::Native(HWND window) {
  layer::Window* w = layer::Find(window);
  return w ? Native(*w) : nullptr;
}

NativeWindow* X11Backend::Native(const layer::Window& window) const {
  auto* native = static_cast<NativeWindow*>(window.native);
  return native && !native->gone ? native : nullptr;
}

void X11Backend::WindowCreated(layer::Window& window) {
  // The application object's own window is a Win32 bookkeeping window: no desktop ever shows it.
  if (window.kind == platform::WindowKind::Application) return;
  const xcb_window_t id = xcb_generate_id(connection_);
  if (id == static_cast<xcb_window_t>(-1)) {
    CheckConnection();
    throw std::runtime_error("Error creating window: the X server has no more window ids for this program");
  }
  FinishStart();
  // Where Windows puts a window created at its default position: a form the program does not
  // place goes to the next step of the cascade; a dialog is for the window manager to place.
  int slot = -1;
  if (!window.dialog) {
    const Placement placed = CascadePosition(window.clientWidth, window.clientHeight, PrimaryMonitorDpi(), cascadeStep_);
    window.x = placed.at.x;
    window.y = placed.at.y;
    slot = static_cast<int>(placed.slot);
    cascadeStep_ = placed.slot + 1;
  }
  auto native = std::make_unique<NativeWindow>();
  native->cascadeSlot = slot;
  native->id = id;
  native->handle = layer::HandleOf(window);
  native->rootX = window.x;
  native->rootY = window.y;
  native->width = std::max(1, window.clientWidth);
  native->height = std::max(1, window.clientHeight);
  NativeWindow& record = *native;
  windows_.emplace(id, std::move(native));
  window.native = &record;
  pending_.push_back(record.handle);
  record.dpi = Dpi(window);
}

void X11Backend::Create(NativeWindow& native, layer::Window& window) {
  native.created = true;
  // Win32's owner is X's WM_TRANSIENT_FOR, which must name a window the server knows.
  NativeWindow* owner = window.owner ? Native(window.owner) : nullptr;
  if (owner) EnsureCreated(*owner);

  if (native.cascadeSlot > 0) {
    // Placed before the form had its size: at that size the window may leave the work area, and
    // then it starts the cascade again.
    const Placement placed = CascadePosition(window.clientWidth, window.clientHeight, window.dpi,
                                             static_cast<unsigned>(native.cascadeSlot));
    if (placed.slot != static_cast<unsigned>(native.cascadeSlot)) {
      window.x = placed.at.x;
      window.y = placed.at.y;
      cascadeStep_ = placed.slot + 1;
    }
  }
  const std::uint32_t width = static_cast<std::uint32_t>(std::max(1, window.clientWidth));
  const std::uint32_t height = static_cast<std::uint32_t>(std::max(1, window.clientHeight));
  std::uint32_t values[4] = {Pixel(window.background), 0, kFormEvents | (window.dialog ? std::uint32_t{XCB_EVENT_MASK_EXPOSURE} : 0u),
                             shownCursor_};
  const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | (shownCursor_ ? std::uint32_t{XCB_CW_CURSOR} : 0u);
  // Made where the layer has its client area: with StaticGravity a window manager frames it there.
  native.createSequence =
      xcb_create_window(connection_, XCB_COPY_FROM_PARENT, native.id, root_, static_cast<std::int16_t>(window.x),
                        static_cast<std::int16_t>(window.y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                        0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, mask, values)
          .sequence;
  native.rootX = window.x;
  native.rootY = window.y;
  native.width = static_cast<int>(width);
  native.height = static_cast<int>(height);

  // ICCCM's "locally active" input model: the window takes the focus when the window manager
  // gives it (input True), and is asked (WM_TAKE_FOCUS) so that a disabled window can pass it on.
  const xcb_atom_t protocols[] = {atom(kWmDeleteWindow), atom(kWmTakeFocus)};
  SetWords(connection_, native.id, atom(kWmProtocols), XCB_ATOM_ATOM, protocols, 2);
  SetTitle(native, window.title);
  // Whose windows these are: WM_CLASS (two strings, each ending in a zero byte) for docks that
  // match the desktop entry's StartupWMClass; the desktop entry's id for KDE and GNOME Shell.
  static const std::string wmClass = std::string(identity::kWmInstance) + '\0' + identity::kWmClass + '\0';
  SetBytes(connection_, native.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
  SetBytes(connection_, native.id, atom(kKdeNetWmDesktopFile), atom(kUtf8String), identity::kDesktopId);
  SetBytes(connection_, native.id, atom(kGtkApplicationId), atom(kUtf8String), identity::kDesktopId);
  if (!hostName_.empty()) SetBytes(connection_, native.id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, hostName_);
  SetWords(connection_, native.id, atom(kNetWmPid), XCB_ATOM_CARDINAL, &pid_, 1);
  SetSizeHints(native, window);
  WriteHints(native, window.minimized ? kIconicState : kNormalState);
  const xcb_atom_t type = atom(window.dialog ? kNetWmWindowTypeDialog : kNetWmWindowTypeNormal);
  SetWords(connection_, native.id, atom(kNetWmWindowType), XCB_ATOM_ATOM, &type, 1);
  if (owner) SetOwnerWindow(native, *owner);
  // Only the window that carries the application's taskbar button shows on a taskbar: an owned
  // window never does, as on Windows.
  const int state = NetWmStateOf(window);
  if (state != 0) {
    WriteNetWmState(native, state);
  } else {
    native.sentNetWmState = 0;
  }
  // A window manager ties the window to its launch by this (for the launch's time, say, against
  // focus stealing).
  if (!startupId_.empty() && !window.owner && !window.dialog) {
    SetBytes(connection_, native.id, atom(kNetStartupId), atom(kUtf8String), startupId_);
  }
  if (!window.dialog) SetIcon(native, window.iconResource.empty() ? std::string_view("MAINICON") : std::string_view(window.iconResource));
  // From here on, what the window manager writes (WM_STATE, _NET_FRAME_EXTENTS).
  const std::uint32_t events = values[2] | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection_, native.id, XCB_CW_EVENT_MASK, &events);
}

void X11Backend::EnsureCreated(NativeWindow& native) {
  if (native.created) return;
  if (layer::Window* window = layer::Find(native.handle)) Create(native, *window);
}

void X11Backend::RealizePending() {
  // The list is taken first: making a window makes its owner, which may be on it too.
  std::vector<HWND> pending = std::move(pending_);
  pending_.clear();
  for (HWND handle : pending) {
    if (NativeWindow* native = Native(handle)) EnsureCreated(*native);
  }
}

void X11Backend::Flush() {
  RealizePending();
  if (xcb_flush(connection_) <= 0) ConnectionLost();
}

xcb_window_t X11Backend::Realized(HWND window) {
  NativeWindow* native = Native(window);
  if (!native) return XCB_WINDOW_NONE;
  EnsureCreated(*native);
  Flush();
  return native->id;
}

void X11Backend::WindowDestroyed(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  window.native = nullptr;
  const xcb_window_t id = native->id;
  // Queued, not sent: at the end of a run the connection closes before anything more is sent.
  if (native->created && !native->gone) xcb_destroy_window(connection_, id);
  if (frameToRead_ == id) frameToRead_ = 0;
  windows_.erase(id);
}

void X11Backend::WriteHints(NativeWindow& native, std::uint32_t initialState) {
  // WM_HINTS: flags, input, initial_state, then icon and group fields we leave unset. Input is
  // always True: a disabled window still takes the focus from the window manager, and passes it
  // on when asked (OnTakeFocus); the layer drops its input meanwhile.
  const std::uint32_t hints[9] = {kInputHint | kStateHint, 1u, initialState};
  SetWords(connection_, native.id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, hints, 9);
  native.sentInitialState = initialState;
}

void X11Backend::WriteNetWmState(NativeWindow& native, int state) {
  xcb_atom_t atoms[4];
  std::size_t count = 0;
  if (state & kStateSkipTaskbar) {
    atoms[count++] = atom(kNetWmStateSkipTaskbar);
    atoms[count++] = atom(kKdeNetWmStateSkipSwitcher);
  }
  if (state & kStateMaximized) {
    atoms[count++] = atom(kNetWmStateMaximizedVert);
    atoms[count++] = atom(kNetWmStateMaximizedHorz);
  }
  SetWords(connection_, native.id, atom(kNetWmState), XCB_ATOM_ATOM, atoms, count);
  native.sentNetWmState = state;
}

void X11Backend::SetTitle(const NativeWindow& native, const std::string& utf8) {
  SetBytes(connection_, native.id, atom(kNetWmName), atom(kUtf8String), utf8);
  SetBytes(connection_, native.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, Latin1(utf8));
}

void X11Backend::SetSizeHints(const NativeWindow& native, const layer::Window& window) {
  // WM_NORMAL_HINTS: flags, x, y, width, height, min, max, increments, aspects, base size, gravity.
  // StaticGravity: the position we give is the client area's, as the layer's is. A form's
  // position is the program's (Windows placed it, or the program did); a dialog's is the window
  // manager's choice.
  std::uint32_t hints[18] = {};
  hints[0] = kProgramSize | kWinGravityHint | (window.dialog ? 0u : kProgramPosition);
  hints[1] = static_cast<std::uint32_t>(window.x);
  hints[2] = static_cast<std::uint32_t>(window.y);
  hints[3] = static_cast<std::uint32_t>(window.clientWidth);
  hints[4] = static_cast<std::uint32_t>(window.clientHeight);
  if (window.dialog) {
    hints[0] |= kProgramMinSize | kProgramMaxSize;
    hints[5] = hints[7] = static_cast<std::uint32_t>(window.clientWidth);
    hints[6] = hints[8] = static_cast<std::uint32_t>(window.clientHeight);
  }
  hints[17] = kStaticGravity;
  SetWords(connection_, native.id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints, 18);
}

void X11Backend::SetOwnerWindow(const NativeWindow& native, const NativeWindow& owner) {
  // Win32's owner is X's WM_TRANSIENT_FOR: the window manager keeps the window above its owner
  // and, like the Win32 owner, treats it as belonging to it rather than as a window of its own.
  SetWords(connection_, native.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, &owner.id, 1);
}

void X11Backend::SetIcon(const NativeWindow& native, std::string_view resource) {
  const auto bytes = platform::FindRawDataResource(resource);
  if (!IsIconLayout(bytes)) return;  // a program without an icon resource gets the window manager's
  if constexpr (std::endian::native == std::endian::little) {
    // The words as the build wrote them, little-endian, are the client's byte order here.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, native.id, atom(kNetWmIcon), XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(bytes.size() / 4), bytes.data());
  } else {
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::uint8_t* p = bytes.data() + i * 4;
      words[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                 static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    SetWords(connection_, native.id, atom(kNetWmIcon), XCB_ATOM_CARDINAL, words.data(), words.size());
  }
}

void X11Backend::TitleChanged(layer::Window& window) {
  NativeWindow* native = Native(window);
  if (native && native->created) SetTitle(*native, window.title);
}

void X11Backend::SizeChanged(layer::Window& window) { PlacementChanged(window, false, true); }

void X11Backend::PositionChanged(layer::Window& window) { PlacementChanged(window, true, false); }

void X11Backend::PlacementChanged(layer::Window& window, bool moved, bool sized) {
  NativeWindow* native = Native(window);
  if (!native) return;
  if (moved) native->cascadeSlot = -1;  // the program's position from now on
  if (!native->created) return;  // made where and at whatever size the window has then
  // A configure request: with StaticGravity the window manager puts the client area at the
  // position. Where it really lands comes back in a ConfigureNotify. The hints go first, for a
  // manager that reads them.
  SetSizeHints(*native, window);
  std::uint16_t mask = 0;
  std::uint32_t values[4];
  unsigned count = 0;
  if (moved) {
    mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
    values[count++] = static_cast<std::uint32_t>(window.x);
    values[count++] = static_cast<std::uint32_t>(window.y);
  }
  if (sized) {
    mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    values[count++] = static_cast<std::uint32_t>(std::max(1, window.clientWidth));
    values[count++] = static_cast<std::uint32_t>(std::max(1, window.clientHeight));
  }
  if (mask) native->configureSequence = xcb_configure_window(connection_, native->id, mask, values).sequence;
}

void X11Backend::ContentChanged(layer::Window& window) {
  NativeWindow* native = Native(window);
  // An unmapped window is drawn when it is first exposed.
  if (native && native->created && native->mapped) PutContent(*native, window.content);
}

void X11Backend::SendToRoot(const xcb_client_message_event_t& message) {
  // EWMH and ICCCM: requests to the window manager go to the root, for whoever redirects it.
  char event[32];
  static_assert(sizeof message == sizeof event);
  std::memcpy(event, &message, sizeof event);
  xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, event);
}

void X11Backend::SendNetWmState(const NativeWindow& native, bool add, xcb_atom_t first, xcb_atom_t second) {
  // A mapped window's state belongs to the window manager: ask it by message (EWMH).
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = native.id;
  message.type = atom(kNetWmState);
  message.data.data32[0] = add ? kNetWmStateAdd : kNetWmStateRemove;
  message.data.data32[1] = first;
  message.data.data32[2] = second;
  message.data.data32[3] = 1;  // from an application
  SendToRoot(message);
}

void X11Backend::CompleteStartup(const NativeWindow& native) {
  const layer::Window* window = layer::Find(native.handle);
  if (!window || window->owner || window->dialog) return;
  // The id is quoted whatever it holds, so that no space or quote in it can add a key of its own.
  std::string message = "remove: ID=\"";
  for (const char c : startupId_) {
    if (c == '"' || c == '\\') message += '\\';
    message += c;
  }
  message += '"';
  startupId_.clear();
  // In pieces of 20 bytes to the root, the first of its own type; the terminating NUL ends it.
  xcb_client_message_event_t piece{};
  piece.response_type = XCB_CLIENT_MESSAGE;
  piece.format = 8;
  piece.window = native.id;
  piece.type = atom(kNetStartupInfoBegin);
  const std::size_t length = message.size() + 1;
  for (std::size_t at = 0; at < length; at += sizeof piece.data.data8) {
    std::memset(piece.data.data8, 0, sizeof piece.data.data8);
    std::memcpy(piece.data.data8, message.c_str() + at, std::min(sizeof piece.data.data8, length - at));
    char event[32];
    static_assert(sizeof piece == sizeof event);
    std::memcpy(event, &piece, sizeof event);
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_PROPERTY_CHANGE, event);
    piece.type = atom(kNetStartupInfo);
  }
}

void X11Backend::Map(NativeWindow& native, const layer::Window& window) {
  // Before mapping, the initial state is read from the window's own properties.
  const int state = NetWmStateOf(window);
  if (state != native.sentNetWmState) WriteNetWmState(native, state);
  const std::uint32_t initial = window.minimized ? kIconicState : kNormalState;
  if (initial != native.sentInitialState) WriteHints(native, initial);
  if (native.shownBefore) {
    // A window manager that let the window go may have left it anywhere (at its frame's corner,
    // say): it comes back where the layer has it, as a hidden window does on Windows.
    const std::uint32_t position[2] = {static_cast<std::uint32_t>(window.x), static_cast<std::uint32_t>(window.y)};
    native.configureSequence = xcb_configure_window(connection_, native.id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position).sequence;
  }
  native.mapSequence = xcb_map_window(connection_, native.id).sequence;
  native.mapLost = false;
  native.shownBefore = true;
}

void X11Backend::Withdraw(NativeWindow& native) {
  // Withdrawn, not just unmapped, so that the window manager forgets it until shown again
  // (ICCCM 4.1.4: unmap, then tell the root with a synthetic UnmapNotify).
  xcb_unmap_window(connection_, native.id);
  xcb_unmap_notify_event_t notice{};
  notice.response_type = XCB_UNMAP_NOTIFY;
  notice.event = root_;
  notice.window = native.id;
  char event[32] = {};
  static_assert(sizeof notice <= sizeof event);
  std::memcpy(event, &notice, sizeof notice);
  xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, event);
  native.sentNetWmState = -1;  // a window manager drops _NET_WM_STATE of a withdrawn window
  // A window manager that has framed the window reads the notice in its own time, and may map the
  // window meanwhile (it restores a transient with its owner). Mapped again before the manager has
  // let it go, the map would change nothing and the late notice withdraw the window for good: the
  // next map waits until the window is back on the root, unmapped. A window not framed yet is not
  // the manager's: a map now reaches it after the notice.
  native.withdrawing = native.reparented;
}

void X11Backend::SettleMaps() {
  for (auto& [id, record] : windows_) {
    NativeWindow& native = *record;
    if (native.gone) continue;
    if (native.viewable) {
      native.mapLost = false;  // on screen, or back on it (a reparenting unmaps and maps again)
      continue;
    }
    // A window manager that holds the window lets it go (reparents it to the root) in a later
    // batch than the unmap that made it let go: the loss waits for that, or for a map.
    if (native.reparented) continue;
    const bool lost = std::exchange(native.mapLost, false);
    if (native.withdrawing) {
      // Unmapped and on the root: the window manager has let it go.
      native.withdrawing = false;
    } else if (!lost || native.iconic) {
      continue;
    }
    // Wanted on screen, and either released by the window manager only now or unmapped after our
    // map took effect (a manager letting go of a window it had just mapped itself): map it.
    layer::Window* w = layer::Find(native.handle);
    if (w && native.mapped) Map(native, *w);
  }
}

void X11Backend::ShowStateChanged(layer::Window& window) {
  NativeWindow* native = Native(window);
  if (!native) return;
  if (!window.visible) {
    if (native->mapped) {
      native->mapped = false;
      native->iconic = false;
      // Mapped and withdrawn again while the manager still holds it: the map was never sent.
      if (!native->withdrawing) Withdraw(*native);
    }
    return;
  }
  EnsureCreated(*native);
  const xcb_atom_t vert = atom(kNetWmStateMaximizedVert), horz = atom(kNetWmStateMaximizedHorz);
  if (!native->mapped) {
    native->mapped = true;
    native->iconic = window.minimized;
    native->maximized = window.maximized;
    if (!native->withdrawing) Map(*native, window);  // else SettleMaps maps it once it may
    return;
  }
  if (native->withdrawing) {
    // Not sent yet: the map that SettleMaps sends carries the state then.
    native->iconic = window.minimized;
    native->maximized = window.maximized;
    return;
  }
  if (window.minimized && !native->iconic) {
    // ICCCM 4.1.4: iconifying is asked of the window manager.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = native->id;
    message.type = atom(kWmChangeState);
    message.data.data32[0] = kIconicState;
    SendToRoot(message);
    native->iconic = true;
  } else if (!window.minimized && native->iconic) {
    xcb_map_window(connection_, native->id);  // ICCCM: mapping an iconic window asks for it back
    native->iconic = false;
  }
  if (window.maximized != native->maximized) {
    SendNetWmState(*native, window.maximized, vert, horz);
    native->maximized = window.maximized;
  }
}

void X11Backend::EnabledChanged(layer::Window& window) {
  // Nothing for the server: a disabled window keeps taking the focus from the window manager and
  // hands it to the window that disabled it (OnTakeFocus); the layer drops its input meanwhile.
  (void)window;
}

void X11Backend::CaptureChanged(layer::Window* holder) {
  NativeWindow* native = holder ? Native(*holder) : nullptr;
  if (native) {
    EnsureCreated(*native);
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_grab_pointer_reply_t> reply(xcb_grab_pointer_reply(
        connection_,
        xcb_grab_pointer(connection_, 1, native->id,
                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
        &error));
    XcbPtr<xcb_generic_error_t> failed(error);
    CheckError(failed.get());
    if (!reply && !failed) ConnectionLost();
    // A window that is not viewable yet cannot grab, and a destroyed one cannot either; the layer
    // still routes its mouse input to it.
    pointerGrabbed_ = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
  } else if (pointerGrabbed_) {
    xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    Flush();  // other clients get the pointer back now, not when we next wait
    pointerGrabbed_ = false;
  }
}

xcb_cursor_t X11Backend::CursorFor(HCURSOR cursor) {
  if (cursor == nullptr) return XCB_CURSOR_NONE;
  const auto id = reinterpret_cast<std::uintptr_t>(cursor);
  if (auto it = cursors_.find(id); it != cursors_.end()) return it->second;
  const layer::CursorShape* known = layer::CursorShapeOf(cursor);
  const std::uint16_t shape = (known ? *known : layer::ArrowCursor()).glyph;
  // A glyph of the core cursor font, black on white, its mask the glyph after it. Checked, once
  // for each shape: a server without that font (a broken font path) makes no cursor, and a
  // cursor id kept after that would make every later window fail to be created.
  const xcb_font_t font = xcb_generate_id(connection_);
  const xcb_cursor_t created = xcb_generate_id(connection_);
  const xcb_void_cookie_t opened = xcb_open_font_checked(connection_, font, 6, "cursor");
  const xcb_void_cookie_t made = xcb_create_glyph_cursor_checked(connection_, created, font, font, shape,
                                                                 static_cast<std::uint16_t>(shape + 1), 0, 0, 0, 0xFFFF,
                                                                 0xFFFF, 0xFFFF);
  XcbPtr<xcb_generic_error_t> cursorFailed(xcb_request_check(connection_, made));
  XcbPtr<xcb_generic_error_t> fontFailed(xcb_request_check(connection_, opened));
  CheckConnection();
  if (!fontFailed) xcb_close_font(connection_, font);
  xcb_cursor_t result = created;
  if (cursorFailed || fontFailed) {
    result = XCB_CURSOR_NONE;  // the window shows its parent's cursor, the root's
    if (!cursorFontMissingSaid_) {
      cursorFontMissingSaid_ = true;
      std::fprintf(stderr, "%s: the X server could not make a cursor from its cursor font (%s); windows keep the default cursor\n",
                   program_invocation_short_name, ProtocolErrorText(fontFailed ? *fontFailed : *cursorFailed, randr_.opcode).c_str());
    }
  }
  cursors_.emplace(id, result);
  return result;
}

void X11Backend::CursorChanged(HCURSOR cursor) {
  if (!connection_) return;
  shownCursor_ = CursorFor(cursor);
  // A window made later takes it from shownCursor_.
  for (auto& [id, native] : windows_) {
    if (native->created) xcb_change_window_attributes(connection_, id, XCB_CW_CURSOR, &shownCursor_);
  }
}

POINT X11Backend::CursorPos() {
  xcb_generic_error_t* error = nullptr;
  XcbPtr<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), &error));
  XcbPtr<xcb_generic_error_t> failed(error);
  if (failed) ThrowProtocolError(*failed, randr_.opcode);
  if (!reply) ConnectionLost();
  return POINT{reply->root_x, reply->root_y};
}

HWND X11Backend::WindowAt(POINT point) {
  // Walk down from the root through the window manager's frames to the first window of ours. The
  // frames are another client's and may go at any time: an error ends the walk.
  xcb_window_t current = root_;
  for (int depth = 0; depth < 8; ++depth) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
        connection_,
        xcb_translate_coordinates(connection_, root_, current, static_cast<std::int16_t>(point.x),
                                  static_cast<std::int16_t>(point.y)),
        &error));
    XcbPtr<xcb_generic_error_t> dropped(error);
    if (!reply) {
      if (!dropped) ConnectionLost();
      break;
    }
    if (reply->child == XCB_WINDOW_NONE) break;
    if (auto it = windows_.find(reply->child); it != windows_.end()) return it->second->gone ? nullptr : it->second->handle;
    current = reply->child;
  }
  return nullptr;
}

// ---- Events -----------------------------------------------------------------------------------------

std::uint32_t X11Backend::ReadWmState(xcb_window_t id) {
  // The window may be gone by the time its notice is read: its error comes with the reply and is
  // dropped here, whenever it arrives.
  xcb_generic_error_t* error = nullptr;
  XcbPtr<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, id, atom(kWmState), atom(kWmState), 0, 2), &error));
  XcbPtr<xcb_generic_error_t> dropped(error);
  if (!reply) {
    if (!dropped) ConnectionLost();
    WindowGoneError(*dropped);  // one of ours, destroyed by another client: noted as such
    return kWithdrawnState;
  }
  if (reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return kWithdrawnState;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

void X11Backend::OnWmState(NativeWindow& native) {
  // The state now, not at the notice: read in order, the last notice reads where things ended.
  const std::uint32_t state = ReadWmState(native.id);
  layer::Window* w = layer::Find(native.handle);
  if (!w || native.gone || !native.mapped || native.withdrawing) return;
  if (state == kIconicState) {
    native.iconic = true;
    if (!w->visible || w->minimized) return;
    // Window managers iconify a transient window with its owner and restore it with it, in either
    // order: an owned window (which has no taskbar button to restore it by) follows its owner, whose
    // own notice hides it as Windows hides an owned window while its owner is minimised.
    if (w->owner && Native(w->owner)) return;
    layer::DeliverMinimized(native.handle, true);
  } else if (state == kNormalState) {
    native.iconic = false;
    if (w->minimized) layer::DeliverMinimized(native.handle, false);
  }
}

void X11Backend::OnConfigured(NativeWindow& native, const xcb_configure_notify_event_t& notice, bool synthetic,
                              std::uint32_t sequence) {
  // Only the window manager's synthetic notices and those of unframed windows are in root
  // coordinates; a framed window's real ones are relative to its frame, and where the frame is
  // is asked of the server.
  int x = notice.x;
  int y = notice.y;
  if (!synthetic && native.reparented) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, native.id, root_, 0, 0), &error));
    XcbPtr<xcb_generic_error_t> failed(error);
    CheckError(failed.get());
    if (!reply) {
      if (!failed) ConnectionLost();
      return;  // gone meanwhile
    }
    x = reply->dst_x;
    y = reply->dst_y;
  }
  native.rootX = x;
  native.rootY = y;
  // A synthetic notice's size is only what its sender says: the server's own notice reports a
  // real one.
  if (!synthetic) {
    native.width = notice.width;
    native.height = notice.height;
  }
  // A withdrawn window is wherever a window manager that let it go left it; it keeps its place
  // in the layer, where it comes back when shown.
  if (!native.mapped || native.withdrawing) return;
  // A notice from before the server had our last configure request says where the window was,
  // not where it is going: the layer already has that, and the notice that answers the request
  // follows. Taken, it would undo the request in the layer, and a DPI decided on that stale place
  // could rescale the window again.
  if (sequence < native.configureSequence) return;
  const HWND handle = native.handle;
  const layer::Window* w = layer::Find(handle);
  if (!w) return;
  const bool moved = w->x != x || w->y != y;
  // A size the layer has already is the one it asked for (a DPI change's, say): it decides
  // nothing anew, so that a rescale cannot set off another. A synthetic notice's size is not one.
  const bool resized = !synthetic && (w->clientWidth != notice.width || w->clientHeight != notice.height);
  layer::DeliverMoved(handle, POINT{x, y});
  if (resized && layer::Find(handle)) {
    // A size the window manager or the user gave: imposed while the window is maximised or
    // fullscreen, which the manager says in _NET_WM_STATE alongside.
    if (ReadImposed(native)) {
      layer::DeliverImposedSize(handle, notice.width, notice.height);
    } else if (w->imposed) {
      layer::DeliverOwnSizeBack(handle);  // the manager's restore is its own size in pixels
    } else {
      native.sizeBeforeManagerWidth = w->clientWidth;
      native.sizeBeforeManagerHeight = w->clientHeight;
      native.managerResizedAt = std::chrono::steady_clock::now();
      layer::DeliverClientSize(handle, notice.width, notice.height);
    }
  }
  if ((moved || resized) && monitors_.size() > 1) RecheckDpi();
}

bool X11Backend::ReadImposed(const NativeWindow& native) {
  xcb_generic_error_t* error = nullptr;
  XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, native.id, atom(kNetWmState), XCB_ATOM_ATOM, 0, 32), &error));
  XcbPtr<xcb_generic_error_t> failed(error);
  CheckError(failed.get());  // gone meanwhile: noted as such
  if (!reply) {
    if (!failed) ConnectionLost();
    return false;
  }
  bool vertical = false, horizontal = false, fullscreen = false;
  for (const std::uint32_t state : Words(reply.get())) {
    vertical |= state == atom(kNetWmStateMaximizedVert);
    horizontal |= state == atom(kNetWmStateMaximizedHorz);
    fullscreen |= state == atom(kNetWmStateFullscreen);
  }
  // Maximised one way is imposed too: a manager that restores one way at a time (fluxbox) is done
  // only once neither is left.
  return fullscreen || vertical || horizontal;
}

void X11Backend::OnNetWmState(NativeWindow& native) {
  const layer::Window* w = layer::Find(native.handle);
  if (!w || native.gone || !native.mapped || native.withdrawing) return;
  // The size itself comes with the manager's ConfigureNotify; here, whether it is imposed.
  const bool imposed = ReadImposed(native);
  if (imposed && !w->imposed) {
    // A resize by the manager a moment ago was this maximising (no hand resizes and maximises
    // within a quarter of a second): the window's own size is the one before it.
    const bool justResized = std::chrono::steady_clock::now() - native.managerResizedAt < std::chrono::milliseconds(250);
    layer::DeliverImposedSize(native.handle, w->clientWidth, w->clientHeight,
                              justResized ? native.sizeBeforeManagerWidth : -1,
                              justResized ? native.sizeBeforeManagerHeight : -1);
  } else if (!imposed && w->imposed) {
    layer::DeliverOwnSizeBack(native.handle);
  }
}

void X11Backend::OnTakeFocus(NativeWindow& native, xcb_timestamp_t time) {
  // The window manager offers the focus (ICCCM 4.1.7). An enabled window has it already (input
  // True). A disabled one passes it, with the offer's time, to the enabled window that disabled
  // it, as Windows activates a disabled owner's popup: the last made visible, enabled window it
  // owns; else, for a task-modal box, the thread's last visible, enabled dialog.
  const layer::Window* w = layer::Find(native.handle);
  if (!w || w->enabled) return;
  const NativeWindow* target = nullptr;
  const std::vector<HWND> all = layer::AllWindows();
  for (int pass = 0; pass < 2 && !target; ++pass) {
    for (auto it = all.rbegin(); it != all.rend() && !target; ++it) {
      const layer::Window* candidate = layer::Find(*it);
      const NativeWindow* n = candidate ? Native(*candidate) : nullptr;
      if (!n || !n->mapped || n->iconic || n->withdrawing || !candidate->visible || !candidate->enabled) continue;
      if (pass == 0 ? OwnedBy(*candidate, native.handle) : candidate->dialog) target = n;
    }
  }
  if (!target) return;
  // Checked and its error dropped: the target may stop being viewable before the server gets here.
  xcb_discard_reply(connection_, xcb_set_input_focus_checked(connection_, XCB_INPUT_FOCUS_PARENT, target->id, time).sequence);
}

std::uint32_t X11Backend::KeysymOf(std::uint8_t keycode) {
  if (keysyms_.empty()) {
    // Read at the first key, not at start-up: most runs never need it.
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const std::uint8_t first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_get_keyboard_mapping_reply_t> reply(
        xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, first, count), &error));
    XcbPtr<xcb_generic_error_t> failed(error);
    if (failed) ThrowProtocolError(*failed, randr_.opcode);
    if (!reply) ConnectionLost();
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    keysymsPerKeycode_ = reply->keysyms_per_keycode;
    minKeycode_ = first;
  }
  if (keycode < minKeycode_ || keysymsPerKeycode_ == 0) return 0;
  // The first symbol of the key's list: the unshifted one, as Win32 virtual keys are.
  const std::size_t at = std::size_t{static_cast<std::uint8_t>(keycode - minKeycode_)} * keysymsPerKeycode_;
  return at < keysyms_.size() ? keysyms_[at] : 0;
}

void X11Backend::KeyEvent(NativeWindow& native, const xcb_key_press_event_t& key, bool down) {
  // X numbers keys from 8, the kernel's key code plus 8.
  layer::DeliverKey(native.handle, KeysymOf(key.detail), key.detail - 8u, down ? layer::KeyAction::Press : layer::KeyAction::Release,
                    (key.state & XCB_KEY_BUT_MASK_MOD_1) != 0);
}

void X11Backend::Translate(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7F;
  if (type == 0) {
    // An error about a window another client destroyed is news of it, not a fault of ours.
    const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
    if (WindowGoneError(error)) return;
    WindowNotCreated(error);
    ThrowProtocolError(error, randr_.opcode);
  }
  if (type == XCB_MAPPING_NOTIFY) {
    if (reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request == XCB_MAPPING_KEYBOARD) keysyms_.clear();
    return;
  }
  if (randr_.present && type == randr_.firstEvent) {
    const ScreenChange change = ReadScreenChange(event);
    screenWidthPx_ = change.width;
    screenHeightPx_ = change.height;
    if (change.widthMm > 0) screenWidthMm_ = change.widthMm;
    OnDisplayGeometryChanged();
    return;
  }
  const xcb_window_t window = EventWindow(event);
  if (window == root_) {
    if (type == XCB_PROPERTY_NOTIFY) {
      const xcb_atom_t changed = reinterpret_cast<const xcb_property_notify_event_t&>(event).atom;
      if (changed == XCB_ATOM_RESOURCE_MANAGER) {
        ReadResources(xcb_get_property(connection_, 0, root_, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, kResourceWords));
        RecheckDpi();
      } else if (changed == atom(kNetWorkArea) || changed == atom(kNetCurrentDesktop)) {
        workAreaStale_ = true;  // read when next needed
      }
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      // The screen's size in pixels and millimetres comes with RandR's own notice; this one says
      // the monitors may have changed.
      OnDisplayGeometryChanged();
    }
    return;
  }
  auto it = windows_.find(window);
  if (it == windows_.end() || it->second->gone) return;
  NativeWindow& native = *it->second;
  const HWND handle = native.handle;
  // Any client may send any event (SendEvent). Of the structure notices only a window manager's
  // ConfigureNotify means something (ICCCM 4.1.5), and only its position; the others describe
  // nothing that happened.
  const bool synthetic = (event.response_type & 0x80) != 0;
  if (synthetic && (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_REPARENT_NOTIFY ||
                    type == XCB_DESTROY_NOTIFY)) {
    return;
  }

  switch (type) {
    case XCB_CLIENT_MESSAGE: {
      const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
      if (message.type != atom(kWmProtocols) || message.format != 32) return;
      if (message.data.data32[0] == atom(kWmDeleteWindow)) {
        layer::DeliverCloseRequest(handle);
      } else if (message.data.data32[0] == atom(kWmTakeFocus)) {
        OnTakeFocus(native, message.data.data32[1]);
      }
      return;
    }
    case XCB_PROPERTY_NOTIFY: {
      const xcb_atom_t changed = reinterpret_cast<const xcb_property_notify_event_t&>(event).atom;
      if (changed == atom(kWmState)) {
        OnWmState(native);
      } else if (changed == atom(kNetWmState)) {
        OnNetWmState(native);
      } else if (changed == atom(kNetFrameExtents)) {
        frameToRead_ = native.id;  // read when the next window is placed
      }
      return;
    }
    case XCB_CONFIGURE_NOTIFY:
      OnConfigured(native, reinterpret_cast<const xcb_configure_notify_event_t&>(event), synthetic, event.full_sequence);
      return;
    case XCB_MAP_NOTIFY:
      native.viewable = true;
      if (!startupId_.empty()) CompleteStartup(native);
      return;
    case XCB_UNMAP_NOTIFY:
      native.viewable = false;
      // Carried out after our map (the notice names the last request of ours the server had
      // carried out): someone unmapped what we had mapped. SettleMaps decides once the batch is read.
      if (native.mapped && !native.withdrawing && native.mapSequence != 0 && event.full_sequence >= native.mapSequence) {
        native.mapLost = true;
      }
      return;
    case XCB_REPARENT_NOTIFY:
      native.reparented = reinterpret_cast<const xcb_reparent_notify_event_t&>(event).parent != root_;
      return;
    case XCB_DESTROY_NOTIFY:
      // We never learn of our own windows' destruction here (their records go first): another
      // client destroyed this one.
      MarkGone(native);
      return;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
      const auto& focus = reinterpret_cast<const xcb_focus_in_event_t&>(event);
      if (focus.mode == XCB_NOTIFY_MODE_GRAB || focus.mode == XCB_NOTIFY_MODE_UNGRAB) return;
      if (focus.detail == XCB_NOTIFY_DETAIL_POINTER || focus.detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
      layer::DeliverActivation(handle, type == XCB_FOCUS_IN);
      return;
    }
    case XCB_EXPOSE: {
      const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(event);
      const layer::Window* w = layer::Find(handle);
      if (w && w->dialog) PutContent(native, w->content, expose.x, expose.y, expose.width, expose.height);
      return;
    }
    case XCB_ENTER_NOTIFY: {
      const auto& enter = reinterpret_cast<const xcb_enter_notify_event_t&>(event);
      // Back with no button down: a release that went to another client's window is past.
      if ((enter.state & kButtonMasks) == 0) layer::DeliverButtonsReleased();
      layer::DeliverPointerOver(handle, POINT{enter.root_x, enter.root_y});
      return;
    }
    case XCB_MOTION_NOTIFY: {
      const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
      layer::DeliverPointerMove(handle, POINT{motion.event_x, motion.event_y}, POINT{motion.root_x, motion.root_y},
                                ModifiersOf(motion.state));
      return;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      const auto& b = reinterpret_cast<const xcb_button_press_event_t&>(event);
      const bool down = type == XCB_BUTTON_PRESS;
      if (b.detail == 4 || b.detail == 5) {  // the wheel, one notch up or down
        if (!down) return;
        layer::DeliverWheel(handle, b.detail == 4 ? 1 : -1, POINT{b.root_x, b.root_y}, ModifiersOf(b.state));
        return;
      }
      layer::MouseButton button;
      switch (b.detail) {
        case 1: button = layer::MouseButton::Left; break;
        case 2: button = layer::MouseButton::Middle; break;
        case 3: button = layer::MouseButton::Right; break;
        default: return;
      }
      layer::DeliverButton(handle, button, down, POINT{b.event_x, b.event_y}, ModifiersOf(b.state));
      return;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      KeyEvent(native, reinterpret_cast<const xcb_key_press_event_t&>(event), type == XCB_KEY_PRESS);
      return;
    default:
      return;
  }
}

bool X11Backend::ReadEvents(int timeoutMs) {
  // Send what we asked for, then sleep in the kernel on the connection until the server speaks:
  // an idle program is never woken. What arrived while we waited for a reply is handled first.
  FinishStart();
  const auto posted = layer::PostedMessageCount();
  DeliverGone();
  Flush();
  XcbPtr<xcb_generic_event_t> event(xcb_poll_for_queued_event(connection_));
  if (!event) {
    // A window noted gone while a batch was cut short (by an error raised from it) may have given
    // the layer its message already: nothing more need come from the server for it.
    if (layer::PostedMessageCount() != posted) return true;
    pollfd connection{xcb_get_file_descriptor(connection_), POLLIN, 0};
    if (layer::WaitReady(&connection, 1, timeoutMs, "the X server") == 0) return false;
    event.reset(xcb_poll_for_event(connection_));
    if (!event) {
      CheckConnection();  // a closed connection reads as nothing
      return true;        // part of an event, or a reply nobody waits for
    }
  }
  while (event) {
    Translate(*event);  // an error in the stream is raised here, the event freed on the way out
    DeliverGone();
    event.reset(xcb_poll_for_queued_event(connection_));
  }
  // Judged on the whole batch: a window manager's reparenting unmaps and maps a window in one go.
  SettleMaps();
  return true;
}

void X11Backend::WaitForEvents() {
  if (!connection_) throw platform::DisplayUnavailable("GetMessageW would wait forever: there is no display connection");
  const auto posted = layer::PostedMessageCount();
  while (layer::PostedMessageCount() == posted) ReadEvents(-1);
}

X11Backend& TheBackend() { return static_cast<X11Backend&>(layer::Backend()); }

}  // namespace x11

namespace x11 { std::unique_ptr<layer::DisplayBackend> CreateBackend() { return std::make_unique<X11Backend>(); } }

// ---- For tests ----------------------------------------------------------------------------------------

namespace x11::testing {

bool PumpEvents(int timeoutMs) { return TheBackend().ReadEvents(timeoutMs); }

unsigned long XWindowOf(HWND window) { return TheBackend().Realized(window); }

bool PointerGrabbed() { return TheBackend().pointerGrabbed(); }

void RestartCascade() { TheBackend().RestartCascade(); }

void SendBadRequest() {
  // A window of ours that is gone: the server answers with BadWindow.
  xcb_connection_t* c = TheBackend().connection();
  const xcb_window_t gone = xcb_generate_id(c);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, gone, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_destroy_window(c, gone);
  xcb_map_window(c, gone);
  xcb_flush(c);
}

unsigned long WmStateOf(unsigned long window) { return TheBackend().ReadWmState(static_cast<xcb_window_t>(window)); }

}  // namespace x11::testing
