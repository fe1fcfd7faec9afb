// SPDX-License-Identifier: MIT
// UTF-8 checking and the UTF-8 to UTF-16 conversion that wide strings in the stream need.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "formstream/form_stream.h"

namespace formc {

bool IsAscii(std::string_view text);

// The character that starts at text[pos], advancing pos past it; nothing, with pos unchanged, when
// the byte there starts no well-formed sequence.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& pos);

// Offset of the first byte that does not start a well-formed UTF-8 sequence (overlong forms,
// surrogates and values above U+10FFFF count as ill-formed), or nothing when all of it is valid.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view text);

// The one UTF-8 encoder, the form stream reader's.
using formstream::AppendUtf8;

// Throws std::invalid_argument on ill-formed input.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace formc
