// SPDX-License-Identifier: MIT
// `formc decode` in-process: the text it gives compiles back to the very bytes it read, and a
// stream it cannot give back that way is refused with the offset and what was there. (Truncations
// are the program's reader's tests, tests/unit/form_reading_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode.h"
#include "stream_writer.h"
#include "test_support.h"
#include "text_parser.h"

namespace {

using namespace std::string_literals;
using formc_test::AsBytes;
using formc_test::CompileText;

// Offsets in TForm1's header: the class name's length at 4, the component name's at 11, the first
// property at 17.
const std::string kHead = "TPF0\x06TForm1\x05" "Form1"s;
std::string Form(const std::string& properties) { return kHead + properties + "\0\0"s; }
std::string Prop(const std::string& name, const std::string& value) {
  return static_cast<char>(name.size()) + name + value;
}

// Decodes and compiles the text again: the same bytes, or a failure naming both.
std::string DecodeAndRecompile(const std::string& stream) {
  const std::string text = formc::DecodeFormStream(AsBytes(stream));
  EXPECT_EQ(AsBytes(CompileText(text)), AsBytes(stream)) << text;
  return text;
}

// formc checks a property's name, not what the program makes of its value: any kind goes anywhere.
TEST(FormcDecode, EveryValueKindCompilesBackToTheSameBytes) {
  const std::string text =
      "form Form1: TForm1\n"
      "  Left = -11\n"
      "  Top = -129\n"
      "  ClientHeight = -2147483648\n"
      "  ClientWidth = 2147483647\n"
      "  Caption = \"Tahoma\"\n"
      "  Font.Name = \"\xf0\x9f\x98\x80\xc3\xa9\"\n"
      "  DefaultMonitor = \"" + std::string(300, 'x') + "\"\n"
      "  Color = clBtnFace\n"
      "  OnShow = Form1.FormShow\n"
      "  OldCreateOrder = true\n"
      "  PopupMode = false\n"
      "  Font.Style = [fsBold, fsItalic]\n"
      "  TextHeight = []\n";
  EXPECT_EQ(DecodeAndRecompile(CompileText(text)), text);
}

// An identifier spelled like a boolean is backquoted, and reads back as the identifier.
TEST(FormcDecode, IdentifiersThatReadAsBooleansAreBackquoted) {
  const struct {
    std::string identifier;
    std::string shown;
  } cases[] = {
      {"true", "`true`"}, {"false", "`false`"}, {"False", "`False`"}, {"TRUE", "`TRUE`"}, {"True.x", "True.x"},
      {"truth", "truth"},
  };
  for (const auto& c : cases) {
    const std::string stream = Form(Prop("OnShow", "\x07"s + static_cast<char>(c.identifier.size()) + c.identifier));
    EXPECT_EQ(DecodeAndRecompile(stream), "form Form1: TForm1\n  OnShow = " + c.shown + "\n") << c.identifier;
  }
}

// What would drive a terminal or make the line read other than it is stands escaped in a string.
TEST(FormcDecode, ControlAndBidirectionalCharactersAreEscaped) {
  const struct {
    std::string text;  // UTF-8
    std::string shown;
  } cases[] = {
      {"a\x1b[31mb", R"("a\u{1B}[31mb")"},
      {"a\0b"s, R"("a\u{0}b")"},
      {"\x07\x7f", R"("\u{7}\u{7F}")"},
      {"\"\\\n\r\t", R"("\"\\\n\r\t")"},
      {"\xc2\x85\xc2\x9b", R"("\u{85}\u{9B}")"},                  // C1 controls: NEL, CSI
      {"abc\xe2\x80\xae" "fed", R"("abc\u{202E}fed")"},           // right-to-left override
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", R"("\u{202A}\u{202B}\u{202C}\u{202D}")"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"("\u{2066}\u{2067}\u{2068}\u{2069}")"},  // isolates
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", R"("\u{200E}\u{200F}\u{61C}")"},                      // marks
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},      // line and paragraph separators
      {"caf\xc3\xa9 \xe2\x82\xac \xd7\xa9", "\"caf\xc3\xa9 \xe2\x82\xac \xd7\xa9\""},  // letters stay as they are
  };
  for (const auto& c : cases) {
    const auto stream = formc::WriteFormStream(formc::FormObject{"TForm1", "Form1", {{"Caption", c.text, 0}}});
    EXPECT_EQ(DecodeAndRecompile(std::string(stream.begin(), stream.end())),
              "form Form1: TForm1\n  Caption = " + c.shown + "\n");
  }
}

TEST(FormcDecode, RefusesWhatWouldNotCompileBackNamingTheOffset) {
  const std::string left0 = Prop("Left", "\x02\x00"s);
  const struct {
    const char* label;
    std::string stream;
    std::string message;
  } cases[] = {
      // Structure the text form has no way to write.
      {"filer flags", "TPF0\xf0\x06TForm1\x05" "Form1\0\0"s,
       "offset 4 (Form1): filer flags 0xF0, which the text form cannot show"},
      {"child object", kHead + "\0\x07TButton\x07" "Button1\0\0\0"s,
       "offset 18 (Form1): a child object 'Button1' of class 'TButton', which the text form cannot show"},
      {"bytes after the form", Form("") + "xyz",
       "offset 19 (Form1): 3 bytes after the form, which the text form cannot show"},
      {"nil", Form(Prop("Left", "\x0d")), "offset 22 (Form1.Left): nil, which the text form cannot show"},
      // Names.
      {"class name", "TPF0\x03T-1\x05" "Form1\0\0"s, "offset 4 (Form1): invalid class name 'T-1'"},
      {"empty component name", "TPF0\x06TForm1\0\0\0"s,
       "offset 11 (TForm1): the component name is empty, which the text form cannot show"},
      {"component name with a space", "TPF0\x06TForm1\x06" "Form 1\0\0"s,
       "offset 11 (Form 1): invalid component name 'Form 1'"},
      {"property in another case", Form(Prop("caption", "\x06\x01x")),
       "offset 17 (Form1.caption): unknown property 'caption' (did you mean 'Caption'?)"},
      {"property with a space", Form(Prop("Font Name", "\x06\x01x")),
       "offset 17 (Form1.Font Name): unknown property 'Font Name'"},
      {"property with ESC", Form(Prop("\x1b[2J", "\x02\x00"s)),
       "offset 17 (Form1.\\x1b[2J): unknown property '\\x1b[2J'"},
      {"duplicate property", Form(left0 + Prop("Top", "\x02\x00"s) + left0),
       "offset 30 (Form1.Left): duplicate property 'Left' (first at offset 17)"},
      {"identifier with a space", Form(Prop("Color", "\x07\x06" "cl Red")),
       "offset 23 (Form1.Color): invalid identifier 'cl Red'"},
      {"identifier with an override", Form(Prop("Color", "\x07\x07" "cl\xe2\x80\xae" "de")),
       "offset 23 (Form1.Color): invalid identifier 'cl\\u202ede'"},
      {"set element", Form(Prop("Font.Style", "\x0b\x06" "fsBold\x03" "a b\0"s)),
       "offset 36 (Form1.Font.Style): invalid set element 'a b'"},
      {"set element given twice", Form(Prop("Font.Style", "\x0b\x06" "fsBold\x06" "fsBold\0"s)),
       "offset 28 (Form1.Font.Style): duplicate set element 'fsBold'"},
      // Values formc would write otherwise.
      {"16 bits for 8", Form(Prop("Left", "\x03\x05\x00"s)),
       "offset 22 (Form1.Left): a 16-bit integer, where formc writes an 8-bit integer"},
      {"32 bits for 16", Form(Prop("Left", "\x04\x00\x01\x00\x00"s)),
       "offset 22 (Form1.Left): a 32-bit integer, where formc writes a 16-bit integer"},
      {"64 bits for 8", Form(Prop("Left", "\x13\x05\0\0\0\0\0\0\0"s)),
       "offset 22 (Form1.Left): a 64-bit integer, where formc writes an 8-bit integer"},
      {"past 32 bits", Form(Prop("Left", "\x13\x00\xf2\x05\x2a\x01\x00\x00\x00"s)),
       "offset 22 (Form1.Left): integer out of 32-bit range: 5000000000"},
      {"code-page text", Form(Prop("Caption", "\x06\x02\xe9" "A")),
       "offset 25 (Form1.Caption): a short string, where formc writes a UTF-16 string"},
      {"long string of 2 bytes", Form(Prop("Caption", "\x0c\x02\0\0\0ab"s)),
       "offset 25 (Form1.Caption): a long string, where formc writes a short string"},
      {"UTF-8 string", Form(Prop("Caption", "\x14\x02\0\0\0ab"s)),
       "offset 25 (Form1.Caption): a UTF-8 string, where formc writes a short string"},
      {"not UTF-8", Form(Prop("Caption", "\x14\x03\0\0\0a\xff" "b"s)),
       "offset 31 (Form1.Caption): invalid UTF-8: byte 0xFF"},
      {"UTF-16 of ASCII", Form(Prop("Caption", "\x12\x01\0\0\0A\0"s)),
       "offset 25 (Form1.Caption): a UTF-16 string, where formc writes a short string"},
      // The reader's own faults, with the names it was reading escaped.
      {"reader fault", Form(Prop("Left", "\x05")), "offset 22 (Form1.Left): value type 5 is not supported"},
      // As the program refuses them (FormStream.WideIntegersAndLoneSurrogatesAsFormcTakesThem).
      {"lone high surrogate", Form(Prop("Caption", "\x12\x02\0\0\0\x00\xd8\x41\x00"s)),
       "offset 25 (Form1.Caption): an unpaired UTF-16 surrogate at unit 0"},
      {"lone low surrogate", Form(Prop("Caption", "\x12\x02\0\0\0\x41\x00\x00\xdc"s)),
       "offset 25 (Form1.Caption): an unpaired UTF-16 surrogate at unit 1"},
      {"reader fault in a hostile name", "TPF0\x06TForm1\x05\x1b]0;\x07" + Prop("Left", "\x63"),
       "offset 22 (\\x1b]0;\\x07.Left): value type 99 is not supported"},
  };
  for (const auto& c : cases) {
    try {
      const std::string text = formc::DecodeFormStream(AsBytes(c.stream));
      ADD_FAILURE() << c.label << ": decoded as\n" << text;
    } catch (const formc::FormStreamError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.label;
    }
  }
}

}  // namespace
