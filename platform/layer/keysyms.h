// SPDX-License-Identifier: MIT
// Key symbols as X11 and xkbcommon number them (the two share one numbering), turned into the
// Win32 virtual-key codes that the layer's keyboard messages carry.
#pragma once

#include <cstdint>

#include "platform/window_services.h"

namespace layer {

// The virtual-key code of a key symbol, 0 for a key with none.
WPARAM VirtualKeyOfKeysym(std::uint32_t keysym);

}  // namespace layer
