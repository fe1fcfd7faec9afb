// SPDX-License-Identifier: MIT
// The application icon for _NET_WM_ICON. The MAINICON resource may hold an icon file (the images
// the Windows build carries; its 32-bit bitmap images are used, PNG images skipped), the
// property's own layout (for each image, width and height, then width*height ARGB pixels, each a
// 32-bit little-endian number), or that layout packed in runs (app/linux/window_icon.h).
#include "platform/x11/x11_display.h"

#include <cstring>

namespace x11 {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint32_t kMaxSide = 1024;

// One 32-bit BITMAPINFOHEADER image of an icon file: rows bottom-up, BGRA, then the AND mask.
bool AppendBitmapImage(const std::uint8_t* image, std::size_t size, std::vector<unsigned long>& out) {
  if (size < 40 || Le32(image) < 40) return false;
  const auto width = static_cast<std::int32_t>(Le32(image + 4));
  const auto doubledHeight = static_cast<std::int32_t>(Le32(image + 8));
  const std::uint16_t bits = Le16(image + 14);
  const std::uint32_t compression = Le32(image + 16);
  if (bits != 32 || compression != 0 || width <= 0 || doubledHeight <= 0) return false;
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(doubledHeight / 2);
  if (w > kMaxSide || h == 0 || h > kMaxSide) return false;
  const std::size_t header = Le32(image);
  if (header + std::size_t{w} * h * 4 > size) return false;
  out.push_back(w);
  out.push_back(h);
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint8_t* src = image + header + std::size_t{h - 1 - row} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) out.push_back(Le32(src + std::size_t{x} * 4));  // BGRA bytes are ARGB little-endian
  }
  return true;
}

std::vector<unsigned long> DecodeIconFile(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned long> out;
  const std::uint16_t count = Le16(data + 4);
  if (6 + std::size_t{count} * 16 > size) return {};
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = data + 6 + std::size_t{i} * 16;
    const std::uint32_t bytes = Le32(entry + 8), offset = Le32(entry + 12);
    if (offset > size || bytes > size - offset) return {};
    if (bytes >= 8 && std::memcmp(data + offset, "\x89PNG", 4) == 0) continue;
    AppendBitmapImage(data + offset, bytes, out);
  }
  return out;
}

constexpr std::uint32_t kRunLengthMagic = 0x454C5250;  // "PRLE"; no width an icon can have
constexpr std::size_t kMaxWords = 4 * (2 + kMaxSide * kMaxSide);

// (count, word) pairs expanded into the property's words. The total is counted first, so that the
// words are written once into memory of their final size: growing vectors as the words came held
// four times the icon's 33 KB at the peak of every start.
std::vector<unsigned long> ExpandRuns(const std::uint8_t* data, std::size_t size) {
  if (size % 8 != 4) return {};
  std::size_t total = 0;
  for (std::size_t at = 4; at < size; at += 8) {
    const std::uint32_t count = Le32(data + at);
    if (count > kMaxWords - total) return {};  // a hostile count must not exhaust memory
    total += count;
  }
  std::vector<unsigned long> words;
  words.reserve(total);
  for (std::size_t at = 4; at < size; at += 8) words.insert(words.end(), Le32(data + at), Le32(data + at + 4));
  return words;
}

std::vector<unsigned long> ReadWords(const std::uint8_t* data, std::size_t size) {
  if (size % 4 != 0) return {};
  std::vector<unsigned long> words(size / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = Le32(data + i * 4);
  return words;
}

// Whether the words are images one after another: width, height, then width * height pixels.
bool IsPropertyLayout(const std::vector<unsigned long>& words) {
  std::size_t at = 0;
  while (at + 2 <= words.size()) {
    const unsigned long w = words[at], h = words[at + 1];
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
    const std::size_t pixels = std::size_t{w} * h;
    if (words.size() - at - 2 < pixels) return false;
    at += 2 + pixels;
  }
  return at == words.size();
}

}  // namespace

std::vector<unsigned long> DecodeIcon(const std::uint8_t* data, std::size_t size) {
  if (size >= 6 && Le16(data) == 0 && Le16(data + 2) == 1) return DecodeIconFile(data, size);
  std::vector<unsigned long> words =
      size >= 4 && Le32(data) == kRunLengthMagic ? ExpandRuns(data, size) : ReadWords(data, size);
  if (!IsPropertyLayout(words)) words.clear();
  return words;
}

}  // namespace x11
