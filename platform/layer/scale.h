// SPDX-License-Identifier: MIT
// Rounding and scaling for the layer and its displays, without the maths library, which the
// program does not load.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/window_services.h"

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

// A length given at 96 DPI, at dpi (within the layer's DPI range, so that it fits).
inline int ScaledForDpi(int length96, unsigned dpi) { return MulDiv(length96, static_cast<int>(dpi), 96); }

}  // namespace layer
