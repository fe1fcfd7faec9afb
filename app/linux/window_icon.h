// The program's window icon on X11: the raw-data resource MAINICON, drawn by
// app/resources/make_icon.py from the same description as the Windows icon group.
//
// Layout: a sequence of little-endian 32-bit words, which is the content of the _NET_WM_ICON
// property (type CARDINAL, format 32) as EWMH defines it. For each image, in the order
// 16, 24, 32, 48, 256 pixels square:
//   width, height, then width * height pixels, rows top to bottom, each pixel 0xAARRGGBB with
//   straight (not premultiplied) alpha.
// Xlib takes format-32 property data as an array of long, so on a 64-bit host each word must be
// widened before XChangeProperty; WindowIconCardinals does that and checks the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace pellisk {

inline constexpr char kWindowIconResource[] = "MAINICON";

// The _NET_WM_ICON data of an icon blob laid out as above; throws std::invalid_argument naming
// what is wrong with the blob.
inline std::vector<unsigned long> WindowIconCardinals(std::span<const std::uint8_t> blob) {
  if (blob.size() % 4 != 0) throw std::invalid_argument("window icon: size is not a whole number of words");
  std::vector<unsigned long> words(blob.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<unsigned long>(blob[4 * i]) | static_cast<unsigned long>(blob[4 * i + 1]) << 8 |
               static_cast<unsigned long>(blob[4 * i + 2]) << 16 | static_cast<unsigned long>(blob[4 * i + 3]) << 24;
  }
  for (std::size_t at = 0; at < words.size();) {
    if (words.size() - at < 2) throw std::invalid_argument("window icon: an image without its size");
    const unsigned long width = words[at];
    const unsigned long height = words[at + 1];
    if (width == 0 || height == 0 || width > 1024 || height > 1024) {
      throw std::invalid_argument("window icon: an image of impossible size");
    }
    if (words.size() - at - 2 < width * height) throw std::invalid_argument("window icon: an image cut short");
    at += 2 + width * height;
  }
  return words;
}

}  // namespace pellisk
