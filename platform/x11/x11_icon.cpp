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

// (count, word) pairs expanded into the property's words, as little-endian bytes again.
std::vector<std::uint8_t> ExpandRuns(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  if (size % 8 != 4) return {};
  for (std::size_t at = 4; at < size; at += 8) {
    const std::uint32_t count = Le32(data + at);
    if (count > kMaxWords - out.size() / 4) return {};  // a hostile count must not exhaust memory
    for (std::uint32_t i = 0; i < count; ++i) out.insert(out.end(), data + at + 4, data + at + 8);
  }
  return out;
}

std::vector<unsigned long> DecodePropertyLayout(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned long> out;
  std::size_t at = 0;
  while (at + 8 <= size) {
    const std::uint32_t w = Le32(data + at), h = Le32(data + at + 4);
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return {};
    const std::size_t pixels = std::size_t{w} * h;
    if ((size - at - 8) / 4 < pixels) return {};
    out.push_back(w);
    out.push_back(h);
    for (std::size_t i = 0; i < pixels; ++i) out.push_back(Le32(data + at + 8 + i * 4));
    at += 8 + pixels * 4;
  }
  return at == size ? out : std::vector<unsigned long>{};
}

}  // namespace

std::vector<unsigned long> DecodeIcon(const std::uint8_t* data, std::size_t size) {
  if (size >= 6 && Le16(data) == 0 && Le16(data + 2) == 1) return DecodeIconFile(data, size);
  if (size >= 4 && Le32(data) == kRunLengthMagic) {
    const std::vector<std::uint8_t> words = ExpandRuns(data, size);
    return DecodePropertyLayout(words.data(), words.size());
  }
  return DecodePropertyLayout(data, size);
}

}  // namespace x11
