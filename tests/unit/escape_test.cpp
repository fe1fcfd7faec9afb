// SPDX-License-Identifier: MIT
// Outside text in a one-line message by the one rule the layer and formc share: as a message's own
// prose and as a quoted value, which reads back exactly.
#include <gtest/gtest.h>

#include <string>

#include "platform/escape.h"

namespace {

using namespace std::string_literals;
using platform::escape::AppendEscaped;
using platform::escape::Escaping;

std::string Escaped(const std::string& text, Escaping how) {
  std::string out;
  EXPECT_TRUE(AppendEscaped(out, text, how));
  return out;
}

TEST(Escape, ControlsBreaksReorderingAndBadBytesAreSpelledOutInBothWays) {
  const struct {
    std::string text, prose, quoted;
  } cases[] = {
      {"plain Größe ΣΟΦΙΑ 😀", "plain Größe ΣΟΦΙΑ 😀", "plain Größe ΣΟΦΙΑ 😀"},
      // C0 controls, DEL and C1 controls drive a terminal; a tab is named.
      {"nul \0 esc \x1b[31m del \x7f tab \t"s, "nul \\x00 esc \\x1b[31m del \\x7f tab \\t",
       "nul \\x00 esc \\x1b[31m del \\x7f tab \\t"},
      {"C1 \xc2\x80 \xc2\x9b \xc2\x9f, NBSP \xc2\xa0", "C1 \\u0080 \\u009b \\u009f, NBSP \xc2\xa0",
       "C1 \\u0080 \\u009b \\u009f, NBSP \xc2\xa0"},
      // Line breaks: prose joins a run of them into one space; a quoted value keeps each.
      {"one\ntwo\r\n\nthree\rfour", "one two three four", "one\\ntwo\\x0d\\n\\nthree\\x0dfour"},
      {"back\\slash\\n", "back\\slash\\n", "back\\\\slash\\\\n"},
      {"line \xe2\x80\xa8 paragraph \xe2\x80\xa9", "line \\u2028 paragraph \\u2029", "line \\u2028 paragraph \\u2029"},
      // Every Bidi_Control character: the marks, the embeddings and overrides, the isolates; their
      // neighbours stay as they are.
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", "\\u061c\\u200e\\u200f", "\\u061c\\u200e\\u200f"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "\\u202a\\u202b\\u202c\\u202d\\u202e",
       "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xd8\x9b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xd8\x9b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xd8\x9b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Malformed UTF-8, byte by byte: a lone byte, a sequence cut short, overlong, a surrogate,
      // past U+10FFFF.
      {"\xff \xe2\x82" "A \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xff \\xe2\\x82A \\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80",
       "\\xff \\xe2\\x82A \\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escaped(c.text, Escaping::kProse), c.prose) << c.text;
    EXPECT_EQ(Escaped(c.text, Escaping::kQuoted), c.quoted) << c.text;
    EXPECT_EQ(platform::escape::Quoted(c.text), c.quoted) << c.text;
  }
}

TEST(Escape, StopsAtTheLimitBetweenCharactersNeverInsideAnEscape) {
  const struct {
    std::string text;
    std::size_t limit;
    bool whole;
    std::string out;
  } cases[] = {
      {"abc", 3, true, "abc"},
      {"abcd", 3, false, "abc"},
      {"ab\x1b", 5, false, "ab"},                // never half of \x1b
      {"a\xce\xa3\xce\xa3", 4, false, "a\xce\xa3"},  // never half of a character
      {"a\xe2\x82", 6, false, "a"},              // a sequence cut short is one bad character
  };
  for (const auto& c : cases) {
    std::string out = "> ";
    EXPECT_EQ(AppendEscaped(out, c.text, Escaping::kQuoted, c.limit + 2), c.whole) << c.text;
    EXPECT_EQ(out, "> " + c.out) << c.text;
  }
}

}  // namespace
