// SPDX-License-Identifier: MIT
// The displays a Linux program can carry, each made unconnected.
#pragma once

#include <memory>

#include "platform/layer/layer.h"

namespace x11 {
std::unique_ptr<layer::DisplayBackend> CreateBackend();
}

namespace wayland {
std::unique_ptr<layer::DisplayBackend> CreateBackend();
}
