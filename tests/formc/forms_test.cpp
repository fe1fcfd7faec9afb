// SPDX-License-Identifier: MIT
// The two real form descriptions, as built into a program, against streams written out by hand
// from their property tables: any wrong value type, width, order or length shows up here.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "decode.h"
#include "platform/layer/embedded_resources.h"
#include "stream_writer.h"
#include "test_support.h"
#include "text_parser.h"

namespace {

using namespace std::string_literals;

// Each line: a length byte and a property name, then a value-type byte and the value.
const std::string kForm1 =
    "TPF0"
    "\x06" "TForm1"
    "\x05" "Form1"
    "\x04" "Left"            "\x02" "\x00"
    "\x03" "Top"             "\x02" "\x00"
    "\x07" "Caption"         "\x06" "\x05" "Form1"
    "\x0c" "ClientHeight"    "\x03" "\x2b\x01"  // 299
    "\x0b" "ClientWidth"     "\x03" "\x7b\x02"  // 635
    "\x05" "Color"           "\x07" "\x09" "clBtnFace"
    "\x0c" "Font.Charset"    "\x07" "\x0f" "DEFAULT_CHARSET"
    "\x0a" "Font.Color"      "\x07" "\x0c" "clWindowText"
    "\x0b" "Font.Height"     "\x02" "\xf5"      // -11
    "\x09" "Font.Name"       "\x06" "\x06" "Tahoma"
    "\x0a" "Font.Style"      "\x0b" "\x00"      // empty set
    "\x0e" "OldCreateOrder"  "\x08"             // false
    "\x0d" "PixelsPerInch"   "\x02" "\x60"      // 96
    "\x0a" "TextHeight"      "\x02" "\x0d"      // 13
    "\x00"                                      // end of properties
    "\x00"s;                                    // end of child objects

const std::string kForm2 =
    "TPF0"
    "\x06" "TForm2"
    "\x05" "Form2"
    "\x04" "Left"            "\x02" "\x00"
    "\x03" "Top"             "\x02" "\x00"
    "\x07" "Caption"         "\x06" "\x05" "Form2"
    "\x0c" "ClientHeight"    "\x03" "\x2b\x01"
    "\x0b" "ClientWidth"     "\x03" "\x7b\x02"
    "\x05" "Color"           "\x07" "\x09" "clBtnFace"
    "\x0c" "Font.Charset"    "\x07" "\x0f" "DEFAULT_CHARSET"
    "\x0a" "Font.Color"      "\x07" "\x0c" "clWindowText"
    "\x0b" "Font.Height"     "\x02" "\xf5"
    "\x09" "Font.Name"       "\x06" "\x06" "Tahoma"
    "\x0a" "Font.Style"      "\x0b" "\x00"
    "\x0e" "OldCreateOrder"  "\x08"
    "\x06" "OnShow"          "\x07" "\x08" "FormShow"
    "\x0d" "PixelsPerInch"   "\x02" "\x60"
    "\x0a" "TextHeight"      "\x02" "\x0d"
    "\x00"
    "\x00"s;

std::string Embedded(std::string_view name) {
  for (const auto& r : layer::EmbeddedResources()) {
    if (name == r.name) return std::string(reinterpret_cast<const char*>(r.data), r.size);
  }
  ADD_FAILURE() << "no embedded resource " << name;
  return {};
}

struct RealForm {
  const char* resource;
  const char* source;
  const std::string* expected;
};

// Names the case in test output by its resource rather than as raw bytes.
void PrintTo(const RealForm& form, std::ostream* os) { *os << form.resource; }

class RealForms : public ::testing::TestWithParam<RealForm> {};

TEST_P(RealForms, BuiltStreamMatchesHandWrittenBytes) {
  const std::string built = Embedded(GetParam().resource);
  // Compare as bytes so a mismatch prints the offending offsets.
  EXPECT_EQ(formc_test::AsBytes(built), formc_test::AsBytes(*GetParam().expected));
}

TEST_P(RealForms, SourceCompilesInProcessToTheSameBytes) {
  const std::string text = formc_test::ReadFile(std::string(PELLISK_FORMS_DIR) + "/" + GetParam().source);
  EXPECT_EQ(formc_test::AsBytes(formc_test::CompileText(text)), formc_test::AsBytes(*GetParam().expected));
}

// decode then compile again must give back the very same stream.
TEST_P(RealForms, DecodedTextRecompilesToTheSameBytes) {
  const auto bytes = formc_test::AsBytes(*GetParam().expected);
  const std::string text = formc::DecodeFormStream(bytes);
  EXPECT_EQ(formc::WriteFormStream(formc::ParseFormText(text)), bytes) << text;
}

INSTANTIATE_TEST_SUITE_P(Formc, RealForms,
                         ::testing::Values(RealForm{"TFORM1", "Unit1.form", &kForm1},
                                           RealForm{"TFORM2", "Unit2.form", &kForm2}),
                         [](const auto& test) { return std::string(test.param.resource); });

}  // namespace
