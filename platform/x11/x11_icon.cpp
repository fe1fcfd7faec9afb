// SPDX-License-Identifier: MIT
// The application icon for _NET_WM_ICON: the MAINICON resource holds the property's words as the
// build wrote them (app/linux/window_icon.h), so that each window is sent them straight from the
// program's read-only data; only their layout is checked here.
#include "platform/x11/x11_display.h"

namespace x11 {
namespace {

constexpr std::uint32_t kMaxSide = 1024;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

bool IsIconLayout(std::span<const std::uint8_t> resource) {
  if (resource.empty() || resource.size() % 4 != 0) return false;
  const std::size_t words = resource.size() / 4;
  std::size_t at = 0;
  while (at < words) {
    if (words - at < 2) return false;
    const std::uint32_t w = Le32(resource.data() + at * 4), h = Le32(resource.data() + at * 4 + 4);
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
    const std::size_t pixels = std::size_t{w} * h;
    if (words - at - 2 < pixels) return false;
    at += 2 + pixels;
  }
  return true;
}

}  // namespace x11
