// SPDX-License-Identifier: MIT
// The message box the layer shows (platform::ShowMessageBox), as displays and tests see it.
#pragma once

#include <string>
#include <string_view>

#include "platform/layer/box_painter.h"
#include "platform/layer/layer.h"

namespace layer {

struct ShownBox {
  HWND window = nullptr;  // the box's own dialog window
  HWND owner = nullptr;   // as the caller passed it
  std::string caption;
  std::string text;
  platform::MessageBoxKind kind = platform::MessageBoxKind::Error;
  bool taskModal = false;
  box::Face face;          // where its button is, for a test that presses it
  bool textDrawn = false;  // false when no font could be had
};

// The box that is up, or null. At most one is.
const ShownBox* ShownMessageBox();

// The line a box also writes to stderr, "<program>: <caption>: <text>\n": line breaks joined,
// control characters and malformed UTF-8 escaped, cut short past a few kilobytes.
std::string MessageBoxLogLine(std::string_view program, std::string_view caption, std::string_view text);

}  // namespace layer
