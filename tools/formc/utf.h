// SPDX-License-Identifier: MIT
// UTF-8 checking and the UTF-8 / UTF-16 conversions that wide strings in the stream need.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace formc {

bool IsAscii(std::string_view text);

// Offset of the first byte that does not start a well-formed UTF-8 sequence (overlong forms,
// surrogates and values above U+10FFFF count as ill-formed), or nothing when all of it is valid.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view text);

void AppendUtf8(std::string& out, char32_t code_point);

// Both throw std::invalid_argument on ill-formed input.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace formc
