// SPDX-License-Identifier: MIT
// What tests of the layer and of each display need beyond the window services.
#pragma once

#include "platform/layer/wait.h"
#include "platform/window_services.h"

namespace layer {

// Sees every message the layer delivers to a window procedure, before the procedure does: for
// tests that watch what windows receive. Null to stop.
using MessageSpy = void (*)(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, void* context);
void SetMessageSpy(MessageSpy spy, void* context);

// Forgets every window and queued message: for tests that start each case afresh.
void ResetForTesting();

}  // namespace layer

namespace layer::testing {

// Lets the display's events (and every other source's) in without a message loop: one wait of up
// to timeoutMs (-1: for ever), and what came handled. Returns whether anything came.
bool PumpEvents(int timeoutMs);
// Moves the layer's clock on, so that deadlines pass without a test waiting for them.
void AdvanceClock(Clock::duration by);
// Starts the cascade of windows nobody placed again from the work area's top-left, as if no
// window had been placed before.
void RestartCascade();

}  // namespace layer::testing
