// SPDX-License-Identifier: MIT
// The program heard as well as seen: screen readers and other assistive technologies read its
// windows over AT-SPI2, on Linux's accessibility bus, for every display at once. Nothing of it runs
// before the program's windows are on screen, nothing at all where no session bus is, and on a
// session bus only a watch on the desktop's accessibility status, until an assistive technology
// turns up; then libdbus is opened and the program registers (atspi_bridge.h).
#pragma once

#include <poll.h>

#include <cstddef>

namespace layer::atspi {

// What accessibility waits on in the program's one wait: up to two descriptors (the session bus,
// the accessibility bus), and whether it has work that must not wait for either.
struct Waiting {
  pollfd fds[2]{};
  std::size_t count = 0;
  bool workPending = false;
  bool watching = false;  // fds[0] is the session bus's
  bool bridged = false;   // the last of fds is the accessibility bus's
};

// Called each time the message loop is about to wait with nothing left to do. The first call starts
// the watch: by then the windows the program opened at start are on screen. Each later one tells
// screen readers what changed since the last.
Waiting BeforeWait();
// What became ready of what BeforeWait asked for, its revents filled in.
void AfterWait(const Waiting& ready);

// Drops the watch and the bridge and forgets that they started: for tests that start afresh.
void ResetForTesting();

}  // namespace layer::atspi
