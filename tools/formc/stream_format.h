// SPDX-License-Identifier: MIT
// Constants of the binary form stream, shared by its writer and its reader.
#pragma once

#include <cstdint>
#include <string_view>

namespace formc::stream {

inline constexpr std::string_view kSignature = "TPF0";

// Value-type bytes that precede each property value.
enum class ValueType : std::uint8_t {
  kInt8 = 2,
  kInt16 = 3,
  kInt32 = 4,
  kString = 6,      // length byte, then up to 255 bytes
  kIdent = 7,       // short string
  kFalse = 8,
  kTrue = 9,
  kSet = 11,        // short strings, ended by an empty one
  kLongString = 12, // 32-bit little-endian length, then the bytes
  kWideString = 18, // 32-bit little-endian count of UTF-16 code units, then the units, little-endian
};

}  // namespace formc::stream
