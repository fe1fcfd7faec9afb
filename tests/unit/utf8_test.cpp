// SPDX-License-Identifier: MIT
// UTF-8 read by the program's one rule: U+FFFD for each maximal subpart of an ill-formed sequence.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/utf8.h"

namespace {

std::string Hex(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    char unit[12];
    std::snprintf(unit, sizeof unit, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

TEST(Utf8, EachMaximalSubpartOfABadSequenceIsOneReplacement) {
  const std::pair<std::string, std::string> cases[] = {
      {"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "0041 00E9 20AC 1F600"},  // one to four bytes
      {"\xC0\x41\x42", "FFFD 0041 0042"},                // a byte that starts no sequence
      {"\xE2\x82\x41", "FFFD 0041"},                     // a sequence cut short is one bad character
      {"\xF0\x9F\x98\x41", "FFFD 0041"},
      {"\xE2\x82", "FFFD"},                              // cut short by the end
      {"\x80\x80", "FFFD FFFD"},                         // continuation bytes with no lead
      {"\xFF\xFE", "FFFD FFFD"},
      {"\xC0\xAF", "FFFD FFFD"},                         // overlong: C0 starts nothing
      {"\xE0\x80\xAF", "FFFD FFFD FFFD"},                // overlong: 80 cannot follow E0
      {"\xED\xA0\x80", "FFFD FFFD FFFD"},                // a surrogate: A0 cannot follow ED
      {"\xF4\x90\x80\x80", "FFFD FFFD FFFD FFFD"},       // past U+10FFFF: 90 cannot follow F4
      {"\xF8\x88\x80\x80\x80", "FFFD FFFD FFFD FFFD FFFD"},  // no five-byte forms
      {"\xEF\xBF\xBD", "FFFD"},                          // U+FFFD itself is a character
      {"\xF4\x8F\xBF\xBF", "10FFFF"},                    // the last one
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(Hex(platform::utf8::Decode(bytes)), expected) << Hex({bytes.begin(), bytes.end()});
}

}  // namespace
