// SPDX-License-Identifier: MIT
#include "quote.h"

#include <cstdio>

#include "utf.h"

namespace formc {

bool IsHiddenControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 ||
         // The characters Unicode marks Bidi_Control: the Arabic letter mark, the left-to-right and
         // right-to-left marks, the embeddings and overrides, and the isolates.
         c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string Escaped(std::string_view bytes) {
  return Respelled(bytes, [](std::optional<char32_t> c, unsigned char byte) -> std::string {
    char escape[16] = "";
    if (!c) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
      return escape;
    }
    switch (*c) {
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\\': return "\\\\";
    }
    if (*c < 0x20 || *c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(*c));
    } else if (IsHiddenControl(*c)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(*c));
    }
    return escape;
  });
}

std::string Quote(std::string_view bytes) {
  constexpr std::size_t kMax = 40;
  std::size_t cut = 0;
  while (cut < bytes.size() && cut < kMax) {
    if (!NextCodePoint(bytes, cut)) ++cut;
  }
  // Appended piece by piece: GCC 12 at -O3 takes "'" + std::string(...) for an overlapping copy
  // (-Wrestrict), a false positive that a user's build would print.
  std::string quoted;
  quoted += '\'';
  quoted += Escaped(bytes.substr(0, cut));
  quoted += cut < bytes.size() ? "...'" : "'";
  return quoted;
}

}  // namespace formc
