// SPDX-License-Identifier: MIT
// Rounding and scaling for the layer and its displays, without the maths library, which the
// program does not load.
#pragma once

#include <algorithm>
#include <cstdint>

namespace layer {

// Beyond this no size, position or DPI means anything; values another client made absurd, and
// NaN, saturate (NaN to 0) instead of overflowing the conversion.
inline constexpr double kMaxRounded = 1e9;

inline int Floor(double value) {
  if (!(value > -kMaxRounded)) return value != value ? 0 : -static_cast<int>(kMaxRounded);
  if (value > kMaxRounded) return static_cast<int>(kMaxRounded);
  const int truncated = static_cast<int>(value);
  return truncated - (value < truncated ? 1 : 0);
}
inline int Ceil(double value) { return -Floor(-value); }
// To the nearest whole number, halves up.
inline int Round(double value) { return Floor(value + 0.5); }

// value * numerator / denominator (denominator > 0), rounded half away from zero: Win32's MulDiv.
inline std::int64_t MulDivRounded(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
  const std::int64_t p = value * numerator;
  return p >= 0 ? (2 * p + denominator) / (2 * denominator) : -((-2 * p + denominator) / (2 * denominator));
}

// A length given at 96 DPI, at dpi.
inline int ScaledForDpi(int length96, unsigned dpi) {
  return static_cast<int>(std::clamp<std::int64_t>(MulDivRounded(length96, dpi, 96), INT32_MIN, INT32_MAX));
}

}  // namespace layer
