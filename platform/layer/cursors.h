// SPDX-License-Identifier: MIT
// The cursor shapes the layer knows, by Win32 cursor id: the one table from which LoadCursorW
// answers and each display draws a shape (X11 from its core cursor font, Wayland from the theme).
#pragma once

#include <array>
#include <cstdint>

#include "platform/window_services.h"

namespace layer {

struct CursorShape {
  WORD id;                           // the IDC_ resource number
  std::uint16_t glyph;               // in the X core cursor font; its mask is the glyph after it
  std::array<const char*, 3> names;  // in a freedesktop cursor theme, the first a theme has wins; null past the last
};

// The shape of a cursor LoadCursorW made, or null for one the layer does not know.
const CursorShape* CursorShapeOf(HCURSOR cursor);
// What a display shows for a cursor the layer does not know, and while none is chosen.
const CursorShape& ArrowCursor();

}  // namespace layer
