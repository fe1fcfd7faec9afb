// SPDX-License-Identifier: MIT
// UTF-8 by one rule for the whole program. A well-formed sequence is its character; every maximal
// subpart of an ill-formed one (a byte that starts no sequence, or as much of a sequence as is
// well-formed before it stops short) is one bad character, read as U+FFFD: the Unicode Standard's
// practice for U+FFFD substitution, which Windows' MultiByteToWideChar(CP_UTF8) follows without
// MB_ERR_INVALID_CHARS. Overlong forms, surrogates and values past U+10FFFF are ill-formed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The character that starts at text[at] (at < text.size()): its code point and its length in bytes;
// for a bad one, U+FFFD, the length of the maximal subpart, and valid false.
struct Char {
  char32_t codePoint;
  std::size_t length;
  bool valid;
};

inline Char DecodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t cp = 0;
  // The second byte's range: narrower after the leads whose full range would allow overlong
  // forms (E0, F0), surrogates (ED) or values past U+10FFFF (F4).
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size() || byte(at + k) < low || byte(at + k) > high) return {kReplacement, k, false};
    cp = (cp << 6) | (byte(at + k) & 0x3Fu);
    low = 0x80, high = 0xBF;
  }
  return {cp, length, true};
}

// Every character of the text, U+FFFD for each bad one.
inline std::u32string Decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Char c = DecodeAt(text, i);
    out += c.codePoint;
    i += c.length;
  }
  return out;
}

}  // namespace platform::utf8
