// SPDX-License-Identifier: MIT
// Form descriptions: the compiled streams hold exactly the program's settings, and every malformed
// stream ends in an error that names the form and the property, with nothing left behind.
#include <cstring>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/exceptions.h"
#include "framework/form_stream.h"
#include "tests/unit/fixture.h"

namespace {

using Kind = fw::StreamValue::Kind;

// One property as the parser should return it. ExpectDescription compares integer and text
// whatever the kind, so the defaults are also what the parser must leave in the members a kind
// does not use.
struct Expected {
  const char* name;
  Kind kind;
  std::int64_t integer = 0;
  const char* text = "";
};

// The rows stand in the order of the stream, because the comparison goes by position and not by
// name.
std::vector<Expected> MainWindowTable(const char* caption, bool withOnShow) {
  std::vector<Expected> t = {
      {"Left", Kind::Integer, 0},
      {"Top", Kind::Integer, 0},
      {"Caption", Kind::String, 0, caption},
      {"ClientHeight", Kind::Integer, 299},
      {"ClientWidth", Kind::Integer, 635},
      {"Color", Kind::Identifier, 0, "clBtnFace"},
      {"Font.Charset", Kind::Identifier, 0, "DEFAULT_CHARSET"},
      {"Font.Color", Kind::Identifier, 0, "clWindowText"},
      {"Font.Height", Kind::Integer, -11},
      {"Font.Name", Kind::String, 0, "Tahoma"},
      {"Font.Style", Kind::Set},
      {"OldCreateOrder", Kind::Boolean, 0},
      {"PixelsPerInch", Kind::Integer, 96},
      {"TextHeight", Kind::Integer, 13},
  };
  // Index 12 is PixelsPerInch, so OnShow lands between it and OldCreateOrder. A row added or
  // removed further up shifts this position.
  if (withOnShow) t.insert(t.begin() + 12, Expected{"OnShow", Kind::Identifier, 0, "FormShow"});
  return t;
}

// A failed ASSERT returns from this helper only, so the caller still goes on to the next
// description.
void ExpectDescription(std::string_view resource, const char* className, const char* name,
                       const std::vector<Expected>& table) {
  SCOPED_TRACE(std::string(resource));
  auto bytes = platform::FindRawDataResource(resource);
  ASSERT_FALSE(bytes.empty());
  const fw::StreamObject object = fw::ParseFormStream(bytes, resource);
  EXPECT_EQ(object.className, className);
  EXPECT_EQ(object.name, name);
  EXPECT_TRUE(object.children.empty());
  // The loop below indexes the properties by the table's size, so unequal sizes must stop here.
  ASSERT_EQ(object.properties.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& p = object.properties[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.name, table[i].name);
    EXPECT_EQ(p.value.kind, table[i].kind);
    EXPECT_EQ(p.value.integer, table[i].integer);
    // The one boolean in the tables, OldCreateOrder, is false, so a single expected value serves
    // for every row.
    EXPECT_EQ(p.value.boolean, false);
    EXPECT_EQ(p.value.text, table[i].text);
    EXPECT_TRUE(p.value.set.empty());
  }
  EXPECT_EQ(std::memcmp(bytes.data(), "TPF0", 4), 0);
}

TEST(FormDescriptions, HoldTheWindowsSettingsInOrder) {
  ExpectDescription("TFORM1", "TForm1", "Form1", MainWindowTable("Form1", false));
  ExpectDescription("TFORM2", "TForm2", "Form2", MainWindowTable("Form2", true));
}

// Writes streams by hand, to make them wrong in exactly one way.
class StreamBuilder {
 public:
  // Taking int lets character literals and numbers share one list without narrowing errors; each
  // is then cut to its low byte.
  StreamBuilder& Raw(std::initializer_list<int> bytes) {
    for (int b : bytes) bytes_.push_back(static_cast<std::uint8_t>(b));
    return *this;
  }
  // A length byte and then the characters, so s may have at most 255 of them; a longer one would
  // wrap the length.
  StreamBuilder& Short(std::string_view s) {
    bytes_.push_back(static_cast<std::uint8_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  StreamBuilder& Header(std::string_view cls = "TForm1", std::string_view name = "Form1") {
    bytes_.insert(bytes_.end(), {'T', 'P', 'F', '0'});
    return Short(cls).Short(name);
  }
  // Value type 3 is followed by two bytes, low byte first. For -5 the masks give FB and FF.
  StreamBuilder& Int(std::string_view prop, std::int16_t v) {
    Short(prop).Raw({3, v & 0xFF, (v >> 8) & 0xFF});
    return *this;
  }
  StreamBuilder& Ident(std::string_view prop, std::string_view v) { return Short(prop).Raw({7}).Short(v); }
  StreamBuilder& String(std::string_view prop, std::string_view v) { return Short(prop).Raw({6}).Short(v); }
  // The first zero ends the properties and the second the child objects. The child object case
  // below writes them apart, with the child between them.
  StreamBuilder& End() { return Raw({0, 0}); }
  std::vector<std::uint8_t> bytes_;
};

class FormReadingTest : public FrameworkTest {
 protected:
  // The base class destroys the forms first; the globals are then cleared so that no later test
  // sees pointers to destroyed forms.
  void TearDown() override {
    FrameworkTest::TearDown();
    Form1 = nullptr;
    Form2 = nullptr;
  }

  // Creates a TForm2 from the bytes and returns the error message, "" when it was read.
  std::string ReadError(const std::vector<std::uint8_t>& bytes) {
    // Counts are compared with those before the call and not with zero, since the application may
    // have windows and components of its own.
    const auto windowsBefore = layer::AllWindows().size();
    const auto componentsBefore = fw::Application->Components().size();
    const auto formsBefore = fw::Screen->Forms().size();
    TForm2* form = nullptr;
    try {
      // Only FormReadError is caught, so an exception of any other type escapes and fails the
      // test.
      fw::Application->CreateFormFrom(form, bytes, "TFORM2");
    } catch (const fw::FormReadError& e) {
      // The half-built form is destroyed and forgotten.
      EXPECT_EQ(form, nullptr);
      EXPECT_EQ(fw::Application->Components().size(), componentsBefore);
      EXPECT_EQ(fw::Screen->Forms().size(), formsBefore);
      EXPECT_EQ(layer::AllWindows().size(), windowsBefore);
      return e.what();
    }
    // A form that was read is removed again, so that repeated calls in one test do not pile up
    // forms.
    delete form;
    return "";
  }
};

TEST_F(FormReadingTest, CreateFormAppliesEachSettingAndMakesTheFirstFormTheMainForm) {
  // Set before the forms are created, because reading them already makes their windows, and the
  // owner is chosen at that point.
  fw::Application->MainFormOnTaskBar = true;
  fw::Application->CreateForm(Form1);
  fw::Application->CreateForm(Form2);
  ASSERT_NE(Form1, nullptr);
  ASSERT_NE(Form2, nullptr);
  EXPECT_EQ(fw::Application->MainForm(), Form1);
  EXPECT_EQ(Form1->Owner(), fw::Application);
  EXPECT_EQ(Form2->Owner(), fw::Application);
  // The casts give the list one element type; pointers to two different form classes would not
  // deduce one.
  for (fw::TForm* f : {static_cast<fw::TForm*>(Form1), static_cast<fw::TForm*>(Form2)}) {
    EXPECT_EQ(f->ClientWidth(), 635);
    EXPECT_EQ(f->ClientHeight(), 299);
    EXPECT_EQ(f->Color(), fw::clBtnFace);
    // The description says DEFAULT_CHARSET, which Win32 defines as 1.
    EXPECT_EQ(f->Font.Charset, 1);
    EXPECT_EQ(f->Font.Color, fw::clWindowText);
    EXPECT_EQ(f->Font.Height, -11);
    EXPECT_EQ(f->Font.Name, "Tahoma");
    EXPECT_TRUE(f->Font.Style.Empty());
    EXPECT_FALSE(f->OldCreateOrder);
    EXPECT_EQ(f->PixelsPerInch, 96);
    EXPECT_EQ(f->TextHeight, 13);
    EXPECT_EQ(f->PopupMode, fw::pmNone);
    EXPECT_EQ(f->DefaultMonitor, fw::dmActiveForm);
    EXPECT_FALSE(f->FormState.Contains(fw::fsCreating));
    EXPECT_FALSE(f->Visible());
    ASSERT_TRUE(f->HandleAllocated()) << "applying the client size needs the window";
    RECT r{};
    GetClientRect(f->Handle(), &r);
    EXPECT_EQ(r.right, 635);
    EXPECT_EQ(r.bottom, 299);
    EXPECT_FALSE(IsWindowVisible(f->Handle()));
  }
  EXPECT_EQ(Form1->Name(), "Form1");
  EXPECT_EQ(Form1->Caption(), "Form1");
  EXPECT_EQ(Form2->Name(), "Form2");
  EXPECT_EQ(Form2->Caption(), "Form2");
  // Only the second description names a handler, so only that form's event is bound.
  EXPECT_FALSE(static_cast<bool>(Form1->OnShow));
  EXPECT_TRUE(static_cast<bool>(Form2->OnShow));
  // The main form stands alone with the taskbar button, and the second form is owned by it and has
  // none.
  EXPECT_EQ(layer::Find(Form1->Handle())->owner, nullptr);
  EXPECT_TRUE(layer::Find(Form1->Handle())->taskbarButton);
  EXPECT_EQ(layer::Find(Form2->Handle())->owner, Form1->Handle());
  EXPECT_FALSE(layer::Find(Form2->Handle())->taskbarButton);
}

TEST_F(FormReadingTest, WhichWindowOwnsAFormsWindow) {
  // Without MainFormOnTaskBar the application's window owns every form's and carries the button.
  fw::Application->CreateForm(Form1);
  fw::Application->CreateForm(Form2);
  EXPECT_EQ(layer::Find(Form1->Handle())->owner, fw::Application->Handle());
  EXPECT_EQ(layer::Find(Form2->Handle())->owner, fw::Application->Handle());
  EXPECT_FALSE(layer::Find(Form1->Handle())->taskbarButton);

  struct Case {
    fw::TPopupMode mode;
    fw::TForm* parent;
    fw::TForm* focused;
    const char* expectedOwner;
  };
  fw::Application->MainFormOnTaskBar = true;
  // This third form plays both the focused form and the explicit parent in the cases below.
  TForm2* other = nullptr;
  fw::Application->CreateForm(other);
  // With pmAuto the focused form owns the window, or the main form when none is focused. With
  // pmExplicit only PopupParent counts: without one the main form is the owner, even while another
  // form is focused.
  const Case cases[] = {
      {fw::pmNone, nullptr, other, "main"},
      {fw::pmAuto, nullptr, other, "focused"},
      {fw::pmAuto, nullptr, nullptr, "main"},
      {fw::pmExplicit, other, nullptr, "parent"},
      {fw::pmExplicit, nullptr, other, "main"},
  };
  for (const auto& c : cases) {
    // A form not yet read, so that its window is made after the mode is set.
    auto* form = new TForm2(fw::Application);
    // Mode, parent and focus must be in place before the first call of Handle(), which makes the
    // window and so settles its owner.
    form->PopupMode = c.mode;
    form->PopupParent = c.parent;
    fw::Screen->FocusedForm = c.focused;
    HWND owner = layer::Find(form->Handle())->owner;
    // Focused form and parent are the same window here, so whether the case sets a parent tells
    // them apart. The question mark stands for any other owner, such as the application's window,
    // and matches no expected value.
    const std::string which = owner == Form1->Handle() ? "main" : owner == other->Handle() ? (c.parent ? "parent" : "focused") : "?";
    EXPECT_EQ(which, c.expectedOwner) << "popup mode " << c.mode;
    delete form;
  }
}

TEST_F(FormReadingTest, FormsScaleFromTheirDensityToTheWindowsDpi) {
  // Must come before the form is created, so that its window starts at this density.
  headless::SetDpi(144);
  fw::Application->MainFormOnTaskBar = true;
  fw::Application->CreateForm(Form1);
  EXPECT_EQ(Form1->ClientWidth(), 953);  // 635 * 1.5 = 952.5, rounded away from zero
  // 299 * 1.5 is 448.5 and becomes 449; the font height below, -11 * 1.5 = -16.5, becomes -17,
  // again away from zero.
  EXPECT_EQ(Form1->ClientHeight(), 449);
  EXPECT_EQ(Form1->Font.Height, -17);
  RECT r{};
  GetClientRect(Form1->Handle(), &r);
  EXPECT_EQ(r.right, 953);
  EXPECT_EQ(r.bottom, 449);

  layer::DeliverDpiChange(Form1->Handle(), 96);  // moved back to a 96 DPI monitor
  // 953 * 96 / 144 is 635.33 and 449 * 96 / 144 is 299.33, so the first sizes come back even if
  // the scaling starts from the rounded ones.
  EXPECT_EQ(Form1->ClientWidth(), 635);
  EXPECT_EQ(Form1->ClientHeight(), 299);
  EXPECT_EQ(Form1->CurrentPPI(), 96);
}

// Messages are compared whole. The path after "at" appears once the form's name has been read and
// its class accepted; a bad signature or a wrong class is reported with the resource's name alone.
TEST_F(FormReadingTest, MalformedStreamsFailWithAMessageNamingWhatFailed) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  // An empty message marks a stream that must be read. The strings past the end claim 200,
  // 0x7FFFFFFF and 0xFFFFFFFF units with at most one byte left, so a length has to be held against
  // the remaining bytes before it is used.
  const Case cases[] = {
      {"empty", {}, "Error reading form TFORM2: the stream does not start with the form signature TPF0"},
      {"wrong signature", StreamBuilder().Raw({'T', 'P', 'F', '1', 6}).Short("TForm2").Short("Form2").End().bytes_,
       "Error reading form TFORM2: the stream does not start with the form signature TPF0"},
      {"another class", StreamBuilder().Header("TForm1", "Form1").End().bytes_,
       "Error reading form TFORM2: it describes a TForm1, not a TForm2"},
      {"unknown property", StreamBuilder().Header("TForm2", "Form2").Int("Widht", 3).End().bytes_,
       "Error reading form TFORM2 at Form2.Widht: the property does not exist"},
      // Names match exactly, as formc matches them.
      {"a property in another case", StreamBuilder().Header("TForm2", "Form2").String("caption", "Form2").End().bytes_,
       "Error reading form TFORM2 at Form2.caption: the property does not exist"},
      {"string for an integer", StreamBuilder().Header("TForm2", "Form2").String("ClientWidth", "wide").End().bytes_,
       "Error reading form TFORM2 at Form2.ClientWidth: invalid property value: an integer is expected, not a string"},
      {"integer for a string", StreamBuilder().Header("TForm2", "Form2").Int("Caption", 1).End().bytes_,
       "Error reading form TFORM2 at Form2.Caption: invalid property value: a string is expected, not an integer"},
      {"unknown colour", StreamBuilder().Header("TForm2", "Form2").Ident("Color", "clPlaid").End().bytes_,
       "Error reading form TFORM2 at Form2.Color: invalid property value clPlaid"},
      {"unknown default monitor", StreamBuilder().Header("TForm2", "Form2").Ident("DefaultMonitor", "dmNowhere").End().bytes_,
       "Error reading form TFORM2 at Form2.DefaultMonitor: invalid property value dmNowhere"},
      {"a default monitor that is not an identifier",
       StreamBuilder().Header("TForm2", "Form2").Int("DefaultMonitor", 1).End().bytes_,
       "Error reading form TFORM2 at Form2.DefaultMonitor: invalid property value: an identifier is expected, not an integer"},
      {"a known default monitor", StreamBuilder().Header("TForm2", "Form2").Ident("DefaultMonitor", "dmPrimary").End().bytes_,
       ""},
      {"unknown method", StreamBuilder().Header("TForm2", "Form2").Ident("OnShow", "FormShoe").End().bytes_,
       "Error reading form TFORM2 at Form2.OnShow: TForm2 publishes no method FormShoe"},
      {"negative size", StreamBuilder().Header("TForm2", "Form2").Int("ClientHeight", -5).End().bytes_,
       "Error reading form TFORM2 at Form2.ClientHeight: invalid property value: -5 is out of range"},
      {"unsupported value type", StreamBuilder().Header("TForm2", "Form2").Short("Left").Raw({5, 0, 0}).End().bytes_,
       "Error reading form TFORM2 at Form2.Left: value type 5 is not supported"},
      {"string past the end", StreamBuilder().Header("TForm2", "Form2").Short("Caption").Raw({6, 200, 'x'}).bytes_,
       "Error reading form TFORM2 at Form2.Caption: the stream ends inside the value"},
      {"long string past the end",
       StreamBuilder().Header("TForm2", "Form2").Short("Caption").Raw({12, 0xFF, 0xFF, 0xFF, 0x7F, 'x'}).bytes_,
       "Error reading form TFORM2 at Form2.Caption: the stream ends inside the value"},
      {"wide string past the end",
       StreamBuilder().Header("TForm2", "Form2").Short("Caption").Raw({18, 0xFF, 0xFF, 0xFF, 0xFF}).bytes_,
       "Error reading form TFORM2 at Form2.Caption: the stream ends inside the value"},
      {"a child object", StreamBuilder().Header("TForm2", "Form2").Raw({0}).Short("TButton").Short("Button1").End().Raw({0}).bytes_,
       "Error reading form TFORM2 at Form2.Button1: class TButton is not registered"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadError(c.bytes), c.message) << c.name;
}

// The program reads these as formc does: a 64-bit integer, which formc reads and will not print
// past 32 bits, and a lone UTF-16 surrogate, which both refuse (formc's side:
// FormcDecode.RefusesWhatWouldNotCompileBackNamingTheOffset).
TEST(FormStream, WideIntegersAndLoneSurrogatesAsFormcTakesThem) {
  using namespace std::string_literals;
  // The cast to an unsigned byte keeps the bit pattern where char is signed: \xf2 becomes 242.
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // Signature, class T, object F and property P, so that each test string only adds a value and
  // the end. The literal is split before F because F is a hex digit and would join the escape.
  const std::string head = "TPF0\x01T\x01" "F\x01P"s;
  // Type 0x13 is followed by eight bytes, lowest first: 0x12A05F200, which is 4294967296 +
  // 705032704 = 5000000000. The last two zeros end the object.
  const fw::StreamObject wide = fw::ParseFormStream(bytes(head + "\x13\x00\xf2\x05\x2a\x01\x00\x00\x00\0\0"s), "TWIDE");
  ASSERT_EQ(wide.properties.size(), 1u);
  EXPECT_EQ(wide.properties[0].value.kind, Kind::Integer);
  EXPECT_EQ(wide.properties[0].value.integer, 5000000000);

  // The first value is D800 followed by an ordinary letter, a high surrogate without its low half;
  // the second is a letter followed by DC00, a low half with nothing before it. The position
  // counts 16-bit units, so the second fault is at unit 1 although it starts at byte 2.
  const std::pair<std::string, std::string> lone[] = {
      {"\x12\x02\0\0\0\x00\xd8\x41\x00\0\0"s, "Error reading form TLONE at F.P: an unpaired UTF-16 surrogate at unit 0"},
      {"\x12\x02\0\0\0\x41\x00\x00\xdc\0\0"s, "Error reading form TLONE at F.P: an unpaired UTF-16 surrogate at unit 1"},
  };
  for (const auto& [value, message] : lone) {
    try {
      fw::ParseFormStream(bytes(head + value), "TLONE");
      // A stream that is accepted throws nothing, so getting here is itself the failure; the loop
      // still tries the next one.
      ADD_FAILURE() << "accepted: " << message;
    } catch (const fw::FormReadError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST_F(FormReadingTest, EveryTruncationOfARealDescriptionFails) {
  auto full = platform::FindRawDataResource("TFORM2");
  ASSERT_FALSE(full.empty());
  // From the empty stream up to all but the last byte, so even a missing end marker must be
  // noticed.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const std::vector<std::uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string message = ReadError(prefix);
    // One wording that names the form, however far the reading got before the cut.
    EXPECT_EQ(message.rfind("Error reading form TFORM2", 0), 0u) << "cut at " << n << ": " << message;
  }
  // The whole stream is read, so the failures above come from the cuts alone.
  EXPECT_EQ(ReadError(std::vector<std::uint8_t>(full.begin(), full.end())), "");
}

// The damaged description both start-up error programs carry (Linux under Xvfb, Windows under
// Wine): the second form's, cut in half. The same damage reads the same on every system.
TEST_F(FormReadingTest, TheSecondFormCutInHalfReadsAsTheStartUpErrorProgramsShowIt) {
  auto full = platform::FindRawDataResource("TFORM2");
  ASSERT_FALSE(full.empty());
  const std::vector<std::uint8_t> half(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2));
  // The path stops at the form and the wording is not the one for a cut inside a value. Where the
  // middle falls depends on the stream's length, so a change to the second form's description can
  // change this message.
  EXPECT_EQ(ReadError(half), "Error reading form TFORM2 at Form2: the stream ends early");
}

// A form class for which no description exists. The framework learns the class through ClassInfo,
// and the resource it looks for is the class name in capitals, TSTRAY.
struct TStray : fw::TForm {
  using TForm::TForm;
  static inline const fw::TFormClass Class{"TStray", {}};
  const fw::TFormClass& ClassInfo() const override { return Class; }
};

TEST_F(FormReadingTest, AMissingDescriptionIsAnError) {
  TStray* stray = nullptr;
  try {
    fw::Application->CreateForm(stray);
    FAIL() << "no description exists for TStray";
  } catch (const fw::FormReadError& e) {
    EXPECT_STREQ(e.what(), "Error reading form TSTRAY: the program holds no such resource");
  }
  // The failed creation must leave neither a pointer in the caller's variable nor a component with
  // the application.
  EXPECT_EQ(stray, nullptr);
  EXPECT_TRUE(fw::Application->Components().empty());
}

}  // namespace
