// SPDX-License-Identifier: MIT
// What tests of the layer and of each display need beyond the window services.
#pragma once

#include "platform/layer/wait.h"

namespace layer::testing {

// Lets the display's events (and every other source's) in without a message loop: one wait of up
// to timeoutMs (-1: for ever), and what came handled. Returns whether anything came.
bool PumpEvents(int timeoutMs);
// Moves the layer's clock on, so that deadlines pass without a test waiting for them.
void AdvanceClock(Clock::duration by);

}  // namespace layer::testing
