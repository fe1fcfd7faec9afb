// SPDX-License-Identifier: MIT
// Reading a stream back with the program's own reader: every value kind survives a write and a
// read, what the program reads formc reads, and damaged streams are refused with the offset of the
// fault. (Truncations are the program's reader's tests, tests/unit/form_reading_test.cpp.)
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
    "Left = -11\n"
    "Top = -129\n"
    "ClientHeight = -2147483648\n"
    "ClientWidth = 2147483647\n"
    "Caption = \"Tahoma\"\n"
    "Font.Name = \"\\u{1F600}\xc3\xa9\"\n"
    "Color = clBtnFace\n"
    "OldCreateOrder = true\n"
    "PopupMode = false\n"
    "TextHeight = []\n"
    "Font.Style = [fsBold, fsItalic]\n";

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

TEST(FormcStreamReader, DamagedStreamsNameTheOffset) {
  const std::string head = "TPF0\x01T\x01" "F\x01P"s;  // a value type goes at offset 10
  const struct {
    const char* label;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"signature", "TPF1\x01T\x01" "F\0\0"s, "offset 0: the stream does not start with the form signature TPF0"},
      {"value type", head + "\x05\x00\x00"s, "offset 10 (F.P): value type 5 is not supported"},
      {"child object", "TPF0\x01T\x01" "F\0\x01"s, "offset 10 (F): the stream ends early"},
      {"a child, read but not shown", "TPF0\x01T\x01" "F\0\x07TButton\x07" "Button1\0\0\0"s,
       "the form holds child objects (the first: Button1), which the text form cannot show"},
      {"nil, read but not shown", head + "\x0d\0\0"s, "property P is nil, which the text form cannot show"},
      {"negative length", head + "\x0c\xff\xff\xff\xff\0\0"s, "offset 15 (F.P): the stream ends inside the value"},
      {"huge wide count", head + "\x12\xff\xff\xff\x7f\0\0"s, "offset 15 (F.P): the stream ends inside the value"},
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

// The bytes the program reads, formc reads the same: a 64-bit integer, which the writer also
// uses past 32 bits; a lone UTF-16 surrogate, which no UTF-8 can hold, refused by both (the
// program's side: FormStream.WideIntegersAndLoneSurrogatesAsFormcTakesThem); bytes after the
// form, which neither reads.
TEST(FormcStreamReader, TakesTheBytesAsTheProgramDoes) {
  const std::string head = "TPF0\x01T\x01" "F\x01P"s;
  const auto wide = formc::ReadFormStream(AsBytes(head + "\x13\x00\xf2\x05\x2a\x01\x00\x00\x00\0\0"s));
  ASSERT_EQ(wide.properties.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(wide.properties[0].value), 5000000000);
  const auto small = formc::ReadFormStream(AsBytes(head + "\x13\x05\0\0\0\0\0\0\0\0\0"s));
  EXPECT_EQ(std::get<std::int64_t>(small.properties[0].value), 5);
  EXPECT_EQ(formc::WriteFormStream(wide), AsBytes(head + "\x13\x00\xf2\x05\x2a\x01\x00\x00\x00\0\0"s));
  EXPECT_EQ(formc::ReadFormStream(AsBytes("TPF0\x01T\x01" "F\0\0 trailing"s)).name, "F");

  const std::pair<std::string, std::string> lone[] = {
      {"\x12\x02\0\0\0\x00\xd8\x41\x00\0\0"s, "offset 10 (F.P): an unpaired UTF-16 surrogate at unit 0"},
      {"\x12\x02\0\0\0\x41\x00\x00\xdc\0\0"s, "offset 10 (F.P): an unpaired UTF-16 surrogate at unit 1"},
  };
  for (const auto& [value, message] : lone) {
    try {
      formc::ReadFormStream(AsBytes(head + value));
      ADD_FAILURE() << "accepted: " << message;
    } catch (const formc::FormStreamError& e) {
      EXPECT_EQ(std::string(e.what()), message);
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
