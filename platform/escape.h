// SPDX-License-Identifier: MIT
// Outside bytes (from a file, a peer, the environment) in a one-line message, by one rule for the
// program and its tools: nothing may drive the terminal, break the line or make the text read
// other than it is. It depends on nothing but platform/utf8.h, so that formc, which links nothing
// of the window layer, follows the same rule.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace platform::escape {

// The characters escaped wherever they stand: C0 controls, DEL and C1 controls, which drive a
// terminal; the line and paragraph separators, which break a line; and every character Unicode
// marks Bidi_Control (the Arabic letter mark, the left-to-right and right-to-left marks, the
// embeddings and overrides, the isolates), around which a terminal reorders the text.
constexpr bool IsHiddenControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

enum class Escaping {
  kProse,   // a message's own text: a line break, or a run of them, becomes one space
  kQuoted,  // a value quoted inside a message (a display's name, a piece of a file): backslashes and
            // line breaks are escaped too (\\, \n), so that the value reads back exactly
};

// Appends text to out: \t for a tab; \xNN for another C0 control, for DEL and for each byte of a
// malformed sequence (platform/utf8.h's bad characters); \uNNNN for the other hidden controls;
// everything else as it is. False when it stopped, between characters, at `limit` bytes.
inline bool AppendEscaped(std::string& out, std::string_view text, Escaping how, std::size_t limit = std::string::npos) {
  char escape[16];
  auto put = [&](std::string_view unit) {
    if (out.size() + unit.size() > limit) return false;
    out += unit;
    return true;
  };
  const bool quoted = how == Escaping::kQuoted;
  bool inBreak = false;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Char c = utf8::DecodeAt(text, i);
    const char32_t cp = c.codePoint;
    if (!quoted && (cp == '\n' || cp == '\r')) {
      if (!inBreak && !put(" ")) return false;
      inBreak = true;
      ++i;
      continue;
    }
    inBreak = false;
    if (!c.valid) {
      // Each byte as it is, so that the value reads back exactly.
      std::string bytes;
      for (std::size_t k = 0; k < c.length; ++k) {
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(text[i + k])));
        bytes += escape;
      }
      if (!put(bytes)) return false;
    } else if (cp == '\t') {
      if (!put("\\t")) return false;
    } else if (quoted && cp == '\n') {
      if (!put("\\n")) return false;
    } else if (quoted && cp == '\\') {
      if (!put("\\\\")) return false;
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp));
      if (!put(escape)) return false;
    } else if (IsHiddenControl(cp)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      if (!put(escape)) return false;
    } else if (!put(text.substr(i, c.length))) {
      return false;
    }
    i += c.length;
  }
  return true;
}

// The value, whole, as it stands quoted in a one-line message; each caller puts its own quotation
// marks around it.
inline std::string Quoted(std::string_view value) {
  std::string out;
  AppendEscaped(out, value, Escaping::kQuoted);
  return out;
}

}  // namespace platform::escape
