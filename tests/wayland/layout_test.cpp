// SPDX-License-Identifier: MIT
// How a form's pixels are shown at a surface's scale: the size the compositor lays out and the
// buffer that carries them, with a viewport (any scale) and without one (whole scales only).
#include <gtest/gtest.h>

#include "platform/wayland/wayland_display.h"

namespace {

struct Case {
  int width;
  int height;
  double scale;
  bool viewport;
  wayland::Layout expected;
};

TEST(WaylandLayout, FormPixelsAtEachScale) {
  const Case cases[] = {
      // The form's 635x299 client area as the framework scales it for each DPI.
      {635, 299, 1.0, true, {635, 299, 635, 299, 1}},
      {953, 449, 1.5, true, {953, 449, 635, 299, 1}},
      {1270, 598, 2.0, true, {1270, 598, 635, 299, 1}},
      {794, 374, 1.25, true, {794, 374, 635, 299, 1}},
      {1270, 598, 2.0, false, {1270, 598, 635, 299, 2}},
      // Without a viewport a fractional scale is shown at its whole part...
      {953, 449, 1.5, false, {953, 449, 953, 449, 1}},
      // ...and an odd size at scale 2 is padded to whole logical pixels.
      {953, 449, 2.0, false, {954, 450, 477, 225, 2}},
      // A window of no size still has a one-pixel buffer: a surface cannot show an empty one.
      {0, 0, 1.0, true, {1, 1, 1, 1, 1}},
      {0, 0, 2.0, false, {2, 2, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale << (c.viewport ? " with" : " without")
                                    << " a viewport");
    const wayland::Layout layout = wayland::LayoutFor(c.width, c.height, c.scale, c.viewport);
    EXPECT_EQ(layout.bufferWidth, c.expected.bufferWidth);
    EXPECT_EQ(layout.bufferHeight, c.expected.bufferHeight);
    EXPECT_EQ(layout.width, c.expected.width);
    EXPECT_EQ(layout.height, c.expected.height);
    EXPECT_EQ(layout.bufferScale, c.expected.bufferScale);
  }
}

TEST(WaylandLayout, RoundingHelpersMatchTheMathsLibrary) {
  for (double v : {-2.5, -1.5, -0.5, -0.0, 0.0, 0.49, 0.5, 1.5, 2.5, 952.5, 299.3333}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(wayland::Floor(v), static_cast<int>(__builtin_floor(v)));
    EXPECT_EQ(wayland::Ceil(v), static_cast<int>(__builtin_ceil(v)));
  }
}

}  // namespace

namespace {

// libwayland-client ends the whole connection on a request over 4,096 bytes: set_title's header
// (8), length (4), the title, its NUL and padding fill at most that.
TEST(WaylandTitle, CutAtACharactersEndToWhatOneRequestCarries) {
  const std::size_t limit = wayland::MaxStringBytes(0);
  EXPECT_EQ(limit, 4083u);
  EXPECT_EQ(wayland::MaxStringBytes(4), 4079u) << "xdg_activation_v1.activate: the token and a surface";
  const std::string e = "\xC3\xA9";  // é, two bytes
  const struct {
    std::string title;
    std::size_t sent;
  } cases[] = {
      {"Form1", 5},
      {std::string(limit, 'a'), limit},
      {std::string(limit + 1, 'a'), limit},
      {std::string(131000, 'a'), limit},
      {std::string(limit - 1, 'a') + e, limit - 1},  // é would end a byte past the limit
      {std::string(limit - 2, 'a') + e + "b", limit},
      {std::string(limit - 1, 'a') + "\xFF\xFF", limit},  // malformed bytes stand for themselves
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.size());
    const std::string sent = wayland::SentTitle(c.title);
    EXPECT_EQ(sent.size(), c.sent);
    EXPECT_EQ(sent, c.title.substr(0, c.sent));
  }
}

}  // namespace
