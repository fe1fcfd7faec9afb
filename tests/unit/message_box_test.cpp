// SPDX-License-Identifier: MIT
// Message boxes as the layer draws and runs them, on the headless display: the face at each DPI,
// the sign and the text in its pixels, how a user answers it, the windows it disables, its line on
// stderr, and that an error raised while one is up never opens another.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "platform/layer/message_box.h"
#include "platform/layer/text.h"
#include "tests/unit/fixture.h"

namespace {

// Win32 virtual-key codes. A letter's code is the ASCII value of its capital, so the A key is
// 0x41.
constexpr WPARAM kVkReturn = 0x0D;
constexpr WPARAM kVkEscape = 0x1B;
constexpr WPARAM kVkSpace = 0x20;
constexpr WPARAM kVkA = 0x41;

// Packs a point as mouse messages carry it in lParam: x in the low word, y in the high word. At(1,
// 1) is 0x00010001. The casts to WORD keep the low 16 bits of each coordinate.
LPARAM At(int x, int y) { return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y))); }
LPARAM CentreOf(const RECT& r) { return At((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// Pixels lie row after row, so in an image 200 wide the point (3, 2) is at index 2 * 200 + 3 =
// 403. The mask drops the top byte, which lets the result be compared with plain 0xRRGGBB colours.
// Nothing checks the bounds: the point must lie inside the image.
std::uint32_t PixelAt(const layer::Image& image, int x, int y) {
  return image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)] & 0xFFFFFFu;
}

// Pixels of the rectangle dark enough to be text drawn in black.
int DarkPixels(const layer::Image& image, const RECT& r) {
  // The right and bottom edges are excluded, as is usual for a RECT. All three channels must be
  // below 0x80, so 0x7F7F7F counts, while a strong red or blue does not, because one of its
  // channels is bright.
  int dark = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const std::uint32_t p = PixelAt(image, x, y);
      if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80) ++dark;
    }
  }
  return dark;
}

// What a test saw of the box while it was up.
struct Seen {
  // The state and the pixels are copies, because the box's window no longer exists once
  // ShowMessageBox has returned. The handles below are good for comparing, not for asking the
  // window anything more.
  layer::ShownBox box;
  layer::Image content;
  RECT client{};
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND owner = nullptr;
};

// Gives each test a headless display reset before and after it, and puts the font setup back, so
// that a test which replaces libraries or the fontconfig file does not affect the next one.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { headless::Reset(); }
  // Runs also when a test stops early at a failed ASSERT, so the environment and the text layer
  // are restored here whatever state the test left them in.
  void TearDown() override {
    headless::Reset();
    unsetenv("FONTCONFIG_FILE");
    layer::text::ResetForTesting();
  }

  // Shows a box and returns what was seen at its first wait, answering it with Return.
  Seen ShowAndLook(platform::MessageBoxKind kind, std::string_view text, HWND owner = nullptr) {
    Seen seen;
    // ShowMessageBox returns only when the box has ended, so the look has to happen inside this
    // handler, which the display calls while the box waits.
    headless::OnMessageBox([&](HWND box) {
      const layer::ShownBox* shown = layer::ShownMessageBox();
      EXPECT_NE(shown, nullptr);
      // The check above is an EXPECT, and an ASSERT would leave the handler before the Return key
      // below is delivered. Execution therefore goes on with a null pointer, and this test keeps
      // it from being followed.
      if (shown) seen.box = *shown;
      seen.content = layer::Find(box)->content;
      GetClientRect(box, &seen.client);
      seen.focus = GetFocus();
      seen.active = GetForegroundWindow();
      seen.owner = layer::Find(box)->owner;
      // Comes last, since the answer ends the box and everything above has to be read while it is
      // still up.
      layer::DeliverInput(box, WM_KEYDOWN, kVkReturn, 1);
    });
    platform::ShowMessageBox(owner, "Caption", text, kind, owner == nullptr);
    // The handler refers to the local variable seen, so it must be taken off the display before
    // this method returns.
    headless::OnMessageBox(nullptr);
    return seen;
  }
};

TEST_F(MessageBoxTest, TheFaceScalesWithTheDpiAndFollowsAChangeOfDpi) {
  // Keeps what was seen at each DPI, so that the sizes can be compared with one another after the
  // loop.
  std::map<unsigned, Seen> at;
  for (unsigned dpi : {96u, 144u, 192u}) {
    SCOPED_TRACE(dpi);
    headless::SetDpi(dpi);
    const Seen seen = ShowAndLook(platform::MessageBoxKind::Error, "Out of paper.");
    const layer::box::Face& face = seen.box.face;
    // The factors are 1, 1.5 and 2, and each measure checked below comes out whole, so the casts
    // cut nothing off. At 144 DPI the sign is 32 * 1.5 = 48 pixels, the button 88 * 1.5 = 132 by
    // 26 * 1.5 = 39, and its distances from the edges are 27 and 18.
    const double scale = dpi / 96.0;
    EXPECT_EQ(face.dpi, dpi);
    EXPECT_EQ(face.sign.right - face.sign.left, static_cast<int>(32 * scale));
    EXPECT_EQ(face.button.right - face.button.left, static_cast<int>(88 * scale));
    EXPECT_EQ(face.button.bottom - face.button.top, static_cast<int>(26 * scale));
    EXPECT_EQ(seen.client.right, face.width) << "the window is the size of its face";
    EXPECT_EQ(seen.client.bottom, face.height);
    EXPECT_EQ(seen.content.width, face.width);
    EXPECT_EQ(seen.content.height, face.height);
    EXPECT_EQ(face.button.right, face.width - static_cast<int>(18 * scale)) << "the button keeps to the bottom right";
    EXPECT_EQ(face.button.bottom, face.height - static_cast<int>(12 * scale));
    at[dpi] = seen;
  }
  // A DPI no desktop has is taken as the nearest one that some desktop has.
  for (const auto& [asked, used] : {std::pair{0u, 48u}, std::pair{1'000'000u, 480u}}) {
    headless::SetDpi(asked);
    EXPECT_EQ(ShowAndLook(platform::MessageBoxKind::Error, "Out of paper.").box.face.dpi, used) << asked;
  }

  // The text's metrics round at each size, so the whole box grows by the scale within a few pixels.
  EXPECT_NEAR(at[144].box.face.width, at[96].box.face.width * 1.5, 6);
  EXPECT_NEAR(at[192].box.face.height, at[96].box.face.height * 2.0, 6);

  // Moved to a monitor of another DPI while up, the box lays itself out again.
  headless::SetDpi(96);
  // Counts the waits of one box: the DPI changes at the first, and the new layout is read at the
  // second.
  int step = 0;
  int widthAfter = 0;
  headless::OnMessageBox([&](HWND box) {
    if (step++ == 0) {
      layer::DeliverDpiChange(box, 192);
      // The message itself means nothing. It makes sure that something is queued, so the box's
      // loop goes round and this handler is called again. A box with nothing queued cannot be
      // answered, and ShowMessageBox then throws.
      PostMessageW(box, WM_NULL, 0, 0);
      return;
    }
    // Taken from the window, not from the face, to show that the window itself was resized along
    // with the layout.
    widthAfter = layer::Find(box)->clientWidth;
    EXPECT_EQ(layer::ShownMessageBox()->face.dpi, 192u);
    layer::DeliverInput(box, WM_KEYDOWN, kVkReturn, 1);
  });
  platform::ShowMessageBox(nullptr, "Caption", "Out of paper.", platform::MessageBoxKind::Error, true);
  // The same text and kind were shown at 192 DPI in the loop above, so a box moved there must end
  // up as wide as one opened there.
  EXPECT_EQ(widthAfter, at[192].box.face.width);
}

TEST_F(MessageBoxTest, TheSignIsTheKindsDiscWithAWhiteMarkOverItsCentre) {
  const std::pair<platform::MessageBoxKind, std::uint32_t> cases[] = {
      {platform::MessageBoxKind::Error, layer::box::kErrorRed},
      {platform::MessageBoxKind::Information, layer::box::kInformationBlue},
  };
  for (unsigned dpi : {96u, 144u}) {
    headless::SetDpi(dpi);
    for (const auto& [kind, disc] : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " at " << dpi);
      const Seen seen = ShowAndLook(kind, "Something happened.");
      const RECT& sign = seen.box.face.sign;
      // The sign is square and r is the disc's radius: 16 at 96 DPI, 24 at 144. The samples beside
      // the centre lie r * 6 / 10 away, which is 9 and 14 pixels, inside the rim.
      const int cx = (sign.left + sign.right) / 2, cy = (sign.top + sign.bottom) / 2, r = (sign.right - sign.left) / 2;
      EXPECT_EQ(PixelAt(seen.content, cx, cy), layer::box::kSignGlyph) << "the cross or the stem of the i";
      // Beside the centre lies the disc itself, clear of the mark; outside it, the window.
      EXPECT_EQ(PixelAt(seen.content, cx + r * 6 / 10, cy), disc);
      EXPECT_EQ(PixelAt(seen.content, cx - r * 6 / 10, cy), disc);
      // The corner of the square is about 1.4 radii from the centre, well outside the circle.
      EXPECT_EQ(PixelAt(seen.content, sign.left, sign.top), layer::box::kWindowColor) << "the disc is round";
      // The edge is anti-aliased: some pixels on the rim are neither the disc nor the window.
      int blended = 0;
      for (int x = sign.left; x < cx; ++x) {
        // The row scanned is 7/10 of the radius above the centre. At 96 DPI that is 11 pixels up,
        // where the rim lies between 11 and 12 pixels left of the centre, so a scan from the
        // sign's left edge to the centre crosses it.
        const std::uint32_t p = PixelAt(seen.content, x, cy - r * 7 / 10);
        blended += p != disc && p != layer::box::kWindowColor;
      }
      EXPECT_GT(blended, 0);
    }
  }
}

TEST_F(MessageBoxTest, TheTextIsDrawnWrappedAndCutWhenTooLong) {
  const Seen seen = ShowAndLook(platform::MessageBoxKind::Error, "Out of paper.\nSecond line.");
  // An ASSERT, because without a font the face has no lines and the indexing below would run past
  // the end. The line count is asserted for the same reason.
  ASSERT_TRUE(seen.box.textDrawn) << "no font: " << layer::text::WhyUnavailable();
  const layer::box::Face& face = seen.box.face;
  ASSERT_EQ(face.lines.size(), 2u);
  EXPECT_EQ(face.lines[0], U"Out of paper.");
  EXPECT_EQ(face.lines[1], U"Second line.");
  const RECT lines{face.textLeft, face.textTop, face.width, face.textTop + 2 * face.lineHeight};
  EXPECT_GT(DarkPixels(seen.content, lines), 50) << "the text is in the pixels";
  // From under the second line down to the strip that holds the button there must be no dark pixel
  // at all, so nothing is drawn beyond the lines the face lists.
  EXPECT_EQ(DarkPixels(seen.content, RECT{face.textLeft, face.textTop + 2 * face.lineHeight, face.width, face.stripTop}), 0);
  EXPECT_GT(DarkPixels(seen.content, face.button), 10) << "the button says OK";

  // A long message wraps at spaces within the box's width; a word longer than a line is broken;
  // past the most lines a box shows, the last one shown ends in an ellipsis.
  std::string words;
  // Makes 3090 characters with a space after every word. The next text is as long but has no space
  // to wrap at, so it can be laid out only by breaking the word.
  for (int i = 0; i < 400; ++i) words += "word" + std::to_string(i) + " ";
  const std::string cases[] = {words, std::string(3000, 'W'), "tab\there and a bell\a"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    const layer::box::Face f = ShowAndLook(platform::MessageBoxKind::Error, text).box.face;
    EXPECT_LE(f.lines.size(), layer::box::kMaxLines);
    // The parts add up to 500 pixels, among them the sign's 32 and the 18 kept at the right. The
    // test sets no DPI itself and counts on the display being at 96 after its reset.
    EXPECT_LE(f.width, layer::box::Scaled(18 + 32 + 12 + 420 + 18, 96));
    for (const auto& line : f.lines) EXPECT_EQ(line.find(U'\a'), std::u32string::npos) << "controls are not drawn";
    // The third text has 20 characters and fits easily, so the limit and the ellipsis are checked
    // for the two long ones.
    if (text.size() > 100) {
      EXPECT_EQ(f.lines.size(), layer::box::kMaxLines);
      EXPECT_EQ(f.lines.back().back(), U'\u2026');
    }
  }
  // A carriage return followed by a line feed is one break, not two with an empty line between
  // them, and neither character stays in the text.
  EXPECT_EQ(ShowAndLook(platform::MessageBoxKind::Error, "a b\r\nc").box.face.lines, (std::vector<std::u32string>{U"a b", U"c"}));
}

TEST_F(MessageBoxTest, WhereTheDesktopsFontCannotBeHadThePackagesStandsInElseTheSignAndButtonStay) {
  const std::string emptyConfig = testing::TempDir() + "pellisk-no-fonts.conf";
  // The stream is a temporary, destroyed at the end of this statement, so the file is written out
  // and closed before fontconfig reads it. The configuration is well formed but names no font
  // directory.
  std::ofstream(emptyConfig) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  const char* const kNoFile = "/nonexistent/pellisk-font.ttf";
  // One way of losing the desktop's font. A null library name or file leaves that part as it
  // normally is.
  struct Case {
    const char* what;
    const char* freetype;
    const char* fontconfig;
    const char* fontconfigFile;
    const char* fallback;  // null: the package's own
    // Each of these must occur somewhere in WhyUnavailable, even when the package's font stands in
    // and the text is drawn. With both fonts missing, both reasons have to be there.
    std::vector<const char*> why;
    bool drawn;
  };
  const Case cases[] = {
      {"fontconfig finds no font", nullptr, nullptr, emptyConfig.c_str(), nullptr, {"fontconfig knows no font"}, true},
      {"nor is the package's font there", nullptr, nullptr, emptyConfig.c_str(), kNoFile,
       {"fontconfig knows no font", "cannot read the font \"/nonexistent/pellisk-font.ttf\""}, false},
#if PELLISK_LAZY_TEXT
      {"no fontconfig to load", nullptr, "libpellisk-no-such-fontconfig.so.1", nullptr, nullptr,
       {"cannot load libpellisk-no-such-fontconfig.so.1"}, true},
      // The headless display has no font of its own.
      {"no FreeType to load", "libpellisk-no-such-freetype.so.6", nullptr, nullptr, nullptr,
       {"cannot load libpellisk-no-such-freetype.so.6"}, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the reset and before the box is shown, because fontconfig looks at this variable
    // when it loads its configuration.
    if (c.fontconfigFile) setenv("FONTCONFIG_FILE", c.fontconfigFile, 1);
    layer::text::ResetForTesting(c.freetype, c.fontconfig, c.fallback);
    const Seen seen = ShowAndLook(platform::MessageBoxKind::Error, "Out of paper.");
    // Removed as soon as the box has been shown, so that a later case without a file of its own
    // does not inherit this one.
    unsetenv("FONTCONFIG_FILE");
    for (const char* why : c.why) EXPECT_NE(layer::text::WhyUnavailable().find(why), std::string::npos) << layer::text::WhyUnavailable();
    const layer::box::Face& face = seen.box.face;
    // Everything right of the text's left edge and above the button's strip. The sign lies outside
    // it, so its pixels cannot be taken for text.
    const RECT text{face.textLeft, 0, face.width, face.stripTop};
    EXPECT_EQ(seen.box.textDrawn, c.drawn);
    if (c.drawn) {
      EXPECT_EQ(face.lines, std::vector<std::u32string>{U"Out of paper."});
      EXPECT_GT(DarkPixels(seen.content, text), 50) << "the text is in the pixels";
      // The box does not tell which font it used, so one is opened from the same text layer, still
      // in this case's setup, and its name is checked.
      auto font = layer::text::Font::Open(12);
      ASSERT_NE(font, nullptr);
      EXPECT_NE(font->Name().find("DejaVuSans.ttf"), std::string::npos) << font->Name();
      continue;
    }
    EXPECT_TRUE(face.lines.empty());
    const RECT& sign = seen.box.face.sign;
    // The same spot beside the centre as in the test of the sign: 3/10 of the width, 9 pixels for
    // a sign of 32. The disc needs no font, so it must be there all the same.
    EXPECT_EQ(PixelAt(seen.content, (sign.left + sign.right) / 2 + (sign.right - sign.left) * 3 / 10, (sign.top + sign.bottom) / 2),
              layer::box::kErrorRed);
    EXPECT_EQ(DarkPixels(seen.content, text), 0);
    EXPECT_GT(DarkPixels(seen.content, face.button), 10) << "OK drawn in strokes";
  }
  layer::text::ResetForTesting();
  std::remove(emptyConfig.c_str());
}

TEST_F(MessageBoxTest, KeysAClickOnOkAndTheCloseButtonAnswerIt) {
  // Each script plays the user's actions at the box's successive waits; the box must end right
  // after the last one and not before.
  using Action = std::function<void(HWND box, const layer::box::Face& face)>;
  // The key is captured by value, since the action is run long after this call has returned. The
  // same holds for the two flags of press below.
  auto key = [](WPARAM vk) { return Action([vk](HWND box, const layer::box::Face&) { layer::DeliverInput(box, WM_KEYDOWN, vk, 1); }); };
  auto press = [](bool down, bool overButton) {
    return Action([=](HWND box, const layer::box::Face& face) {
      // Five pixels above and to the left of the button's corner is beside the button but still
      // within the box.
      const LPARAM at = overButton ? CentreOf(face.button) : At(face.button.left - 5, face.button.top - 5);
      // For a mouse message the wParam tells which buttons are down: 1 is the left one, and after
      // the release it is 0.
      layer::DeliverInput(box, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? 1 : 0, at);
    });
  };
  const Action close = [](HWND box, const layer::box::Face&) { layer::DeliverCloseRequest(box); };
  const std::pair<const char*, std::vector<Action>> scripts[] = {
      {"Return", {key(kVkReturn)}},
      {"Escape", {key(kVkEscape)}},
      {"Space", {key(kVkSpace)}},
      {"another key does nothing", {key(kVkA), key(kVkReturn)}},
      {"a click on OK", {press(true, true), press(false, true)}},
      {"a click beside OK does nothing", {press(true, false), press(false, false), key(kVkReturn)}},
      {"pressed on OK, released beside it", {press(true, true), press(false, false), key(kVkReturn)}},
      {"the close button", {close}},
  };
  for (const auto& [what, actions] : scripts) {
    SCOPED_TRACE(what);
    std::size_t step = 0;
    HWND boxWindow = nullptr;
    headless::OnMessageBox([&](HWND box) {
      boxWindow = box;
      // An ASSERT here leaves just the handler, before the index runs past the script. Nothing is
      // delivered then, so the box cannot be answered and ShowMessageBox throws instead of waiting
      // for ever.
      ASSERT_LT(step, actions.size()) << "the box is still up after the last action";
      actions[step++](box, layer::ShownMessageBox()->face);
    });
    platform::ShowMessageBox(nullptr, "Caption", "Text", platform::MessageBoxKind::Error, true);
    // Together with the check inside the handler this pins the moment of the answer. If a press
    // beside OK ended the box, that script would stop at step 1 instead of 3.
    EXPECT_EQ(step, actions.size()) << "answered too early";
    EXPECT_FALSE(IsWindow(boxWindow)) << "the box's window is gone";
    // A press on OK captures the mouse, and the capture must not outlive the box, whether the
    // button was released on it or beside it.
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(layer::ShownMessageBox(), nullptr);
  }
}

TEST_F(MessageBoxTest, AHeldButtonLooksPressed) {
  std::uint32_t held = 0, released = 0;
  int step = 0;
  headless::OnMessageBox([&](HWND box) {
    const layer::box::Face& face = layer::ShownMessageBox()->face;
    // Four pixels in from the button's corner shows the colour of its face, clear of the label in
    // the middle.
    const int x = face.button.left + 4, y = face.button.top + 4;
    switch (step++) {
      case 0:
        // Read before the press is delivered. The pressed colour can be read only at the next
        // wait, once the box has handled the press and drawn itself again.
        released = PixelAt(layer::Find(box)->content, x, y);
        layer::DeliverInput(box, WM_LBUTTONDOWN, 1, CentreOf(face.button));
        break;
      case 1:
        held = PixelAt(layer::Find(box)->content, x, y);
        EXPECT_EQ(GetCapture(), box) << "the button follows the pointer outside the box";
        layer::DeliverInput(box, WM_LBUTTONUP, 0, CentreOf(face.button));
        break;
      // Reached only if the release did not end the box. The key then ends it, so the test fails
      // with a message and does not go on waiting.
      default:
        ADD_FAILURE() << "the click did not answer the box";
        layer::DeliverInput(box, WM_KEYDOWN, kVkReturn, 1);
    }
  });
  platform::ShowMessageBox(nullptr, "Caption", "Text", platform::MessageBoxKind::Error, true);
  EXPECT_EQ(released, layer::box::kButtonFace);
  EXPECT_EQ(held, layer::box::kButtonPressed);
}

TEST_F(MessageBoxTest, TheBoxTakesTheFocusAndTheThreadsOtherWindowsTakeNoInputUntilItGoes) {
  Probe main({.name = "main"});
  Probe other({.name = "other"});
  Probe hidden({.name = "hidden", .visible = false});
  Probe disabled({.name = "disabled", .enabled = false});
  // Gives the focus to the main window first, so that finding it on the box later shows that the
  // box took it.
  SetFocus(main.Handle());
  // The expectations in the handler count for nothing if it is not called, so this records that it
  // was.
  bool checked = false;
  headless::OnMessageBox([&](HWND box) {
    checked = true;
    EXPECT_EQ(GetFocus(), box);
    EXPECT_EQ(GetForegroundWindow(), box);
    EXPECT_FALSE(IsWindowEnabled(main.Handle()));
    EXPECT_FALSE(IsWindowEnabled(other.Handle()));
    EXPECT_TRUE(IsWindowEnabled(hidden.Handle())) << "a hidden window is left alone";
    EXPECT_EQ(layer::Find(box)->owner, main.Handle());
    // What the user types at the main window does not reach it.
    main.received.clear();
    // Delivered before the answer, while the window is still disabled. What it had received until
    // then was cleared just above, so any key or click counted later comes from these two lines.
    layer::DeliverInput(main.Handle(), WM_KEYDOWN, kVkA, 1);
    layer::DeliverInput(main.Handle(), WM_LBUTTONDOWN, 1, At(1, 1));
    layer::DeliverInput(box, WM_KEYDOWN, kVkReturn, 1);
  });
  platform::ShowMessageBox(main.Handle(), "Caption", "Text", platform::MessageBoxKind::Information, false);
  EXPECT_TRUE(checked);
  EXPECT_EQ(std::count(main.received.begin(), main.received.end(), WM_KEYDOWN), 0);
  EXPECT_EQ(std::count(main.received.begin(), main.received.end(), WM_LBUTTONDOWN), 0);
  EXPECT_TRUE(IsWindowEnabled(main.Handle()));
  EXPECT_TRUE(IsWindowEnabled(other.Handle()));
  // The box must enable again the windows it disabled itself, and not simply every window of the
  // thread.
  EXPECT_FALSE(IsWindowEnabled(disabled.Handle())) << "disabled before, disabled after";
  // A window is sent WM_ENABLE when its enabled state changes. None at all shows that these two
  // were left alone throughout, not switched and then switched back.
  for (const Probe* p : {&hidden, &disabled}) {
    EXPECT_EQ(std::count(p->received.begin(), p->received.end(), WM_ENABLE), 0) << p->Name();
  }
  ASSERT_EQ(headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(headless::MessageBoxes()[0].kind, platform::MessageBoxKind::Information);
  EXPECT_EQ(headless::MessageBoxes()[0].owner, main.Handle());
}

TEST_F(MessageBoxTest, AQuitWhileTheBoxIsUpEndsItAndIsLeftForTheOuterLoop) {
  // The quit arrives inside the box's own loop, which has to end the box without an answer and
  // pass the quit on.
  headless::OnMessageBox([](HWND) { PostQuitMessage(3); });
  platform::ShowMessageBox(nullptr, "Caption", "Text", platform::MessageBoxKind::Error, true);
  MSG msg;
  // GetMessageW returns FALSE for WM_QUIT and gives the exit code in wParam. Had the box kept the
  // quit to itself, nothing would be queued here for the loop outside.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MessageBoxTest, ABoxTheDisplayDestroyedEndsAsAnsweredAndGivesTheWindowsBack) {
  // Another client destroyed the box: the display posts nothing, and the box's loop must not
  // wait for ever for an answer nobody can give.
  Probe main({.name = "main"});
  int waits = 0;
  headless::OnMessageBox([&](HWND box) {
    ++waits;
    // Stands for the display's notice that the window is gone. No key, click or close request
    // follows it.
    layer::DeliverDestroyed(box);
  });
  EXPECT_NO_THROW(platform::ShowMessageBox(main.Handle(), "Caption", "Text", platform::MessageBoxKind::Error, false));
  // One wait means that the loop saw the window was gone before it waited again.
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(IsWindowEnabled(main.Handle()));
  EXPECT_EQ(layer::ShownMessageBox(), nullptr);
  ASSERT_EQ(headless::MessageBoxes().size(), 1u);
  EXPECT_FALSE(IsWindow(headless::MessageBoxes()[0].window));
}

TEST(MessageBoxLogLine, IsOneBoundedLineWithControlsEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"Out of paper.", "prog: Caption: Out of paper.\n"},
      {"First line.\nSecond line.", "prog: Caption: First line. Second line.\n"},
      {"Windows\r\nbreak\n\nand a blank", "prog: Caption: Windows break and a blank\n"},
      {"tab\there, escape \x1b[31mred", "prog: Caption: tab\\there, escape \\x1b[31mred\n"},
      {"Größe ΣΟΦΙΑ 😀", "prog: Caption: Größe ΣΟΦΙΑ 😀\n"},
      {"bad \xff byte, cut \xe2\x82", "prog: Caption: bad \\xff byte, cut \\xe2\\x82\n"},
      {"overlong \xc0\xaf slash", "prog: Caption: overlong \\xc0\\xaf slash\n"},
      {"C1 \xc2\x9b control, reversed \xe2\x80\xae text", "prog: Caption: C1 \\u009b control, reversed \\u202e text\n"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(layer::MessageBoxLogLine("prog", "Caption", text), line) << text;

  // 1 << 20 is 1,048,576 characters. The limit of 4096 bytes covers the whole line, with the
  // program's name, the caption, the dots and the newline.
  const std::string huge(1 << 20, 'x');
  const std::string cut = layer::MessageBoxLogLine("prog", "Caption", huge);
  EXPECT_LE(cut.size(), 4096u);
  EXPECT_EQ(cut.substr(cut.size() - 4), "...\n");
  EXPECT_EQ(cut.find('\n'), cut.size() - 1);
  // Cut between characters, never inside one or inside an escape.
  const std::string wide = layer::MessageBoxLogLine("prog", "Caption", std::string(3000, '\x01'));
  // One escape takes 4 bytes and the ending another 4, so the last 8 bytes must be one whole
  // escape and the dots.
  EXPECT_EQ(wide.substr(wide.size() - 8), "\\x01...\n");
  const std::string greek = layer::MessageBoxLogLine("prog", "Caption", [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "Σ";
    return s;
  }());
  // Σ is 2 bytes in UTF-8, so the last 6 bytes are one whole letter, three dots and the newline.
  EXPECT_EQ(greek.substr(greek.size() - 6), "Σ...\n");
}

TEST_F(MessageBoxTest, EachBoxIsOneLineOnStderr) {
  testing::internal::CaptureStderr();
  ShowAndLook(platform::MessageBoxKind::Error, "Out of paper.\nLoad the tray.");
  const std::string written = testing::internal::GetCapturedStderr();
  // The C library's name for the running program, without its directory, so the test does not
  // depend on how its binary is called.
  EXPECT_EQ(written, std::string(program_invocation_short_name) + ": Caption: Out of paper. Load the tray.\n");
}

// ---- The loop guard ---------------------------------------------------------------------------------

class MessageBoxGuardTest : public FrameworkTest {
 protected:
  // An override replaces the base's TearDown, so it is called here by hand.
  void TearDown() override {
    FrameworkTest::TearDown();
    layer::text::ResetForTesting();
  }
};

TEST_F(MessageBoxGuardTest, AnErrorRaisedWhileABoxIsUpOrGoingOnlyWritesItsLine) {
  // The lines expected for handled failures begin with this title, since HandleException is given
  // an exception but no caption.
  fw::Application->SetTitle("Pellisk");
  // A window whose WM_ENABLE handler fails, in each direction, handled as the framework handles a
  // form's failure (another box) or escaping to whoever enabled it.
  struct Case {
    const char* what;
    bool failOnDisable;
    bool failOnEnable;
    bool escapes;
  };
  const Case cases[] = {
      {"handled, when disabled", true, false, false},
      {"handled, when enabled again", false, true, false},
      {"handled, both ways", true, true, false},
      {"escaping, both ways", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The display's record of boxes grows from case to case, so each case compares with the count
    // at its own start.
    const std::size_t boxesBefore = headless::MessageBoxes().size();
    auto failing = [&c](Probe&, UINT msg, WPARAM enable) {
      // WM_ENABLE has a nonzero wParam when the window is being enabled and zero when it is being
      // disabled, so one handler serves both directions.
      if (msg != WM_ENABLE || !(enable ? c.failOnEnable : c.failOnDisable)) return;
      const std::string what = enable ? "Enabling failed" : "Disabling failed";
      if (c.escapes) throw std::runtime_error(what);
      try {
        // Thrown and caught on the spot, so that HandleException runs inside a catch block with
        // this failure as the current exception.
        throw std::runtime_error(what);
      } catch (...) {
        fw::Application->HandleException(nullptr);
      }
    };
    // The failing window has a neighbour on either side. A failure there must not end the pass
    // over the windows and leave one of the neighbours disabled.
    Probe before({.name = "before"});
    Probe failingWindow({.name = "failing", .onMessage = failing});
    Probe after({.name = "after"});
    testing::internal::CaptureStderr();
    platform::ShowMessageBox(before.Handle(), "Pellisk", "The first error.", platform::MessageBoxKind::Error, false);
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_EQ(headless::MessageBoxes().size(), boxesBefore + 1) << "no box from inside a box";
    for (const Probe* p : {&before, &failingWindow, &after}) EXPECT_TRUE(IsWindowEnabled(p->Handle())) << p->Name();
    // The framework's handling adds a period to its message; what escapes is written as it is.
    const std::string program = program_invocation_short_name, period = c.escapes ? "" : ".";
    // The order is fixed too: the box's own line, then the failure from disabling the windows,
    // then the one from enabling them again. With both handled there are three lines, the last two
    // ending in a period.
    std::string expected = program + ": Pellisk: The first error.\n";
    if (c.failOnDisable) expected += program + ": Pellisk: Disabling failed" + period + "\n";
    if (c.failOnEnable) expected += program + ": Pellisk: Enabling failed" + period + "\n";
    EXPECT_EQ(written, expected);
  }

  // The guard is let go with the box: the next error is a box again.
  const std::size_t boxesBefore = headless::MessageBoxes().size();
  platform::ShowMessageBox(nullptr, "Pellisk", "The next error.", platform::MessageBoxKind::Error, true);
  EXPECT_EQ(headless::MessageBoxes().size(), boxesBefore + 1);
}

TEST_F(MessageBoxGuardTest, ABoxThatCannotBeAnsweredStillPutsEverythingBack) {
  Probe main({.name = "main"});
  // Makes the nested request happen once, even if the handler should be called again.
  int asked = 0;
  HWND boxWindow = nullptr;
  headless::OnMessageBox([&](HWND box) {
    boxWindow = box;
    // A nested request from the user's side of the box is only a line too.
    if (asked++ == 0) platform::ShowMessageBox(nullptr, "Nested", "Never a box.", platform::MessageBoxKind::Error, true);
    // Nothing queued: the display can never answer.
  });
  // The exception leaves through ShowMessageBox, so the checks below show what is undone on that
  // way out and not after an answer.
  EXPECT_THROW(platform::ShowMessageBox(main.Handle(), "Caption", "Text", platform::MessageBoxKind::Error, false),
               platform::DisplayUnavailable);
  // The nested request has written its line but is not recorded as a box.
  EXPECT_EQ(headless::MessageBoxes().size(), 1u);
  EXPECT_TRUE(IsWindowEnabled(main.Handle()));
  EXPECT_NE(boxWindow, nullptr);
  EXPECT_FALSE(IsWindow(boxWindow)) << "the box's window is gone";
  EXPECT_EQ(layer::ShownMessageBox(), nullptr);

  // With no handler the display answers a box by itself. The one set above would leave the next
  // box unanswered as well.
  headless::OnMessageBox(nullptr);
  platform::ShowMessageBox(main.Handle(), "Caption", "Text", platform::MessageBoxKind::Error, false);
  // A second box in the record shows that the failed one did not leave the guard held, which would
  // have turned this request into just a line.
  EXPECT_EQ(headless::MessageBoxes().size(), 2u);
}

}  // namespace
