// SPDX-License-Identifier: MIT
// The application's title and the rules by which exceptions become what a user reads.
#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "framework/exceptions.h"
#include "platform/window_services.h"
#include "tests/unit/fixture.h"

namespace {

// The title is what lies between the last separator, of either kind, and the first dot after it,
// with all but its first character lowered: C:\apps\PELLISK.EXE leaves PELLISK, then Pellisk. A
// name that starts with a dot leaves nothing.
TEST(Title, ComesFromTheExecutableFileName) {
  // Where a hex escape is followed by an e, the literal is split, since the compiler would take
  // the letter as one more hex digit.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Program Files\\Pellisk\\Pellisk.exe", "Pellisk"},
      {"C:\\apps\\PELLISK.EXE", "Pellisk"},
      {"pellisk.exe", "pellisk"},                   // the first character keeps its case
      {"C:\\x\\my.tool.exe", "my"},                 // cut at the first "."
      {"/usr/local/bin/Pellisk", "Pellisk"},
      {"C:\\dir.with.dots\\App", "App"},            // dots before the last separator do not count
      {"\\\\server\\share\\ÄRGER.EXE", "Ärger"},   // the first character as it stands, the rest lowered
      {"D:\\ΣΟΦΙΑ.exe", "Σοφια"},
      {"C:\\ПРОГРАММА.exe", "Программа"},
      {"C:\\ŁÓDŹ.exe", "Łódź"},
      {"", ""},
      {"C:\\.hidden", ""},
      {"/opt/Gr\xF6\xDF" "e\xE2\x82", "Gr\uFFFD\uFFFDe\uFFFD"},  // Latin-1, cut short: each bad character U+FFFD
      {"/opt/\xC9T\xC9", "\uFFFDt\uFFFD"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(fw::TitleFromFileName(path), title) << path;
}

// The last character's code is held against that of the period, 0x2E: a slash is 0x2F and gets
// one, a dash is 0x2D and does not. Empty text has no last character and stays empty.
TEST(ExceptionText, EndsWithAPeriodWhenItsLastCharacterSortsAfterOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"File not found", "File not found."},
      {"Done.", "Done."},
      {"Really?", "Really?."},          // "?" sorts after "."
      {"Stop!", "Stop!"},               // "!" sorts before "."
      {"Ends in a dash -", "Ends in a dash -"},
      {"Ends in a comma,", "Ends in a comma,"},
      {"A path /", "A path /."},
      {"Größe", "Größe."},
      {"", ""},
      {"Trailing space ", "Trailing space "},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(fw::WithFinalPeriod(message), shown) << message;
}

// Runs f and keeps what it threw, or gives null when it threw nothing. It serves for exceptions
// that must really be thrown, such as nested ones.
std::exception_ptr Capture(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Two kinds of chain are followed to their end: the inner pointer an fw::Exception carries and the
// standard library's nested exceptions.
TEST(ExceptionText, IsTheInnermostMessage) {
  auto inner = std::make_exception_ptr(std::runtime_error("disk full"));
  auto middle = std::make_exception_ptr(fw::Exception("could not save", inner));
  auto outer = std::make_exception_ptr(fw::FormReadError("could not load", middle));
  EXPECT_EQ(fw::InnermostMessage(outer), "disk full");
  EXPECT_EQ(fw::InnermostMessage(inner), "disk full");

  auto nested = Capture([] {
    try {
      throw std::invalid_argument("bad number");
    } catch (...) {
      // This has to run inside the handler, because it nests the exception being handled at that
      // moment.
      std::throw_with_nested(std::runtime_error("reading failed"));
    }
  });
  EXPECT_EQ(fw::InnermostMessage(nested), "bad number");
  // An int has no what() to read, so a fixed sentence stands in for the message.
  EXPECT_EQ(fw::InnermostMessage(Capture([] { throw 42; })), "An exception of unknown type was raised");

  // The class name is that of the exception handed in, not of the innermost one, whose text is the
  // message.
  EXPECT_EQ(fw::ExceptionClassName(outer), "FormReadError");
  EXPECT_EQ(fw::ExceptionClassName(inner), "std::runtime_error");
}

// The message is shared between copies: each copy keeps it after the others are gone, and copying
// cannot throw (an exception object may be copied while it is thrown or caught).
TEST(ExceptionText, SurvivesEveryCopyAndAssignment) {
  static_assert(std::is_nothrow_copy_constructible_v<platform::Error>);
  static_assert(std::is_nothrow_copy_assignable_v<fw::Exception>);
  std::optional<fw::FormReadError> original(std::in_place, std::string("Error reading ") + "Form1.Caption");
  const fw::FormReadError copy = *original;
  fw::Exception assigned("replaced");
  assigned = *original;
  // With the original destroyed, the texts below can be read only if the copies hold the message
  // themselves.
  original.reset();
  EXPECT_STREQ(copy.what(), "Error reading Form1.Caption");
  EXPECT_STREQ(assigned.what(), "Error reading Form1.Caption");
  EXPECT_STREQ(copy.ClassName(), "FormReadError");
  assigned = assigned;  // the last reference assigned to itself stays
  EXPECT_STREQ(assigned.what(), "Error reading Form1.Caption");

  const std::string withNul("a\0b", 3);  // cut at the NUL as what() reads it, but stored whole
  EXPECT_STREQ(platform::Error(withNul).what(), "a");
  // A default string_view has a null data pointer, yet what() must still return a C string.
  EXPECT_STREQ(platform::Error(std::string_view()).what(), "");
  const std::exception& caught = platform::DisplayUnavailable(std::string("cannot open display \":9\""));
  EXPECT_STREQ(caught.what(), "cannot open display \":9\"");
}

class HandleExceptionTest : public FrameworkTest {};

TEST_F(HandleExceptionTest, ShowsTheMessageCaptionedWithTheTitleAndDropsTheSilentAbort) {
  fw::Application->SetTitle("Pellisk");
  struct Case {
    // Empty when no message box may appear.
    std::exception_ptr e;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {std::make_exception_ptr(std::runtime_error("Out of paper")), "Out of paper."},
      {std::make_exception_ptr(fw::Exception("outer", std::make_exception_ptr(std::runtime_error("inner")))), "inner."},
      {std::make_exception_ptr(fw::SilentAbort()), std::nullopt},
      {std::make_exception_ptr(fw::Exception("Stop!")), "Stop!"},
  };
  for (const auto& c : cases) {
    headless::Reset();
    // The global is null before the destructor starts, so nothing that runs during destruction
    // finds the old application through it.
    delete std::exchange(fw::Application, nullptr);
    fw::Application = new fw::TApplication(nullptr);
    fw::Application->SetTitle("Pellisk");
    try {
      // HandleException is not given the exception; it works on the one being handled, so the
      // case's exception is thrown again and the call made inside the handler.
      std::rethrow_exception(c.e);
    } catch (...) {
      fw::Application->HandleException(fw::Application);
    }
    const auto& boxes = headless::MessageBoxes();
    if (!c.shown) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Pellisk");
    EXPECT_EQ(boxes[0].text, *c.shown);
  }
}

// SilentAbort shows no box, so the one WM_CANCELMODE comes from the handling itself. The holder
// gives up the capture on that message, which leaves no window with it.
TEST_F(HandleExceptionTest, CancelsTheMouseCaptureFirst) {
  Probe holder({.name = "holder", .releaseCaptureOnCancelMode = true});
  SetCapture(holder.Handle());
  try {
    throw fw::SilentAbort();
  } catch (...) {
    fw::Application->HandleException(nullptr);
  }
  EXPECT_EQ(std::count(holder.received.begin(), holder.received.end(), WM_CANCELMODE), 1);
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
