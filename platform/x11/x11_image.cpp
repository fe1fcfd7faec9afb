// SPDX-License-Identifier: MIT
// Colours and pixels in the server's terms: a COLORREF as a pixel value of the root visual, and a
// dialog's 0xFFRRGGBB pixels put on its window in the server's image format, in requests no
// longer than the server takes without BIG-REQUESTS (whose set-up would cost a round trip).
#include "platform/x11/x11_display.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace x11 {
namespace {

// Scales an 8-bit channel into the bits of mask.
std::uint32_t Place(unsigned value, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::countr_one(mask >> shift);
  const std::uint32_t scaled = bits >= 8 ? value << (bits - 8) : value >> (8 - bits);
  return (scaled << shift) & mask;
}

COLORREF ColorOfPixel(std::uint32_t argb) {
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

constexpr std::size_t kPutImageHeader = 24;

}  // namespace

bool X11Display::TrueColor() const {
  return visualType_ &&
         (visualType_->_class == XCB_VISUAL_CLASS_TRUE_COLOR || visualType_->_class == XCB_VISUAL_CLASS_DIRECT_COLOR);
}

std::uint32_t X11Display::Pixel(COLORREF color) {
  const unsigned r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  if (TrueColor()) {
    const std::uint32_t rgb = Place(r, visualType_->red_mask) | Place(g, visualType_->green_mask) |
                              Place(b, visualType_->blue_mask);
    // A visual deeper than its colours (32-bit ARGB) takes the other bits as opaque alpha.
    const std::uint32_t depthMask = rootDepth_ >= 32 ? 0xFFFFFFFFu : (1u << rootDepth_) - 1;
    const std::uint32_t rest = depthMask & ~(visualType_->red_mask | visualType_->green_mask | visualType_->blue_mask);
    return rgb | rest;
  }
  // A display with a colour map to share: a cell of the default map, allocated once per colour.
  if (auto it = colors_.find(color); it == colors_.end()) AllocateColors({color});
  return colors_.at(color);
}

void X11Display::AllocateColors(const std::vector<COLORREF>& colors) {
  // All asked for before any answer is awaited: one round trip for however many colours.
  std::vector<std::pair<COLORREF, xcb_alloc_color_cookie_t>> cookies;
  cookies.reserve(colors.size());
  for (COLORREF color : colors) {
    const unsigned r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    cookies.emplace_back(color, xcb_alloc_color(connection_, colormap_, static_cast<std::uint16_t>(r * 257),
                                                static_cast<std::uint16_t>(g * 257), static_cast<std::uint16_t>(b * 257)));
  }
  for (const auto& [color, cookie] : cookies) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_alloc_color_reply_t> reply(xcb_alloc_color_reply(connection_, cookie, &error));
    XcbPtr<xcb_generic_error_t> full(error);  // a full colour map: the colour is drawn black
    if (!reply && !full) ConnectionLost();
    colors_[color] = reply ? reply->pixel : blackPixel_;
  }
}

void X11Display::PutContent(const NativeWindow& native, const layer::Image& image, int x, int y, int width, int height) {
  const int left = std::max(0, x), top = std::max(0, y);
  const int right = std::min(image.width, x + width), bottom = std::min(image.height, y + height);
  if (right <= left || bottom <= top) return;
  if (image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) return;

  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const xcb_format_t* format = nullptr;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == rootDepth_) format = it.data;
  }
  // Screens of fewer bits per pixel than a byte are left to show the window's background.
  if (!format || format->bits_per_pixel % 8 != 0 || format->bits_per_pixel > 32 || format->scanline_pad % 8 != 0) return;
  const std::size_t bytesPerPixel = format->bits_per_pixel / 8;
  const std::size_t pad = std::max<std::size_t>(1, format->scanline_pad / 8);
  const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;

  if (!TrueColor()) {
    std::vector<COLORREF> missing;
    for (int row = top; row < bottom; ++row) {
      for (int col = left; col < right; ++col) {
        const COLORREF color = ColorOfPixel(image.pixels[static_cast<std::size_t>(row) * image.width + col]);
        if (!colors_.contains(color)) missing.push_back(color);
      }
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    if (!missing.empty()) AllocateColors(missing);
  }
  if (!gc_) {
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, root_, 0, nullptr);
  }

  // Tiles that fit one request: whole rows when a row fits, else bands of columns.
  const std::size_t limit = std::size_t{setup->maximum_request_length} * 4 - kPutImageHeader;
  auto strideOf = [&](std::size_t pixels) { return (pixels * bytesPerPixel + pad - 1) / pad * pad; };
  std::size_t tileWidth = std::min<std::size_t>(static_cast<std::size_t>(right - left), limit / bytesPerPixel);
  while (tileWidth > 1 && strideOf(tileWidth) > limit) --tileWidth;
  const std::size_t stride = strideOf(tileWidth);
  const std::size_t tileRows = std::max<std::size_t>(1, limit / stride);

  // The usual visuals hold a pixel as one 32-bit word 0x??RRGGBB, which is ours: those rows go as
  // they are when the server takes the host's byte order.
  const bool hostMsbFirst = std::endian::native == std::endian::big;
  const bool ours = TrueColor() && (rootDepth_ == 24 || rootDepth_ == 32) && bytesPerPixel == 4 && msbFirst == hostMsbFirst &&
                    visualType_->red_mask == 0xFF0000 && visualType_->green_mask == 0xFF00 && visualType_->blue_mask == 0xFF;

  std::vector<std::uint8_t> data;
  COLORREF lastColor = 0xFFFFFFFF;
  std::uint32_t lastPixel = 0;
  for (int col0 = left; col0 < right; col0 += static_cast<int>(tileWidth)) {
    const int cols = std::min(static_cast<int>(tileWidth), right - col0);
    const std::size_t rowBytes = strideOf(static_cast<std::size_t>(cols));
    for (int row0 = top; row0 < bottom; row0 += static_cast<int>(tileRows)) {
      const int rows = std::min(static_cast<int>(tileRows), bottom - row0);
      if (ours && cols == image.width) {
        const std::uint32_t* first = image.pixels.data() + static_cast<std::size_t>(row0) * image.width;
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, native.id, gc_, static_cast<std::uint16_t>(cols),
                      static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(col0), static_cast<std::int16_t>(row0), 0,
                      rootDepth_, static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(rows)),
                      reinterpret_cast<const std::uint8_t*>(first));
        continue;
      }
      data.assign(rowBytes * static_cast<std::size_t>(rows), 0);
      for (int r = 0; r < rows; ++r) {
        const std::uint32_t* src = image.pixels.data() + static_cast<std::size_t>(row0 + r) * image.width + col0;
        std::uint8_t* out = data.data() + rowBytes * static_cast<std::size_t>(r);
        if (ours) {
          std::memcpy(out, src, static_cast<std::size_t>(cols) * 4);
          continue;
        }
        for (int c = 0; c < cols; ++c, out += bytesPerPixel) {
          const COLORREF color = ColorOfPixel(src[c]);
          if (color != lastColor) {
            lastColor = color;
            lastPixel = Pixel(color);
          }
          for (std::size_t i = 0; i < bytesPerPixel; ++i) {
            const std::size_t shift = 8 * (msbFirst ? bytesPerPixel - 1 - i : i);
            out[i] = static_cast<std::uint8_t>(lastPixel >> shift);
          }
        }
      }
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, native.id, gc_, static_cast<std::uint16_t>(cols),
                    static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(col0), static_cast<std::int16_t>(row0), 0,
                    rootDepth_, static_cast<std::uint32_t>(data.size()), data.data());
    }
  }
}

}  // namespace x11
