// SPDX-License-Identifier: MIT
// The event loop: sleeps on the connection (and the key-repeat timer) until the compositor
// speaks, and dispatches what it sent to the listeners.
#include "platform/wayland/wayland_display.h"

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace wayland {

bool WaylandDisplay::ReadEvents(int timeoutMs) {
  // Events already read come first; with none, sleep in the kernel on the connection until the
  // compositor speaks: an idle program is never woken.
  if (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) ConnectionLost();
    RethrowPending();
    return true;
  }
  // The read this thread prepared is done or given up on every way out, a failed wait's too.
  struct PreparedRead {
    wl_display* display;
    bool pending = true;
    ~PreparedRead() { Cancel(); }
    void Cancel() {
      if (std::exchange(pending, false)) wl_display_cancel_read(display);
    }
    int Read() {
      pending = false;
      return wl_display_read_events(display);
    }
  } prepared{display_};
  constexpr const char* kWaitingFor = "the Wayland compositor";
  const int fd = wl_display_get_fd(display_);
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) {
      prepared.Cancel();
      ConnectionLost();
    }
    pollfd writable{fd, POLLOUT, 0};
    layer::WaitReady(&writable, 1, -1, kWaitingFor);
  }
  pollfd ready[2] = {{fd, POLLIN, 0}, {repeatTimer(), POLLIN, 0}};
  const int count = layer::WaitReady(ready, repeatTimer() >= 0 ? 2 : 1, timeoutMs, kWaitingFor);
  if (count == 0 || ready[0].revents == 0) {
    prepared.Cancel();
    if (count > 0) OnRepeatDue();
    RethrowPending();
    return count > 0;
  }
  if (prepared.Read() < 0) ConnectionLost();
  if (wl_display_dispatch_pending(display_) < 0) ConnectionLost();
  RethrowPending();
  return true;
}

void WaylandDisplay::WaitForEvents() {
  if (!display_) throw platform::DisplayUnavailable("GetMessageW would wait forever: there is no display connection");
  RethrowPending();
  const auto posted = layer::PostedMessageCount();
  while (layer::PostedMessageCount() == posted) ReadEvents(-1);
}

}  // namespace wayland
