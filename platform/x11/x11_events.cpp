// SPDX-License-Identifier: MIT
// The event loop: sleeps on the connection until the server speaks, and turns each event into
// what the layer is told.
#include "platform/x11/x11_display.h"
#include "platform/layer/input.h"

#include <poll.h>

#include <cstdint>
#include <optional>

namespace x11 {
namespace {

layer::Modifiers ModifiersOf(unsigned state) {
  return layer::Modifiers{(state & XCB_KEY_BUT_MASK_SHIFT) != 0, (state & XCB_KEY_BUT_MASK_CONTROL) != 0};
}

constexpr unsigned kButtonMasks = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;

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

}  // namespace

void X11Display::Translate(const xcb_generic_event_t& event) {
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
      // The keys go up wherever the focus went: the held ones are not the window's to know of.
      if (type == XCB_FOCUS_OUT) layer::DeliverKeysReleased();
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

layer::WaitFor X11Display::PrepareWait() {
  if (!connection_) return {};
  // What we asked for goes out first; what arrived while we waited for a reply is handled before
  // any sleep. Then the wait sleeps in the kernel on the connection until the server speaks: an
  // idle program is never woken.
  FinishStart();
  DeliverGone();
  Flush();
  if (!held_) held_.reset(xcb_poll_for_queued_event(connection_));
  return layer::WaitFor{xcb_get_file_descriptor(connection_), POLLIN, std::nullopt, held_ != nullptr, "the X server"};
}

void X11Display::ReadEvents(short revents) {
  if (!connection_) return;
  XcbPtr<xcb_generic_event_t> event(std::move(held_));
  if (!event) {
    if (revents == 0) return;  // the wait ended for another source
    event.reset(xcb_poll_for_event(connection_));
    if (!event) {
      CheckConnection();  // a closed connection reads as nothing
      return;             // part of an event, or a reply nobody waits for
    }
  }
  while (event) {
    Translate(*event);  // an error in the stream is raised here, the event freed on the way out
    DeliverGone();
    event.reset(xcb_poll_for_queued_event(connection_));
  }
  // Judged on the whole batch: a window manager's reparenting unmaps and maps a window in one go.
  SettleMaps();
}

}  // namespace x11
