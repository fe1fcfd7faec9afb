// SPDX-License-Identifier: MIT
// What both Linux displays take from the layer instead of keeping a copy each: a value quoted in a
// one-line message, and rounding without the maths library.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/layer/layer.h"
#include "platform/layer/scale.h"
#include "platform/layer/text.h"

namespace {

TEST(QuotedValue, StaysOnOneLineAndReadsBackExactly) {
  const std::pair<std::string, std::string> cases[] = {
      {":0", ":0"},
      {"wayland-1", "wayland-1"},
      {"evil\x1b[31mRED\nsecond line", "evil\\x1b[31mRED\\nsecond line"},
      {"cr\rtab\tdel\x7f", "cr\\x0dtab\\tdel\\x7f"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},  // a real backslash is not taken for an escape
      {"Größe ΣΟΦΙΑ", "Größe ΣΟΦΙΑ"},
      {"bad \xff byte, cut \xe2\x82", "bad \\xff byte, cut \\xe2\\x82"},
      {"C1 \xc2\x9b, line \xe2\x80\xa8 separator, reversed \xe2\x80\xae", "C1 \\u009b, line \\u2028 separator, reversed \\u202e"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(layer::text::Quoted(value), shown) << value;
}

TEST(Rounding, FloorCeilRoundAndScaleByOneRuleEach) {
  struct Real {
    double value;
    int floor, ceil, round;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Real reals[] = {
      {0.0, 0, 0, 0},       {2.5, 2, 3, 3},         {-2.5, -3, -2, -2},       {1.0, 1, 1, 1},
      {-1.0, -1, -1, -1},   {0.49, 0, 1, 0},        {-0.49, -1, 0, 0},        {1e12, 1000000000, 1000000000, 1000000000},
      {-1e12, -1000000000, -1000000000, -1000000000}, {nan, 0, 0, 0},
  };
  for (const auto& r : reals) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(layer::Floor(r.value), r.floor);
    EXPECT_EQ(layer::Ceil(r.value), r.ceil);
    EXPECT_EQ(layer::Round(r.value), r.round);
  }

  struct Scaled {
    int value;
    unsigned dpi;
    int expected;
  };
  // Halves away from zero, as Win32's MulDiv: the same size either side of the origin.
  const Scaled scaled[] = {{5, 96, 5}, {5, 144, 8}, {-5, 144, -8}, {1, 48, 1}, {-1, 48, -1}, {30, 120, 38}, {0, 960, 0}};
  for (const auto& s : scaled) EXPECT_EQ(layer::ScaledForDpi(s.value, s.dpi), s.expected) << s.value << " at " << s.dpi;
}

TEST(MulDivTest, RoundsHalfAwayFromZeroAndAnswersMinusOneAsWin32Does) {
  struct Case {
    int number, numerator, denominator, expected;
  };
  const Case cases[] = {
      {7, 1, 2, 4},     {-7, 1, 2, -4},   {7, 1, -2, -4},  {-7, -1, -2, -4},   {5, 1, 3, 2},
      {4, 1, 3, 1},     {-4, 1, 3, -1},   {635, 144, 96, 953}, {299, 144, 96, 449}, {0, 5, 7, 0},
      {1, 1, 0, -1},                                                 // no denominator
      {INT32_MAX, 2, 1, -1},  {INT32_MIN, 2, 1, -1},                // no room in an int
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},                 // the product needs 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected) << c.number << " * " << c.numerator << " / " << c.denominator;
  }
}

}  // namespace
