// SPDX-License-Identifier: MIT
// The program heard as well as seen: screen readers and other assistive technologies read its
// windows over AT-SPI2, on Linux's accessibility bus, for every display at once. Nothing of it runs
// before the program's windows are on screen, nothing at all where no session bus is, and on a
// session bus only a watch on the desktop's accessibility status, until an assistive technology
// turns up; then libdbus is opened and the program registers (atspi_bridge.h).
#pragma once

namespace layer::atspi {

// Joins the program's one wait (layer/wait.h), after the display. Its first wait, when the windows
// the program opened at start are on screen, starts the watch; a program that never waits starts
// nothing. Every later wait tells screen readers what changed since the last.
void JoinWait();
// Leaves the buses and the wait at the program's end, and forgets that it started (a new start
// joins afresh).
void LeaveWait();

}  // namespace layer::atspi
