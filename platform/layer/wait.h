// SPDX-License-Identifier: MIT
// The program's one wait. GetMessageW sleeps here, in one poll(2), on the display's connection and
// on every other source of events that joins it (an accessibility bridge's bus connection, say),
// until one of them has something to handle, a deadline passes or a message is queued. Each
// source says before the wait what it waits on and handles after it what came; none waits by
// itself, so that an idle program sleeps in one place and is woken by nothing it does not need.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

struct pollfd;

namespace layer {

using Clock = std::chrono::steady_clock;
// The layer's clock, by which sources set their deadlines (tests move it on: layer/testing.h).
Clock::time_point Now();

// What a source waits on this time round.
struct WaitFor {
  int fd = -1;       // a descriptor to watch, -1 for none
  short events = 0;  // what to watch it for: POLLIN, POLLOUT or both
  // Woken by then at the latest, by the layer's clock (a timeout of the source's own); none: no limit.
  std::optional<Clock::time_point> deadline;
  // It has something to handle already (events it read and has not handled): no sleep this time.
  bool ready = false;
  // What it waits for, named when the wait itself fails ("the X server"); the display's is named.
  const char* what = nullptr;
};

class EventSource {
 public:
  EventSource() = default;
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  virtual ~EventSource() = default;

  // Before each wait: what to wait on. It may handle here what it has read already, and send what
  // it has to send.
  virtual WaitFor PrepareWait() = 0;
  // After each wait it was prepared for, whatever ended the wait (its descriptor, another source,
  // a deadline, a failure, an exception from another source's handling): once, with what its
  // descriptor came back with (0 when it was not ready). A deadline that passed is the source's to
  // see by Now(). Handling may run window procedures, which may wait again (a message box's loop):
  // then the source is prepared again, and read, inside its own ReadEvents.
  virtual void ReadEvents(short revents) = 0;
};

// Joins source to the wait from the next one on, after the display and the sources that joined
// before it; the caller keeps it alive until it leaves. A source that leaves, even while the wait
// is handling another, is not called again, and is not told how the wait it was prepared for ended.
void JoinWait(EventSource& source);
void LeaveWait(EventSource& source);

// Waits up to timeoutMs (-1: for ever) for one of the count descriptors to be ready, and goes on
// after a signal with what is left of the time. Returns how many are ready, 0 when the time ran
// out. Any other failure throws platform::DisplayUnavailable "Error waiting for <what>: <the
// system's reason>", since nothing can arrive any more: the wait must neither take a failure for a
// timeout nor go on waiting after one.
int WaitReady(pollfd* fds, std::size_t count, int timeoutMs, std::string_view what);

// The wait itself, for the layer's message loop: every source prepared, one poll up to timeoutMs
// (-1: no limit; none when something is ready or a message is queued), then every source told.
// Returns whether anything came or was ready before the time ran out. Throws
// platform::DisplayUnavailable when nothing could ever end a wait with no limit.
bool WaitAndRead(int timeoutMs);

}  // namespace layer
