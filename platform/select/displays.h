// SPDX-License-Identifier: MIT
// The displays a Linux program can carry, each made unconnected.
#pragma once

#include <memory>

#include "platform/layer/layer.h"

namespace x11 {
std::unique_ptr<layer::Display> CreateDisplay();
}

namespace wayland {
// chosen: Wayland is what the user chose (PELLISK_DISPLAY), or the program's only display. Where
// the compositor draws no title bars and libdecor has no plugin to draw them, a chosen display
// shows windows without; one that is not chosen is unavailable, so that X11 is taken instead.
std::unique_ptr<layer::Display> CreateDisplay(bool chosen = true);
}
