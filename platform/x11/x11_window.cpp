// SPDX-License-Identifier: MIT
// A form's X window: made when first shown, described with the ICCCM and EWMH hints that give
// owners, taskbar buttons, closing and focus their Win32 meaning, mapped and withdrawn, and what
// the window manager answers about its state and its place.
#include "platform/x11/x11_display.h"
#include "app/linux/identity.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace x11 {
namespace {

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

// PropertyChangeMask is added once the window's own properties are written, which would otherwise
// come back as a score of notices to read and drop.
constexpr std::uint32_t kFormEvents = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                      XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                      XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE |
                                      XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// Latin-1 for WM_NAME, which predates UTF-8; characters beyond it, and bad ones, become '?'.
std::string Latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const platform::utf8::Char c = platform::utf8::DecodeAt(utf8, i);
    out += c.valid && c.codePoint < 0x100 ? static_cast<char>(c.codePoint) : '?';
    i += c.length;
  }
  return out;
}

// A 32-bit property from words, or an 8-bit one from bytes.
void SetWords(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::uint32_t* words,
              std::size_t count) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 32, static_cast<std::uint32_t>(count), words);
}

void SetBytes(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::string_view bytes) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8, static_cast<std::uint32_t>(bytes.size()),
                      bytes.data());
}

}  // namespace

NativeWindow* X11Display::Native(HWND window) {
  layer::Window* w = layer::Find(window);
  return w ? Native(*w) : nullptr;
}

NativeWindow* X11Display::Native(const layer::Window& window) const {
  auto* native = static_cast<NativeWindow*>(window.native);
  return native && !native->gone ? native : nullptr;
}

void X11Display::WindowCreated(layer::Window& window) {
  const xcb_window_t id = xcb_generate_id(connection_);
  if (id == static_cast<xcb_window_t>(-1)) {
    CheckConnection();
    throw platform::Error("Error creating window: the X server has no more window ids for this program");
  }
  FinishStart();
  // Where Windows puts a window created at its default position: a form the program does not
  // place goes to the next step of the cascade; a dialog is for the window manager to place.
  int slot = -1;
  if (!window.dialog) {
    const Placement placed = Cascaded(window.clientWidth, window.clientHeight, PrimaryMonitorDpi(), std::nullopt);
    layer::DeliverDefaultPosition(layer::HandleOf(window), placed.at);
    slot = static_cast<int>(placed.slot);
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
}

void X11Display::Create(NativeWindow& native, layer::Window& window) {
  native.created = true;
  // Win32's owner is X's WM_TRANSIENT_FOR, which must name a window the server knows.
  NativeWindow* owner = window.owner ? Native(window.owner) : nullptr;
  if (owner) EnsureCreated(*owner);

  if (native.cascadeSlot > 0) {
    // Placed before the form had its size: at that size the window may leave the work area, and
    // then it starts the cascade again.
    const Placement placed = Cascaded(window.clientWidth, window.clientHeight, window.dpi, static_cast<unsigned>(native.cascadeSlot));
    if (placed.slot != static_cast<unsigned>(native.cascadeSlot)) layer::DeliverDefaultPosition(native.handle, placed.at);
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
  if (!startupId_.empty() && layer::IsMainWindow(window)) {
    SetBytes(connection_, native.id, atom(kNetStartupId), atom(kUtf8String), startupId_);
  }
  // The icon (17 KB) is sent at the next flush, after the maps queued with it (SendIcons).
  if (!window.dialog) iconsToSend_.push_back(native.handle);
  // From here on, what the window manager writes (WM_STATE, _NET_FRAME_EXTENTS).
  const std::uint32_t events = values[2] | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection_, native.id, XCB_CW_EVENT_MASK, &events);
}

void X11Display::EnsureCreated(NativeWindow& native) {
  if (native.created) return;
  if (layer::Window* window = layer::Find(native.handle)) Create(native, *window);
}

void X11Display::RealizePending() {
  // The list is taken first: making a window makes its owner, which may be on it too.
  std::vector<HWND> pending = std::move(pending_);
  pending_.clear();
  for (HWND handle : pending) {
    if (NativeWindow* native = Native(handle)) EnsureCreated(*native);
  }
}

xcb_window_t X11Display::Realized(HWND window) {
  NativeWindow* native = Native(window);
  if (!native) return XCB_WINDOW_NONE;
  EnsureCreated(*native);
  Flush();
  return native->id;
}

void X11Display::WindowDestroyed(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  window.native = nullptr;
  const xcb_window_t id = native->id;
  // Queued, not sent: at the end of a run the connection closes before anything more is sent.
  if (native->created && !native->gone) xcb_destroy_window(connection_, id);
  if (frameToRead_ == id) frameToRead_ = 0;
  windows_.erase(id);
}

void X11Display::WriteHints(NativeWindow& native, std::uint32_t initialState) {
  // WM_HINTS: flags, input, initial_state, then icon and group fields we leave unset. Input is
  // always True: a disabled window still takes the focus from the window manager, and passes it
  // on when asked (OnTakeFocus); the layer drops its input meanwhile.
  const std::uint32_t hints[9] = {kInputHint | kStateHint, 1u, initialState};
  SetWords(connection_, native.id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, hints, 9);
  native.sentInitialState = initialState;
}

void X11Display::WriteNetWmState(NativeWindow& native, int state) {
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

void X11Display::SetTitle(const NativeWindow& native, const std::string& utf8) {
  SetBytes(connection_, native.id, atom(kNetWmName), atom(kUtf8String), utf8);
  SetBytes(connection_, native.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, Latin1(utf8));
}

void X11Display::SetSizeHints(const NativeWindow& native, const layer::Window& window) {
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

void X11Display::SetOwnerWindow(const NativeWindow& native, const NativeWindow& owner) {
  // Win32's owner is X's WM_TRANSIENT_FOR: the window manager keeps the window above its owner
  // and, like the Win32 owner, treats it as belonging to it rather than as a window of its own.
  SetWords(connection_, native.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, &owner.id, 1);
}

void X11Display::SetIcon(const NativeWindow& native, std::string_view resource) {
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

void X11Display::SendIcons() {
  // A request larger than libxcb's buffer is written at once. Sent as the window is made, each
  // icon would go to the server on its own, ahead of the windows' maps; sent last, the first one
  // carries with it everything queued before, and the windows are up while the icons follow. A
  // window manager that reads the icon before it has come takes it when it comes (PropertyNotify).
  for (HWND handle : std::exchange(iconsToSend_, {})) {
    const layer::Window* window = layer::Find(handle);
    const NativeWindow* native = window ? Native(*window) : nullptr;
    if (native) SetIcon(*native, window->iconResource.empty() ? std::string_view("MAINICON") : std::string_view(window->iconResource));
  }
}

void X11Display::TitleChanged(layer::Window& window) {
  NativeWindow* native = Native(window);
  if (native && native->created) SetTitle(*native, window.title);
}

void X11Display::SizeChanged(layer::Window& window) { PlacementChanged(window, false, true); }

void X11Display::PositionChanged(layer::Window& window) { PlacementChanged(window, true, false); }

void X11Display::PlacementChanged(layer::Window& window, bool moved, bool sized) {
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

void X11Display::ContentChanged(layer::Window& window) {
  NativeWindow* native = Native(window);
  // An unmapped window is drawn when it is first exposed.
  if (native && native->created && native->mapped) PutContent(*native, window.content);
}

void X11Display::SendToRoot(const xcb_client_message_event_t& message) {
  // EWMH and ICCCM: requests to the window manager go to the root, for whoever redirects it.
  char event[32];
  static_assert(sizeof message == sizeof event);
  std::memcpy(event, &message, sizeof event);
  xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, event);
}

void X11Display::SendNetWmState(const NativeWindow& native, bool add, xcb_atom_t first, xcb_atom_t second) {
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

void X11Display::CompleteStartup(const NativeWindow& native) {
  const layer::Window* window = layer::Find(native.handle);
  if (!window || !layer::IsMainWindow(*window)) return;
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

void X11Display::Map(NativeWindow& native, const layer::Window& window) {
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

void X11Display::Withdraw(NativeWindow& native) {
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

void X11Display::SettleMaps() {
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

void X11Display::ShowStateChanged(layer::Window& window) {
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

std::uint32_t X11Display::ReadWmState(xcb_window_t id) {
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

void X11Display::OnWmState(NativeWindow& native) {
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

void X11Display::OnConfigured(NativeWindow& native, const xcb_configure_notify_event_t& notice, bool synthetic,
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

bool X11Display::ReadImposed(const NativeWindow& native) {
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

void X11Display::OnNetWmState(NativeWindow& native) {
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

}  // namespace x11
