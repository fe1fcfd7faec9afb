// SPDX-License-Identifier: MIT
// Dialogs whose face the layer paints (message boxes): their content goes to the server with
// XPutImage when it changes and again for each exposed part, so nothing but the pixels is X's.
#include "platform/x11/x11_display.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace x11 {
namespace {

int BitsPerPixel(Display* display, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
  }
  if (formats) XFree(formats);
  return bits;
}

int HostByteOrder() {
  const std::uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1 ? LSBFirst : MSBFirst;
}

}  // namespace

void X11Backend::ContentChanged(layer::Window& window) {
  NativeWindow* native = Native(window);
  if (!native) return;
  native->converted.clear();
  PutContent(window, *native, 0, 0, window.content.width, window.content.height);
}

void X11Backend::PutContent(const layer::Window& window, NativeWindow& native, int x, int y, int width, int height) {
  const layer::Image& image = window.content;
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    return;
  }
  const int left = std::max(0, x), top = std::max(0, y);
  const int right = std::min(image.width, x + width), bottom = std::min(image.height, y + height);
  if (right <= left || bottom <= top) return;

  const int depth = DefaultDepth(display_, screen_);
  // The usual visuals hold a pixel as one 32-bit word 0x??RRGGBB, which is ours: those are sent as
  // they are, in the host's byte order, which Xlib swaps for a server of the other one.
  const bool ours = visual_->c_class == TrueColor && (depth == 24 || depth == 32) && BitsPerPixel(display_, depth) == 32 &&
                    visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 && visual_->blue_mask == 0xFF;
  XImage* ximage = XCreateImage(display_, visual_, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                static_cast<unsigned>(image.width), static_cast<unsigned>(image.height), 32, 0);
  if (!ximage) throw std::runtime_error("Error showing a dialog: the X library could not describe its image");
  struct Release {
    XImage* image;
    ~Release() {
      image->data = nullptr;  // the pixels are the layer's or the window record's, not Xlib's to free
      XDestroyImage(image);
    }
  } release{ximage};

  if (ours) {
    ximage->byte_order = HostByteOrder();
    ximage->bytes_per_line = image.width * 4;
    ximage->data = reinterpret_cast<char*>(const_cast<std::uint32_t*>(image.pixels.data()));
  } else {
    if (native.converted.empty()) {
      // Other visuals get each colour as the visual has it (Pixel asks the server for a colormap
      // entry where it must): once per change of content and colour, not for each exposure.
      native.converted.assign(static_cast<std::size_t>(ximage->bytes_per_line) * static_cast<std::size_t>(image.height), 0);
      ximage->data = native.converted.data();
      std::unordered_map<std::uint32_t, unsigned long> pixels;
      for (int py = 0; py < image.height; ++py) {
        for (int px = 0; px < image.width; ++px) {
          const std::uint32_t rgb = image.pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(image.width) +
                                                 static_cast<std::size_t>(px)] & 0xFFFFFFu;
          auto [it, added] = pixels.try_emplace(rgb, 0);
          if (added) it->second = Pixel(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
          XPutPixel(ximage, px, py, it->second);
        }
      }
    }
    ximage->data = native.converted.data();
  }
  // The screen's default GC copies as it is, and our windows have the root's depth.
  XPutImage(display_, native.id, DefaultGC(display_, screen_), ximage, left, top, left, top, static_cast<unsigned>(right - left),
            static_cast<unsigned>(bottom - top));
}

}  // namespace x11
