// SPDX-License-Identifier: MIT
// How formc shows text from its input, in its messages and in the strings `formc decode` prints:
// nothing from a file reaches a terminal or a reader as it is when it could drive the terminal,
// break the line or make the text read other than it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utf.h"

namespace formc {

// The characters that are always escaped: C0 controls, DEL and C1 controls, which drive a terminal;
// the line and paragraph separators, which break a line; and the bidirectional controls, which
// reorder the text around them.
bool IsHiddenControl(char32_t c);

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

// Bytes as they stand in a one-line message, by the rule the window layer quotes values with
// (layer::text::Quoted, which formc cannot link): \t, \n and \\; \xNN for a C0 control, DEL or a
// byte that starts no UTF-8 character; \uNNNN for the other characters above; the rest as they
// are. The escaped text reads back exactly. Of the bidirectional controls, the layer's rule leaves
// out the three marks (U+061C, U+200E, U+200F), which this escapes too.
std::string Escaped(std::string_view bytes);

// A piece of the input in a message: escaped, in single quotes, and cut after 40 bytes (at a
// character's end) so that a runaway line stays readable.
std::string Quote(std::string_view bytes);

}  // namespace formc
