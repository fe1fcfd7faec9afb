// SPDX-License-Identifier: MIT
#include "platform/layer/cursors.h"

namespace layer {
namespace {

// Glyph numbers from the core cursor font's encoding; theme names in the classic X spelling first,
// then the CSS one that newer themes use.
constexpr CursorShape kShapes[] = {
    {32512, 68, {"left_ptr", "default"}},                       // IDC_ARROW
    {32513, 152, {"xterm", "text"}},                            // IDC_IBEAM
    {32514, 150, {"watch", "wait"}},                            // IDC_WAIT
    {32515, 34, {"crosshair", "cross"}},                        // IDC_CROSS
    {32646, 52, {"fleur", "move", "all-scroll"}},               // IDC_SIZEALL
    {32648, 0, {"not-allowed", "X_cursor"}},                    // IDC_NO
    {32649, 60, {"hand2", "pointer"}},                          // IDC_HAND
    {32650, 150, {"left_ptr_watch", "progress", "watch"}},      // IDC_APPSTARTING: the font has no busy arrow
};

}  // namespace

const CursorShape* CursorShapeOf(HCURSOR cursor) {
  const auto id = reinterpret_cast<std::uintptr_t>(cursor);
  for (const CursorShape& shape : kShapes) {
    if (shape.id == id) return &shape;
  }
  return nullptr;
}

const CursorShape& ArrowCursor() { return kShapes[0]; }

}  // namespace layer
