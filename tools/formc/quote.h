// SPDX-License-Identifier: MIT
// How formc shows text from its input, in its messages and in the strings `formc decode` prints:
// nothing from a file reaches a terminal or a reader as it is when it could drive the terminal,
// break the line or make the text read other than it is. The rule is the program's own, shared
// with the window layer (platform/escape.h); formc adds only its ways of quoting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/escape.h"
#include "utf.h"

namespace formc {

// The characters that are always escaped, and a piece of the input escaped by the rule (\t, \n,
// \\, \xNN, \uNNNN) so that it reads back exactly.
using platform::escape::IsHiddenControl;
using platform::escape::Quoted;

// The text with each character spelled as `spell` says: it is given the character, or nothing for
// a byte that starts no UTF-8 character, with that byte, and returns the spelling, or an empty
// string to keep the bytes as they are.
template <class Spell>
std::string Respelled(std::string_view text, Spell spell) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const std::optional<char32_t> c = NextCodePoint(text, pos);
    if (!c) ++pos;
    const std::string spelling = spell(c, static_cast<unsigned char>(text[start]));
    if (spelling.empty()) {
      out.append(text.substr(start, pos - start));
    } else {
      out += spelling;
    }
  }
  return out;
}

// A piece of the input in a message: Quoted, in single quotes, and cut after 40 bytes (at a
// character's end) so that a runaway line stays readable.
std::string Quote(std::string_view bytes);

}  // namespace formc
