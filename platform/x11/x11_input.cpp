// SPDX-License-Identifier: MIT
// Keys, the pointer, the cursor, the capture and the focus the window manager offers.
#include "platform/x11/x11_display.h"
#include "platform/layer/cursors.h"
#include "platform/layer/input.h"

#include <cstdint>
#include <cstdio>

namespace x11 {

void X11Display::CaptureChanged(layer::Window* holder) {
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

xcb_cursor_t X11Display::CursorFor(HCURSOR cursor) {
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

void X11Display::CursorChanged(HCURSOR cursor) {
  if (!connection_) return;
  shownCursor_ = CursorFor(cursor);
  // A window made later takes it from shownCursor_.
  for (auto& [id, native] : windows_) {
    if (native->created) xcb_change_window_attributes(connection_, id, XCB_CW_CURSOR, &shownCursor_);
  }
}

POINT X11Display::CursorPos() {
  xcb_generic_error_t* error = nullptr;
  XcbPtr<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), &error));
  XcbPtr<xcb_generic_error_t> failed(error);
  if (failed) ThrowProtocolError(*failed, randr_.opcode);
  if (!reply) ConnectionLost();
  return POINT{reply->root_x, reply->root_y};
}

HWND X11Display::WindowAt(POINT point) {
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

void X11Display::OnTakeFocus(NativeWindow& native, xcb_timestamp_t time) {
  // The window manager offers the focus (ICCCM 4.1.7). An enabled window has it already (input
  // True); a disabled one, which the server is never told of, passes it on with the offer's time
  // to the window the layer names.
  const NativeWindow* target = Native(layer::FocusTargetFor(native.handle));
  if (!target || !target->mapped || target->withdrawing) return;
  // Checked and its error dropped: the target may stop being viewable before the server gets here.
  xcb_discard_reply(connection_, xcb_set_input_focus_checked(connection_, XCB_INPUT_FOCUS_PARENT, target->id, time).sequence);
}

std::uint32_t X11Display::KeysymOf(std::uint8_t keycode) {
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

void X11Display::KeyEvent(NativeWindow& native, const xcb_key_press_event_t& key, bool down) {
  // A held key's repeats as presses alone, which the layer takes for repeats of the key it holds:
  // asked at the first key, long before its repeats begin, not at every start (most runs never
  // type). A server without XKB sends a release before each repeat's press, which the layer then
  // takes for the key going up and down again.
  if (!detectableRepeatAsked_) {
    detectableRepeatAsked_ = true;
    AskDetectableAutoRepeat(connection_);
  }
  // X numbers keys from 8, the kernel's key code plus 8.
  layer::DeliverKey(native.handle, KeysymOf(key.detail), key.detail - 8u, down, (key.state & XCB_KEY_BUT_MASK_MOD_1) != 0);
}

}  // namespace x11
