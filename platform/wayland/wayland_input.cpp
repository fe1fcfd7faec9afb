// SPDX-License-Identifier: MIT
// Pointer and keyboard input on Wayland, and the cursor shape. Keys are turned into key symbols
// by xkbcommon and the cursor is drawn from the cursor theme by wayland-cursor: both libraries
// are opened only when the first key arrives or the first cursor is shown.
#include "platform/wayland/wayland_display.h"
#include "platform/layer/cursors.h"
#include "platform/layer/input.h"
#include "platform/layer/text.h"

#include <linux/input-event-codes.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace wayland {
namespace {

WaylandDisplay* Self(void* data) { return static_cast<WaylandDisplay*>(data); }

// The xkbcommon entry points a keyboard needs, and wayland-cursor's for the cursor theme.
#define PELLISK_XKBCOMMON_CALLS(X) \
  X(xkb_context_new)               \
  X(xkb_context_set_log_fn)        \
  X(xkb_context_unref)             \
  X(xkb_keymap_new_from_buffer)    \
  X(xkb_keymap_unref)              \
  X(xkb_state_new)                 \
  X(xkb_state_unref)               \
  X(xkb_state_update_mask)         \
  X(xkb_state_key_get_one_sym)     \
  X(xkb_state_mod_name_is_active)
PELLISK_LIBRARY_TABLE(XkbApi, PELLISK_XKBCOMMON_CALLS);

#define PELLISK_WAYLAND_CURSOR_CALLS(X) \
  X(wl_cursor_theme_load)               \
  X(wl_cursor_theme_destroy)            \
  X(wl_cursor_theme_get_cursor)         \
  X(wl_cursor_image_get_buffer)
PELLISK_LIBRARY_TABLE(CursorApi, PELLISK_WAYLAND_CURSOR_CALLS);

const layer::library::Opened<XkbApi>& Xkb() { return layer::library::OpenOnce<XkbApi>("libxkbcommon.so.0"); }
const layer::library::Opened<CursorApi>& CursorLib() { return layer::library::OpenOnce<CursorApi>("libwayland-cursor.so.0"); }

}  // namespace

KeyboardState::~KeyboardState() {
  if (state) Xkb()->xkb_state_unref_(state);
  if (keymap) Xkb()->xkb_keymap_unref_(keymap);
  if (context) Xkb()->xkb_context_unref_(context);
}

CursorState::~CursorState() {
  if (surface) wl_surface_destroy(surface);
  if (theme) CursorLib()->wl_cursor_theme_destroy_(theme);
}

namespace {

// A device of a seat before version 3 has no release request: it is destroyed instead.
void ReleasePointer(wl_pointer* pointer) {
  wl_proxy_get_version(reinterpret_cast<wl_proxy*>(pointer)) >= WL_POINTER_RELEASE_SINCE_VERSION ? wl_pointer_release(pointer)
                                                                                                  : wl_pointer_destroy(pointer);
}

void ReleaseKeyboard(wl_keyboard* keyboard) {
  wl_proxy_get_version(reinterpret_cast<wl_proxy*>(keyboard)) >= WL_KEYBOARD_RELEASE_SINCE_VERSION
      ? wl_keyboard_release(keyboard)
      : wl_keyboard_destroy(keyboard);
}

}  // namespace

// ---- Seat -------------------------------------------------------------------------------------------

void WaylandDisplay::OnSeatCapabilities(std::uint32_t capabilities) {
  const bool hasPointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  const bool hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (hasPointer && !pointer_) {
    static const wl_pointer_listener listener = {
        [](void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
          Self(data)->Guarded([&] { Self(data)->OnPointerEnter(serial, surface, wl_fixed_to_double(x), wl_fixed_to_double(y)); });
        },
        [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface) {
          Self(data)->Guarded([&] { Self(data)->OnPointerLeave(surface); });
        },
        [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
          Self(data)->Guarded([&] { Self(data)->OnPointerMotion(wl_fixed_to_double(x), wl_fixed_to_double(y)); });
        },
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state) {
          Self(data)->Guarded([&] { Self(data)->OnPointerButton(button, state == WL_POINTER_BUTTON_STATE_PRESSED); });
        },
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
          Self(data)->Guarded([&] { Self(data)->OnPointerAxis(axis, wl_fixed_to_double(value)); });
        },
        [](void*, wl_pointer*) {},
        [](void*, wl_pointer*, std::uint32_t) {},
        [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
        [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
        [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    };
    pointer_ = wl_seat_get_pointer(seat_);
    wl_pointer_add_listener(pointer_, &listener, this);
  } else if (!hasPointer && pointer_) {
    ReleasePointer(pointer_);
    pointer_ = nullptr;
    pointerOver_ = nullptr;
  }
  if (hasKeyboard && !keyboard_) {
    static const wl_keyboard_listener listener = {
        [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
          Self(data)->Guarded([&] { Self(data)->OnKeymap(format, fd, size); });
        },
        [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
          Self(data)->Guarded([&] { Self(data)->OnKeyboardEnter(surface); });
        },
        [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface) {
          Self(data)->Guarded([&] { Self(data)->OnKeyboardLeave(surface); });
        },
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
          Self(data)->Guarded([&] { Self(data)->OnKey(key, state == WL_KEYBOARD_KEY_STATE_PRESSED); });
        },
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
           std::uint32_t group) { Self(data)->Guarded([&] { Self(data)->OnModifiers(depressed, latched, locked, group); }); },
        [](void* data, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
          Self(data)->Guarded([&] { Self(data)->OnRepeatInfo(rate, delay); });
        },
    };
    keyboard_ = wl_seat_get_keyboard(seat_);
    wl_keyboard_add_listener(keyboard_, &listener, this);
    // Keys repeat as most desktops have them until the compositor says how (repeat_info).
    layer::DeliverKeyRepeat(25, 600);
  } else if (!hasKeyboard && keyboard_) {
    layer::DeliverKeysReleased();
    ReleaseKeyboard(keyboard_);
    keyboard_ = nullptr;
    keyboardOn_ = nullptr;
  }
}

void WaylandDisplay::ReleaseInput() {
  layer::DeliverKeysReleased();
  cursors_.reset();
  xkb_.reset();
  if (keymapFd_ >= 0) close(keymapFd_);
  keymapFd_ = -1;
  if (pointer_) ReleasePointer(pointer_);
  if (keyboard_) ReleaseKeyboard(keyboard_);
  pointer_ = nullptr;
  keyboard_ = nullptr;
  pointerOver_ = keyboardOn_ = nullptr;
}

// ---- Pointer ------------------------------------------------------------------------------------------

void WaylandDisplay::OnPointerEnter(std::uint32_t serial, wl_surface* surface, double x, double y) {
  NativeWindow* native = NativeOf(surface);
  pointerSerial_ = serial;
  pointerOver_ = native ? native->handle : nullptr;
  if (!native) return;  // a decoration's surface: libdecor handles its own pointer
  ApplyCursor();
  OnPointerMotion(x, y);
}

void WaylandDisplay::OnPointerLeave(wl_surface* surface) {
  NativeWindow* native = NativeOf(surface);
  if (native && native->handle == pointerOver_) pointerOver_ = nullptr;
  // The compositor keeps the pointer on a surface while a button is held on it: a leave then is
  // a move or resize it took over, whose release we never see.
  layer::DeliverButtonsReleased();
}

layer::Modifiers WaylandDisplay::MouseModifiers() const {
  // The compositor tells only the window with the keyboard which modifiers are down. xkbcommon
  // numbers the eight real modifiers first, in X11's order (Shift 0, Lock 1, Control 2), so these
  // two need no keymap.
  if (!keyboardOn_) return layer::Modifiers{};
  const std::uint32_t active = modifiers_[0] | modifiers_[1] | modifiers_[2];
  return layer::Modifiers{(active & 1u) != 0, (active & 4u) != 0};
}

void WaylandDisplay::OnPointerMotion(double x, double y) {
  pointerX_ = x;
  pointerY_ = y;
  if (!Native(pointerOver_)) return;
  // The window's pixels are all the screen a client knows of.
  const POINT at = CursorPos();
  layer::DeliverPointerMove(pointerOver_, at, at, MouseModifiers());
}

void WaylandDisplay::OnPointerButton(std::uint32_t button, bool down) {
  if (!Native(pointerOver_)) return;
  layer::MouseButton which;
  switch (button) {
    case BTN_LEFT: which = layer::MouseButton::Left; break;
    case BTN_RIGHT: which = layer::MouseButton::Right; break;
    case BTN_MIDDLE: which = layer::MouseButton::Middle; break;
    default: return;
  }
  layer::DeliverButton(pointerOver_, which, down, CursorPos(), MouseModifiers());
}

void WaylandDisplay::OnPointerAxis(std::uint32_t axis, double value) {
  if (axis != WL_POINTER_AXIS_VERTICAL_SCROLL || !Native(pointerOver_)) return;
  // Compositors send 10 units for a wheel notch; Windows counts 120 per notch, up positive.
  wheel_ += value;
  const int notches = static_cast<int>(wheel_ / 10);
  if (notches == 0) return;
  wheel_ -= notches * 10;
  // At the pointer as GetCursorPos gives it, in the window's pixels like every other mouse message.
  layer::DeliverWheel(pointerOver_, -notches, CursorPos(), MouseModifiers());
}

void WaylandDisplay::CursorChanged(HCURSOR cursor) {
  shownCursor_ = cursor;
  cursorSet_ = true;
  ApplyCursor();
}

void WaylandDisplay::ApplyCursor() {
  if (!pointer_ || !Native(pointerOver_)) return;
  if (cursorSet_ && shownCursor_ == nullptr) {
    wl_pointer_set_cursor(pointer_, pointerSerial_, nullptr, 0, 0);  // SetCursor(NULL) hides it
    return;
  }
  const auto& lib = CursorLib();
  if (!lib) return;  // no cursor library: the compositor's cursor stays
  if (!cursors_) {
    cursors_ = std::make_unique<CursorState>();
    cursors_->surface = wl_compositor_create_surface(compositor_);
  }
  // The theme at the pointer's scale, so that the cursor is as sharp as the window under it.
  const int scale = std::max(1, Ceil(ScaleOf(*Native(pointerOver_))));
  if (cursors_->themeScale != scale) {
    if (cursors_->theme) lib->wl_cursor_theme_destroy_(cursors_->theme);
    const char* size = std::getenv("XCURSOR_SIZE");
    const int base = size && std::atoi(size) > 0 ? std::atoi(size) : 24;
    cursors_->theme = lib->wl_cursor_theme_load_(std::getenv("XCURSOR_THEME"), base * scale, shm_);
    cursors_->themeScale = cursors_->theme ? scale : 0;
  }
  if (!cursors_->theme) return;
  wl_cursor* cursor = nullptr;
  const layer::CursorShape* known = layer::CursorShapeOf(cursorSet_ ? shownCursor_ : nullptr);
  for (const char* name : (known ? *known : layer::ArrowCursor()).names) {
    if (name && !cursor) cursor = lib->wl_cursor_theme_get_cursor_(cursors_->theme, name);
  }
  if (!cursor || cursor->image_count == 0) return;
  wl_cursor_image* image = cursor->images[0];
  wl_buffer* buffer = lib->wl_cursor_image_get_buffer_(image);
  if (!buffer) return;
  wl_surface_set_buffer_scale(cursors_->surface, scale);
  wl_surface_attach(cursors_->surface, buffer, 0, 0);
  wl_surface_damage(cursors_->surface, 0, 0, static_cast<std::int32_t>(image->width), static_cast<std::int32_t>(image->height));
  wl_surface_commit(cursors_->surface);
  wl_pointer_set_cursor(pointer_, pointerSerial_, cursors_->surface, static_cast<std::int32_t>(image->hotspot_x) / scale,
                        static_cast<std::int32_t>(image->hotspot_y) / scale);
}

// ---- Keyboard -----------------------------------------------------------------------------------------

void WaylandDisplay::OnKeymap(std::uint32_t format, int fd, std::uint32_t size) {
  // Kept unread: the keymap is compiled when the first key arrives, so that a session that
  // never types never loads xkbcommon.
  xkb_.reset();
  keymapFailed_ = false;
  if (keymapFd_ >= 0) close(keymapFd_);
  keymapFd_ = -1;
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  keymapFd_ = fd;
  keymapSize_ = size;
}

void WaylandDisplay::OnKeyboardEnter(wl_surface* surface) {
  NativeWindow* native = NativeOf(surface);
  keyboardOn_ = native ? native->handle : nullptr;
}

void WaylandDisplay::OnKeyboardLeave(wl_surface* surface) {
  NativeWindow* native = NativeOf(surface);
  if (native && native->handle == keyboardOn_) keyboardOn_ = nullptr;
  layer::DeliverKeysReleased();
}

// Key repeat is the client's on Wayland: the compositor says how, and the layer repeats.
void WaylandDisplay::OnRepeatInfo(std::int32_t rate, std::int32_t delay) { layer::DeliverKeyRepeat(rate, delay); }

void WaylandDisplay::OnModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  modifiers_[0] = depressed;
  modifiers_[1] = latched;
  modifiers_[2] = locked;
  modifiers_[3] = group;
  if (xkb_ && xkb_->state) Xkb()->xkb_state_update_mask_(xkb_->state, depressed, latched, locked, 0, 0, group);
}

namespace {

// The compositor's keymap text: read, never mapped, to at most the size it announced and never
// past the file's end (a mapping of a file shorter than announced faults at the first key).
// Throws naming why it cannot be read.
std::string ReadKeymap(int fd, std::uint32_t size) {
  struct stat status {};
  if (fstat(fd, &status) != 0) throw platform::Error(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw platform::Error("it is not a file");
  std::string text(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(status.st_size)), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw platform::Error(std::strerror(errno));
    if (n == 0) break;  // cut short meanwhile
    done += static_cast<std::size_t>(n);
  }
  text.resize(std::min(done, text.find('\0')));  // the text ends at its NUL, which the size counts
  return text;
}

// Without a keymap, the keys that answer a message box, by their Linux key codes, whose meaning no
// keyboard layout changes.
std::uint32_t UnmappedKeysym(std::uint32_t key) {
  switch (key) {
    case KEY_ENTER: return 0xFF0D;    // Return
    case KEY_KPENTER: return 0xFF8D;  // KP_Enter
    case KEY_ESC: return 0xFF1B;      // Escape
    case KEY_SPACE: return 0x20;      // space
    default: return 0;
  }
}

// Keys cannot be read through a keymap: said once for the process, whatever the cause.
void SayKeysUnread(const std::string& why) {
  static bool said = false;
  if (std::exchange(said, true)) return;
  layer::text::WriteProgramLine("cannot read the keyboard: " + why + "; keys other than Return, Escape and Space are not read");
}

}  // namespace

const KeyboardState* WaylandDisplay::Keyboard() {
  if (xkb_) return xkb_.get();
  if (keymapFd_ < 0 || keymapFailed_) return nullptr;
  keymapFailed_ = true;  // until it compiles
  const auto& xkb = Xkb();
  if (!xkb) {
    SayKeysUnread(xkb.why);
    return nullptr;
  }
  std::string text;
  try {
    text = ReadKeymap(keymapFd_, keymapSize_);
  } catch (const std::exception& e) {
    SayKeysUnread(std::string("the compositor's keymap cannot be read: ") + e.what());
    return nullptr;
  }
  auto keyboard = std::make_unique<KeyboardState>();
  keyboard->context = xkb->xkb_context_new_(XKB_CONTEXT_NO_FLAGS);
  if (keyboard->context) {
    // Its own lines would reach stderr raw, with the compositor's text in them: ours says it.
    xkb->xkb_context_set_log_fn_(keyboard->context, [](xkb_context*, xkb_log_level, const char*, va_list) {});
    keyboard->keymap = xkb->xkb_keymap_new_from_buffer_(keyboard->context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  if (keyboard->keymap) keyboard->state = xkb->xkb_state_new_(keyboard->keymap);
  if (!keyboard->state) {
    SayKeysUnread("the compositor's keymap cannot be compiled");
    return nullptr;
  }
  xkb->xkb_state_update_mask_(keyboard->state, modifiers_[0], modifiers_[1], modifiers_[2], 0, 0, modifiers_[3]);
  keymapFailed_ = false;
  xkb_ = std::move(keyboard);
  return xkb_.get();
}

void WaylandDisplay::OnKey(std::uint32_t key, bool down) {
  if (!Native(keyboardOn_)) return;
  const KeyboardState* keyboard = Keyboard();
  if (!keyboard) {
    if (const std::uint32_t sym = UnmappedKeysym(key)) layer::DeliverKey(keyboardOn_, sym, key, down, false);
    return;
  }
  // xkbcommon numbers keys as X does: the kernel's code plus 8.
  const xkb_keysym_t sym = Xkb()->xkb_state_key_get_one_sym_(keyboard->state, key + 8);
  const bool alt = Xkb()->xkb_state_mod_name_is_active_(keyboard->state, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;
  layer::DeliverKey(keyboardOn_, sym, key, down, alt);
}

// ---- Capture and the pointer's place ---------------------------------------------------------------

// No global pointer grab (CaptureChanged is the layer's default): while a button is held the
// compositor sends the pointer's events to the surface it was pressed on, and the layer routes
// mouse input to the capture holder. Another client can never be kept from the pointer.

// No screen positions: a client learns where the pointer is only over its own surfaces, in their
// own coordinates. The cursor position is the pointer's place on the window it is over, in that
// window's pixels; over no window of ours it is unknown and reads as (0, 0).
POINT WaylandDisplay::CursorPos() {
  NativeWindow* native = Native(pointerOver_);
  if (!native) return POINT{0, 0};
  const double scale = ScaleOf(*native);
  return POINT{Floor(pointerX_ * scale), Floor(pointerY_ * scale)};
}

// The window at a point: only the one the pointer is over is known, and a point within its client
// area (as CursorPos gives it) finds it.
HWND WaylandDisplay::WindowAt(POINT point) {
  layer::Window* window = layer::Find(pointerOver_);
  if (!window || point.x < 0 || point.y < 0 || point.x >= window->clientWidth || point.y >= window->clientHeight) {
    return nullptr;
  }
  return pointerOver_;
}

}  // namespace wayland
