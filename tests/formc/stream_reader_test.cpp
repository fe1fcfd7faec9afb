// SPDX-License-Identifier: MIT
// Reading a stream back: every value kind survives a write and a read, and damaged streams are
// refused with the offset of the fault.
#include <gtest/gtest.h>

#include <string>

#include "stream_reader.h"
#include "stream_writer.h"
#include "test_support.h"
#include "text_parser.h"

namespace {

using namespace std::string_literals;
using formc_test::AsBytes;

const char* const kEveryKind =
    "form Form1: TForm1\n"
    "Small = -11\n"
    "Medium = -129\n"
    "Large = -2147483648\n"
    "Largest = 2147483647\n"
    "Short = \"Tahoma\"\n"
    "Wide = \"\\u{1F600}\xc3\xa9\"\n"
    "Id = clBtnFace\n"
    "Yes = true\n"
    "No = false\n"
    "None = []\n"
    "Some = [fsBold, fsItalic]\n";

TEST(FormcStreamReader, EveryValueKindReadsBackAsWritten) {
  const formc::FormObject written = formc::ParseFormText(kEveryKind);
  const formc::FormObject read = formc::ReadFormStream(formc::WriteFormStream(written));
  EXPECT_EQ(read.class_name, "TForm1");
  EXPECT_EQ(read.name, "Form1");
  ASSERT_EQ(read.properties.size(), written.properties.size());
  for (std::size_t i = 0; i < read.properties.size(); ++i) {
    EXPECT_EQ(read.properties[i].name, written.properties[i].name);
    EXPECT_EQ(read.properties[i].value, written.properties[i].value) << read.properties[i].name;
  }
}

TEST(FormcStreamReader, LongStringReadsBack) {
  const std::string text(70000, 'x');
  const auto read = formc::ReadFormStream(formc::WriteFormStream(
      formc::FormObject{"T", "F", {formc::Property{"P", text, 0}}}));
  ASSERT_EQ(read.properties.size(), 1u);
  EXPECT_EQ(std::get<std::string>(read.properties[0].value), text);
}

// Every cut-off stream must be refused, never read past its end.
TEST(FormcStreamReader, EveryTruncationIsRefused) {
  const auto full = formc::WriteFormStream(formc::ParseFormText(kEveryKind));
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_THROW(formc::ReadFormStream(std::span(full).first(n)), formc::FormStreamError) << "length " << n;
  }
}

TEST(FormcStreamReader, DamagedStreamsNameTheOffset) {
  const std::string head = "TPF0\x01T\x01" "F\x01P"s;  // a value type goes at offset 10
  const struct {
    const char* label;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"signature", "TPF1\x01T\x01" "F\0\0"s, "offset 0: missing signature \"TPF0\""},
      {"value type", head + "\x05\x00\x00"s, "offset 10: unsupported value type 5"},
      {"child object", "TPF0\x01T\x01" "F\0\x01"s, "offset 9: child objects are not supported"},
      {"trailing data", "TPF0\x01T\x01" "F\0\0\0"s, "offset 10: unexpected data after the form"},
      {"negative length", head + "\x0c\xff\xff\xff\xff\0\0"s, "offset 11: negative length of a long string"},
      {"lone surrogate", head + "\x12\x01\x00\x00\x00\x00\xd8\0\0"s, "offset 10: wide string: unpaired UTF-16 surrogate at unit 0"},
      {"huge wide count", head + "\x12\xff\xff\xff\x7f\0\0"s, "offset 15: stream ends inside a wide string"},
  };
  for (const auto& c : cases) {
    try {
      formc::ReadFormStream(AsBytes(c.bytes));
      ADD_FAILURE() << "accepted: " << c.label;
    } catch (const formc::FormStreamError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.label;
    }
  }
}

// Byte strings written by other tools are in the Western code page.
TEST(FormcStreamReader, ByteStringsAreCodePage1252) {
  const auto read = formc::ReadFormStream(AsBytes("TPF0\x01T\x01" "F\x01P\x06\x03\x80\xe9\x9f\0\0"s));
  ASSERT_EQ(read.properties.size(), 1u);
  EXPECT_EQ(std::get<std::string>(read.properties[0].value), "\xe2\x82\xac\xc3\xa9\xc5\xb8");  // € é Ÿ
}

}  // namespace
