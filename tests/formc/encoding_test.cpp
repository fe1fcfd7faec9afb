// SPDX-License-Identifier: MIT
// How each kind of value in the text form is encoded in the stream.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using namespace std::string_literals;
using formc_test::AsBytes;
using formc_test::CompileText;

// The bytes of one property's value: compiles `Caption = <value>` and cuts off what surrounds it.
// (formc checks the name, not what the program makes of the value.)
std::string ValueBytes(const std::string& value) {
  const std::string head = "TPF0\x01T\x01" "F\x07" "Caption"s;
  const std::string tail = "\0\0"s;
  const std::string stream = CompileText("form F: T\nCaption = " + value + "\n");
  EXPECT_EQ(stream.substr(0, head.size()), head);
  EXPECT_GE(stream.size(), head.size() + tail.size());
  EXPECT_EQ(stream.substr(stream.size() - tail.size()), tail);
  return stream.substr(head.size(), stream.size() - head.size() - tail.size());
}

struct Case {
  std::string text;
  std::string bytes;
};

void ExpectValues(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string shown = c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text;
    EXPECT_EQ(AsBytes(ValueBytes(c.text)), AsBytes(c.bytes)) << "value " << shown;
  }
}

TEST(FormcEncoding, IntegersTakeTheSmallestWidth) {
  ExpectValues({
      {"0", "\x02\x00"s},
      {"-0", "\x02\x00"s},
      {"127", "\x02\x7f"s},
      {"128", "\x03\x80\x00"s},
      {"-128", "\x02\x80"s},
      {"-129", "\x03\x7f\xff"s},
      {"32767", "\x03\xff\x7f"s},
      {"32768", "\x04\x00\x80\x00\x00"s},
      {"-32768", "\x03\x00\x80"s},
      {"-32769", "\x04\xff\x7f\xff\xff"s},
      {"2147483647", "\x04\xff\xff\xff\x7f"s},
      {"-2147483648", "\x04\x00\x00\x00\x80"s},
      {"007", "\x02\x07"s},
  });
}

TEST(FormcEncoding, AsciiStringsAreShortUpTo255BytesThenLong) {
  const std::string a255(255, 'a');
  const std::string a256(256, 'a');
  ExpectValues({
      {"\"\"", "\x06\x00"s},
      {"\"Form1\"", "\x06\x05" "Form1"s},
      {"\"" + a255 + "\"", "\x06\xff"s + a255},
      {"\"" + a256 + "\"", "\x0c\x00\x01\x00\x00"s + a256},
      {"\"a # b = c\"", "\x06\x09" "a # b = c"s},
  });
}

TEST(FormcEncoding, EscapesGiveTheirCharacters) {
  ExpectValues({
      {R"("q\"b\\s\n\r\t")", "\x06\x08q\"b\\s\n\r\t"s},
      {R"("\u{41}\u{0}")", "\x06\x02" "A\0"s},  // ASCII from an escape is still a byte string
  });
}

TEST(FormcEncoding, NonAsciiStringsAreUtf16) {
  std::string many_e_acute;
  std::string many_units;
  for (int i = 0; i < 300; ++i) {
    many_e_acute += "\xc3\xa9";
    many_units += "\xe9\x00"s;
  }
  ExpectValues({
      {"\"\xc3\xa9\"", "\x12\x01\x00\x00\x00\xe9\x00"s},                   // é, one unit
      {"\"a\xe2\x82\xac\"", "\x12\x02\x00\x00\x00" "a\x00\xac\x20"s},      // a€
      {"\"\xf0\x9f\x98\x80\"", "\x12\x02\x00\x00\x00\x3d\xd8\x00\xde"s},  // U+1F600, a surrogate pair
      {R"("\u{1F600}")", "\x12\x02\x00\x00\x00\x3d\xd8\x00\xde"s},
      {R"("\u{e9}")", "\x12\x01\x00\x00\x00\xe9\x00"s},
      {"\"" + many_e_acute + "\"", "\x12\x2c\x01\x00\x00"s + many_units},  // count 300 in units
  });
}

TEST(FormcEncoding, IdentifiersBooleansAndSets) {
  ExpectValues({
      {"clBtnFace", "\x07\x09" "clBtnFace"s},
      {"Form1.Button1", "\x07\x0d" "Form1.Button1"s},
      {"`true`", "\x07\x04" "true"s},
      {"`False`", "\x07\x05" "False"s},
      {"`clBtnFace`", "\x07\x09" "clBtnFace"s},
      {"true", "\x09"s},
      {"false", "\x08"s},
      {"[]", "\x0b\x00"s},
      {"[ ]", "\x0b\x00"s},
      {"[fsBold]", "\x0b\x06" "fsBold\x00"s},
      {"[fsItalic,fsBold]", "\x0b\x08" "fsItalic\x06" "fsBold\x00"s},
      {"[ fsBold , fsItalic ]", "\x0b\x06" "fsBold\x08" "fsItalic\x00"s},
  });
}

// Class names stop at 239 bytes: a length byte of 0xF0 or more opens an object with filer flags.
TEST(FormcEncoding, ComponentNamesUpTo255BytesAndClassNamesUpTo239AreKept) {
  const std::string name(255, 'N');
  const std::string cls(239, 'C');
  EXPECT_EQ(AsBytes(CompileText("form " + name + ": " + cls + "\nLeft = 1\n")),
            AsBytes("TPF0\xef"s + cls + "\xff" + name + "\x04" "Left\x02\x01\x00\x00"s));
}

// Layout that does not change the stream: blank lines, comments, indentation, tabs, CRLF, a BOM.
TEST(FormcEncoding, LayoutAndCommentsDoNotChangeTheStream) {
  const std::string plain = "form Form1: TForm1\nLeft = 1\nFont.Style = [fsBold]\nCaption = \"x # y\"\n";
  const std::string dressed =
      "\xef\xbb\xbf# leading comment\r\n"
      "\r\n"
      "  form   Form1 :TForm1   # header comment\r\n"
      "\t# indented comment\r\n"
      "\tLeft=1\r\n"
      "  Font.Style =[fsBold]# trailing comment\r\n"
      "  Caption   =   \"x # y\"   \r\n"
      "\r\n";
  EXPECT_EQ(AsBytes(CompileText(dressed)), AsBytes(CompileText(plain)));
}

TEST(FormcEncoding, PropertiesKeepFileOrder) {
  EXPECT_EQ(AsBytes(CompileText("form F: T\nTop = 1\nLeft = 2\n")),
            AsBytes("TPF0\x01T\x01" "F\x03" "Top\x02\x01\x04" "Left\x02\x02\x00\x00"s));
}

}  // namespace
