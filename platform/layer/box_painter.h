// SPDX-License-Identifier: MIT
// A message box's face: where its sign, text and OK button go at a DPI, and the pixels of each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/layer/layer.h"
#include "platform/layer/text.h"

namespace layer::box {

// Colours as 0xRRGGBB.
inline constexpr std::uint32_t kWindowColor = 0xFFFFFF;  // behind the sign and the text
inline constexpr std::uint32_t kStripColor = 0xF0F0F0;   // the button strip along the bottom
inline constexpr std::uint32_t kTextColor = 0x000000;
inline constexpr std::uint32_t kButtonFace = 0xE1E1E1;
inline constexpr std::uint32_t kButtonPressed = 0xCCE4F7;
inline constexpr std::uint32_t kButtonBorder = 0x0078D7;  // OK is the default button
inline constexpr std::uint32_t kErrorRed = 0xD42020;
inline constexpr std::uint32_t kInformationBlue = 0x1E64C8;
inline constexpr std::uint32_t kSignGlyph = 0xFFFFFF;

// The most lines a box shows; the last one shown ends in an ellipsis when there are more.
inline constexpr std::size_t kMaxLines = 20;

// Everything about a box that does not change while it is up.
struct Face {
  platform::MessageBoxKind kind = platform::MessageBoxKind::Error;
  unsigned dpi = 96;
  int width = 0;  // the client area
  int height = 0;
  RECT sign{};
  RECT button{};
  int stripTop = 0;
  int textLeft = 0;
  int textTop = 0;
  int ascent = 0;
  int lineHeight = 0;
  std::vector<std::u32string> lines;  // wrapped to fit; none when there is no font
};

// Lengths of a 96-DPI layout at another DPI.
int Scaled(int length96, unsigned dpi);
// The text's pixel size at a DPI: 9 points.
int FontPixels(unsigned dpi);

// Lays the box out for `text`; with a null font the box has its sign and button and no text.
Face LayOut(platform::MessageBoxKind kind, std::string_view text, unsigned dpi, const text::Font* font);

// Paints the face into image, which it sizes; pressed shows the button held down.
void Paint(const Face& face, const text::Font* font, bool pressed, Image& image);

}  // namespace layer::box
