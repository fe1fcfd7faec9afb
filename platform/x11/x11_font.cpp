// SPDX-License-Identifier: MIT
// The X server's own font, for a message box where no font file can be had (no FreeType, or no
// font it can read): the server draws each glyph once into a bitmap, which is read back as the
// layer's coverage, so that the box is painted as with any other font.
#include "platform/layer/text.h"
#include "platform/x11/x11_display.h"

#include <string>
#include <utility>

namespace x11 {
namespace {

// "fixed" is the font every X server has: it does not start without its default font.
constexpr char kCoreFont[] = "fixed";

class CoreFont final : public layer::text::GlyphSource {
 public:
  CoreFont(const X11Display& display, xcb_window_t root, xcb_font_t font, XcbPtr<xcb_query_font_reply_t> info)
      : display_(display), connection_(display.connection()), root_(root), font_(font), info_(std::move(info)) {}
  ~CoreFont() override {
    if (display_.connection() == connection_) xcb_close_font(connection_, font_);
  }
  CoreFont(const CoreFont&) = delete;
  CoreFont& operator=(const CoreFont&) = delete;

  int Ascent() const override { return info_->font_ascent; }
  int LineHeight() const override { return info_->font_ascent + info_->font_descent; }
  std::string Name() const override { return std::string("the X server's font \"") + kCoreFont + "\""; }

  layer::text::Glyph Render(char32_t c) override {
    layer::text::Glyph g;
    std::uint16_t code = 0;
    const xcb_charinfo_t* metrics = InfoOf(c, code);
    if (!metrics) return g;
    g.advance = metrics->character_width;
    g.left = metrics->left_side_bearing;
    g.top = metrics->ascent;
    const int width = metrics->right_side_bearing - metrics->left_side_bearing;
    const int height = metrics->ascent + metrics->descent;
    if (width <= 0 || height <= 0) return g;
    const std::uint16_t w = static_cast<std::uint16_t>(width), h = static_cast<std::uint16_t>(height);
    // Drawn in a bitmap of the glyph's ink, 1 where it is, and read back.
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, 1, pixmap, root_, w, h);
    const std::uint32_t clear[] = {0, 0, font_};
    xcb_create_gc(connection_, gc, pixmap, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, clear);
    const xcb_rectangle_t all{0, 0, w, h};
    xcb_poly_fill_rectangle(connection_, pixmap, gc, 1, &all);
    const std::uint32_t ink = 1;
    xcb_change_gc(connection_, gc, XCB_GC_FOREGROUND, &ink);
    const xcb_char2b_t glyph{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
    xcb_image_text_16(connection_, 1, pixmap, gc, static_cast<std::int16_t>(-metrics->left_side_bearing),
                      static_cast<std::int16_t>(metrics->ascent), &glyph);
    XcbPtr<xcb_get_image_reply_t> image(
        xcb_get_image_reply(connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, w, h, 1), nullptr));
    xcb_free_gc(connection_, gc);
    xcb_free_pixmap(connection_, pixmap);
    if (!image) return g;
    ReadBitmap(*image, w, h, g);
    return g;
  }

 private:
  // The metrics of c's glyph, or of the font's default one, and the code drawn; null when neither
  // exists.
  const xcb_charinfo_t* InfoOf(char32_t c, std::uint16_t& code) const {
    for (const std::uint32_t candidate : {static_cast<std::uint32_t>(c), std::uint32_t{info_->default_char}, std::uint32_t{'?'}}) {
      if (const xcb_charinfo_t* found = Lookup(candidate)) {
        code = static_cast<std::uint16_t>(candidate);
        return found;
      }
    }
    return nullptr;
  }

  const xcb_charinfo_t* Lookup(std::uint32_t code) const {
    const xcb_query_font_reply_t& f = *info_;
    const std::uint32_t byte1 = code >> 8, byte2 = code & 0xFF;
    if (code > 0xFFFF || byte1 < f.min_byte1 || byte1 > f.max_byte1 || byte2 < f.min_char_or_byte2 ||
        byte2 > f.max_char_or_byte2) {
      return nullptr;
    }
    const int count = xcb_query_font_char_infos_length(info_.get());
    if (count == 0) return &f.max_bounds;  // every glyph has the same metrics
    const std::size_t index = std::size_t{byte1 - f.min_byte1} * std::size_t{f.max_char_or_byte2 - f.min_char_or_byte2 + 1u} +
                              (byte2 - f.min_char_or_byte2);
    if (index >= static_cast<std::size_t>(count)) return nullptr;
    const xcb_charinfo_t* info = xcb_query_font_char_infos(info_.get()) + index;
    const bool none = info->left_side_bearing == 0 && info->right_side_bearing == 0 && info->character_width == 0 &&
                      info->ascent == 0 && info->descent == 0;
    return none ? nullptr : info;
  }

  // A bitmap in the server's bitmap format: rows padded to the scanline pad, each scanline unit in
  // the image byte order and its bits in the bitmap bit order.
  void ReadBitmap(const xcb_get_image_reply_t& image, int width, int height, layer::text::Glyph& g) const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const std::size_t pad = setup->bitmap_format_scanline_pad, unit = setup->bitmap_format_scanline_unit;
    if (pad == 0 || unit == 0 || unit % 8 != 0) return;
    const std::size_t stride = (static_cast<std::size_t>(width) + pad - 1) / pad * pad / 8;
    const std::uint8_t* data = xcb_get_image_data(&image);
    const std::size_t length = static_cast<std::size_t>(xcb_get_image_data_length(&image));
    if (length < stride * static_cast<std::size_t>(height)) return;
    const bool msbBytes = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const bool msbBits = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const std::size_t unitBytes = unit / 8;
    g.width = width;
    g.height = height;
    g.coverage.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::size_t inUnit = static_cast<std::size_t>(x) % unit;
        const std::size_t bit = msbBits ? unit - 1 - inUnit : inUnit;  // counted from the unit's least significant
        const std::size_t byteInUnit = msbBytes ? unitBytes - 1 - bit / 8 : bit / 8;
        const std::uint8_t byte = data[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) / unit * unitBytes + byteInUnit];
        if ((byte >> (bit % 8)) & 1) g.coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = 255;
      }
    }
  }

  const X11Display& display_;
  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_font_t font_;
  XcbPtr<xcb_query_font_reply_t> info_;
};

}  // namespace

std::unique_ptr<layer::text::GlyphSource> X11Display::ServerFont(int) {
  if (!connection_) return nullptr;
  const xcb_font_t font = xcb_generate_id(connection_);
  const xcb_void_cookie_t opened = xcb_open_font_checked(connection_, font, sizeof kCoreFont - 1, kCoreFont);
  XcbPtr<xcb_query_font_reply_t> info(xcb_query_font_reply(connection_, xcb_query_font(connection_, font), nullptr));
  XcbPtr<xcb_generic_error_t> failed(xcb_request_check(connection_, opened));
  CheckConnection();
  if (failed || !info) {
    if (!failed) xcb_close_font(connection_, font);
    return nullptr;
  }
  return std::make_unique<CoreFont>(*this, root_, font, std::move(info));
}

}  // namespace x11
