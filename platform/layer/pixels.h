// SPDX-License-Identifier: MIT
// Blending into the layer's own pixels (layer::Image), shared by the painters.
#pragma once

#include <cstdint>

#include "platform/layer/layer.h"

namespace layer {

// Lays `rgb` (0xRRGGBB) over the pixel at x, y with an opacity of alpha/255; outside the image, nothing.
inline void Blend(Image& image, int x, int y, std::uint32_t rgb, unsigned alpha) {
  if (alpha == 0 || x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  std::uint32_t& pixel = image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)];
  if (alpha >= 255) {
    pixel = 0xFF000000u | (rgb & 0xFFFFFFu);
    return;
  }
  auto mix = [&](unsigned shift) {
    const unsigned under = (pixel >> shift) & 0xFFu, over = (rgb >> shift) & 0xFFu;
    return ((over * alpha + under * (255 - alpha) + 127) / 255) << shift;
  };
  pixel = 0xFF000000u | mix(16) | mix(8) | mix(0);
}

}  // namespace layer
