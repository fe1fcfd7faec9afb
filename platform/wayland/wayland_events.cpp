// SPDX-License-Identifier: MIT
// The connection's part in the layer's wait: what the compositor sent is read only by the thread
// that prepared the read (libwayland's prepare/read protocol), then dispatched to the listeners.
#include "platform/wayland/wayland_display.h"

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace wayland {

layer::WaitFor WaylandDisplay::PrepareWait() {
  if (!display_) return {};
  RethrowPending();
  // Events already read come first: a read may be prepared only on an empty queue.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) ConnectionLost();
    RethrowPending();
  }
  readPrepared_ = true;
  // What could not all be sent (the socket is full) is sent again once it takes more.
  short events = POLLIN;
  if (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) {
      readPrepared_ = false;
      wl_display_cancel_read(display_);
      ConnectionLost();
    }
    events |= POLLOUT;
  }
  return layer::WaitFor{wl_display_get_fd(display_), events, std::nullopt, false, "the Wayland compositor"};
}

void WaylandDisplay::ReadEvents(short revents) {
  if (!display_) return;
  if (readPrepared_) {
    readPrepared_ = false;
    // Anything but room to write (input, a hang-up, an error) is for the read to find out.
    if ((revents & ~POLLOUT) != 0) {
      if (wl_display_read_events(display_) < 0) ConnectionLost();
    } else {
      wl_display_cancel_read(display_);
    }
  }
  if (wl_display_dispatch_pending(display_) < 0) ConnectionLost();
  RethrowPending();
}

}  // namespace wayland
