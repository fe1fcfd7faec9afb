// SPDX-License-Identifier: MIT
// What the layer's own files share and no display sees.
#pragma once

namespace layer {

#include <cstdint>

// How many messages have been queued so far (PostMessageW, PostQuitMessage): the wait does not
// sleep once one was queued after it began, which the message loop may be waiting for.
std::uint64_t PostedCount();

// Forgets the buttons and keys held and how keys repeat (input.cpp).
void ResetInput();

}  // namespace layer
