// SPDX-License-Identifier: MIT
// What a display reports of the mouse and keyboard, and the messages windows receive for it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/layer/cursors.h"
#include "platform/layer/input.h"
#include "platform/layer/testing.h"
#include "tests/unit/fixture.h"

namespace {

// One message as a window received it. Equality is defaulted over all four fields, so a single
// wrong bit in wParam or lParam, such as the previous-state bit of a key, fails the comparison in
// Run.
struct Message {
  HWND window;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Message&) const = default;
};

// GoogleTest finds this operator by argument lookup and uses it to print both lists when they
// differ. The base is set back to decimal at the end because std::hex stays in force on the stream
// and would change the numbers printed after it.
std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << "{" << m.window << ", 0x" << std::hex << m.msg << ", 0x" << m.wParam << ", 0x" << m.lParam << std::dec << "}";
}

// One raw fact from a display, and every input message it makes, in the order windows get them.
struct Row {
  // Printed when the row fails, which is the only way to tell which of a test's many rows it was.
  std::string fact;
  // Often captures the test's locals by reference, so a row must be run while they are still
  // alive.
  std::function<void()> deliver;
  // An empty list is an expectation too: the fact must make no input message at all.
  std::vector<Message> out;
};

// Packs x in the low word and y in the high word. The casts to WORD keep the two's complement of a
// negative coordinate: At(-5, -7) is 0xFFF9FFFB, the literal one row spells out to check the
// packing independently.
LPARAM At(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }
// Held keys and buttons go in the low word, the signed turn in the high word at 120 a notch. Three
// notches back is -360, stored as 0xFE98.
WPARAM Wheel(WPARAM keys, int delta) { return MAKEWPARAM(static_cast<WORD>(keys), static_cast<WORD>(delta)); }
// Builds a key message's lParam: the repeat count from bit 0, the scan code from bit 16, then Alt,
// previous state and release in bits 29, 30 and 31. Letting go of scan code 30 gives 0xC01E0001.
// The scan code isn't masked here, so it must fit in a byte or it spills into bit 24.
LPARAM Key(unsigned count, unsigned scanCode, bool alt, bool wasDown, bool up) {
  return static_cast<LPARAM>(count) | (static_cast<LPARAM>(scanCode) << 16) | (alt ? LPARAM{1} << 29 : 0) |
         (wasDown ? LPARAM{1} << 30 : 0) | (up ? LPARAM{1} << 31 : 0);
}

// Hands raw facts to the layer and checks what a spy saw the windows receive. State carries over
// within a test: buttons, keys and capture left by one row are what the next starts from, so the
// order of rows matters.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    // The spy is a static function and can't capture anything, so the fixture travels as its
    // context pointer and is cast back in Spy.
    layer::SetMessageSpy(&InputTest::Spy, this);
  }
  void TearDown() override { headless::Reset(); }

  // Runs each row's fact from a clean slate of messages, and compares what windows received.
  void Run(const std::vector<Row>& rows) {
    // The first Take throws away input that arrived before the row, for instance while the test
    // was setting up, so that only the row's own messages are compared.
    for (const Row& row : rows) {
      Take();
      row.deliver();
      EXPECT_EQ(Take(), row.out) << row.fact;
    }
  }

  // The input messages windows got since the last call: those sent at once, then the queue's.
  std::vector<Message> Take() {
    // Runs until the queue is empty, dispatching each message to its window. TranslateMessage is
    // left out on purpose of the expectations: with it, key-downs could add WM_CHAR, which lies
    // inside the key range Spy records.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    // Hands over the log and leaves an empty one behind in the same step, so no message is counted
    // for two rows.
    return std::exchange(log_, {});
  }

  static constexpr layer::Modifiers kNone{};
  static constexpr layer::Modifiers kShift{.shift = true};
  static constexpr layer::Modifiers kControl{.control = true};

 private:
  static void Spy(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, void* context) {
    // The ranges cover WM_KEYDOWN to WM_SYSKEYUP and WM_MOUSEMOVE to WM_MOUSEWHEEL, double-clicks
    // included. Focus, capture, paint and destruction messages fall outside them, which is why
    // rows that release the capture or destroy a window needn't list any.
    const bool input = msg == WM_NCHITTEST || msg == WM_SETCURSOR || (msg >= WM_KEYDOWN && msg <= WM_SYSKEYUP) ||
                       (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL);
    if (input) static_cast<InputTest*>(context)->log_.push_back(Message{window, msg, wParam, lParam});
  }
  // In order of arrival; emptied by Take.
  std::vector<Message> log_;
};

TEST_F(InputTest, PointerFactsMakeMouseMessagesWithTheButtonsHeldAfterEach) {
  Probe probe({});
  const HWND a = probe.Handle();
  using layer::MouseButton;
  const auto wp = reinterpret_cast<WPARAM>(a);
  // The hit-test carries the screen point, while the move that follows it carries the client
  // point. The rows use different numbers for the two so that a mix-up shows.
  const Message hitTest{a, WM_NCHITTEST, 0, At(110, 220)};
  // The low word of lParam is the hit-test's answer and the high word the mouse message that
  // caused it. It is the same for a pointer that rests over the window, though no WM_MOUSEMOVE
  // follows then.
  const Message setCursor{a, WM_SETCURSOR, wp, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)};
  // Each wParam shows the buttons after the event: left down already has MK_LBUTTON, left up no
  // longer does, and right and middle stay until the display reports none held. Shift and Control
  // come with each fact and aren't remembered. The wheel is clamped, not cut: -1000 notches are
  // -120000, whose low word alone would read as +11072, so -32768 is expected.
  Run({
      {"move", [&] { layer::DeliverPointerMove(a, {3, 4}, {110, 220}, kNone); },
       {hitTest, setCursor, {a, WM_MOUSEMOVE, 0, At(3, 4)}}},
      {"pointer over, not moving", [&] { layer::DeliverPointerOver(a, {110, 220}); }, {hitTest, setCursor}},
      {"left down with Shift", [&] { layer::DeliverButton(a, MouseButton::Left, true, {3, 4}, kShift); },
       {{a, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, At(3, 4)}}},
      {"right down", [&] { layer::DeliverButton(a, MouseButton::Right, true, {5, 6}, kNone); },
       {{a, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, At(5, 6)}}},
      {"move with both held", [&] { layer::DeliverPointerMove(a, {7, 8}, {110, 220}, kControl); },
       {hitTest, setCursor, {a, WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON | MK_CONTROL, At(7, 8)}}},
      {"left up", [&] { layer::DeliverButton(a, MouseButton::Left, false, {7, 8}, kNone); },
       {{a, WM_LBUTTONUP, MK_RBUTTON, At(7, 8)}}},
      {"middle down", [&] { layer::DeliverButton(a, MouseButton::Middle, true, {7, 8}, kNone); },
       {{a, WM_MBUTTONDOWN, MK_RBUTTON | MK_MBUTTON, At(7, 8)}}},
      {"wheel a notch away, at the screen point", [&] { layer::DeliverWheel(a, 1, {110, 220}, kShift); },
       {{a, WM_MOUSEWHEEL, Wheel(MK_RBUTTON | MK_MBUTTON | MK_SHIFT, 120), At(110, 220)}}},
      {"wheel three notches back", [&] { layer::DeliverWheel(a, -3, {110, 220}, kNone); },
       {{a, WM_MOUSEWHEEL, Wheel(MK_RBUTTON | MK_MBUTTON, -360), At(110, 220)}}},
      {"wheel turned too far for a word keeps its sign", [&] { layer::DeliverWheel(a, -1000, {0, 0}, kNone); },
       {{a, WM_MOUSEWHEEL, Wheel(MK_RBUTTON | MK_MBUTTON, -32768), At(0, 0)}}},
      {"wheel of no whole notch", [&] { layer::DeliverWheel(a, 0, {0, 0}, kNone); }, {}},
      {"the display saw no button held", [&] { layer::DeliverButtonsReleased(); }, {}},
      {"move above and left of the window, buttons forgotten", [&] { layer::DeliverPointerMove(a, {-5, -7}, {-1, -2}, kNone); },
       {{a, WM_NCHITTEST, 0, At(-1, -2)}, setCursor, {a, WM_MOUSEMOVE, 0, 0xFFF9FFFB}}},
  });
  EXPECT_EQ(headless::ShownCursor(), LoadCursorW(nullptr, IDC_ARROW)) << "the window's class cursor, chosen by WM_SETCURSOR";
}

TEST_F(InputTest, KeyFactsMakeKeyMessagesWithTheirLParamBits) {
  Probe probe({});
  const HWND a = probe.Handle();
  SetFocus(a);
  // The first argument after the window is a key symbol, not a virtual key: 0x61 is lowercase a,
  // yet the message carries 'A'. For a symbol that has no virtual key, DeliverKey returns false
  // and sends nothing.
  constexpr std::uint32_t kA = 0x61, kF = 0x66, kAltL = 0xFFE9, kReturn = 0xFF0D, kNoVirtualKey = 0x1008FF11;
  constexpr unsigned kScanA = 30, kScanF = 33, kScanAlt = 56, kScanReturn = 28;
  // The Alt flag is the state before the event. Alt's own press therefore has bit 29 clear and its
  // release has it set, though both are WM_SYSKEY messages. In the scan code row 0x11C must shrink
  // to 0x1C, or its ninth bit would land in bit 24 of lParam.
  Run({
      {"a down", [&] { layer::DeliverKey(a, kA, kScanA, true, false); }, {{a, WM_KEYDOWN, 'A', Key(1, kScanA, false, false, false)}}},
      {"a up", [&] { layer::DeliverKey(a, kA, kScanA, false, false); }, {{a, WM_KEYUP, 'A', Key(1, kScanA, false, true, true)}}},
      {"Alt itself down", [&] { layer::DeliverKey(a, kAltL, kScanAlt, true, false); },
       {{a, WM_SYSKEYDOWN, VK_MENU, Key(1, kScanAlt, false, false, false)}}},
      {"f down with Alt", [&] { layer::DeliverKey(a, kF, kScanF, true, true); }, {{a, WM_SYSKEYDOWN, 'F', Key(1, kScanF, true, false, false)}}},
      {"f up with Alt", [&] { layer::DeliverKey(a, kF, kScanF, false, true); }, {{a, WM_SYSKEYUP, 'F', Key(1, kScanF, true, true, true)}}},
      {"Alt itself up", [&] { layer::DeliverKey(a, kAltL, kScanAlt, false, true); },
       {{a, WM_SYSKEYUP, VK_MENU, Key(1, kScanAlt, true, true, true)}}},
      {"a scan code beyond a byte keeps its low byte", [&] { layer::DeliverKey(a, kReturn, 0x100 | kScanReturn, true, false); },
       {{a, WM_KEYDOWN, 0x0D, Key(1, kScanReturn, false, false, false)}}},
      {"a key with no virtual key", [&] { EXPECT_FALSE(layer::DeliverKey(a, kNoVirtualKey, 1, true, false)); }, {}},
  });
}

// A held key as each window system reports it: X11's server repeats it as presses of the key held
// (its release and press pairs are one press by then: the display drops the release), Wayland's
// compositor leaves the repeat to the program. Either way a held key gives repeated key-downs with
// bit 30 set and one key-up, as on Windows.
TEST_F(InputTest, AHeldKeyRepeatsWithItsPreviousStateSetAndGoesUpOnce) {
  Probe probe({});
  const HWND a = probe.Handle();
  SetFocus(a);
  constexpr std::uint32_t kA = 0x61, kB = 0x62, kNoVirtualKey = 0x1008FF11;
  constexpr unsigned kScanA = 30, kScanB = 48;
  const Message aDown{a, WM_KEYDOWN, 'A', Key(1, kScanA, false, false, false)};
  const Message aUp{a, WM_KEYUP, 'A', Key(1, kScanA, false, true, true)};
  // A repeat differs from the first press only in bit 30 and in its count, which exceeds 1 when
  // several fell due together.
  auto repeatA = [&](unsigned count) { return Message{a, WM_KEYDOWN, 'A', Key(count, kScanA, false, true, false)}; };
  auto repeatB = [&](unsigned count) { return Message{a, WM_KEYDOWN, 'B', Key(count, kScanB, false, true, false)}; };
  // The inner lambda copies what it needs because it runs later from a Row, after the parameters
  // sym and scan are gone.
  auto press = [&](std::uint32_t sym, unsigned scan) { return [=] { layer::DeliverKey(a, sym, scan, true, false); }; };
  auto release = [&](std::uint32_t sym, unsigned scan) { return [=] { layer::DeliverKey(a, sym, scan, false, false); }; };
  // Time passes on the layer's clock, and the wait lets in what fell due.
  auto after = [](int ms) {
    return [=] {
      // The clock moves the whole way before the single pump, so every repeat due in that span is
      // waiting at once and can be merged. No real time passes.
      layer::testing::AdvanceClock(std::chrono::milliseconds(ms));
      layer::testing::PumpEvents(0);
    };
  };

  // Repeated by the window system (X11): the layer repeats nothing of its own.
  Run({
      {"a down", press(kA, kScanA), {aDown}},
      {"a pressed again while held", press(kA, kScanA), {repeatA(1)}},
      {"and again", press(kA, kScanA), {repeatA(1)}},
      {"no repeat of the layer's own", after(5000), {}},
      {"a up", release(kA, kScanA), {aUp}},
      {"a down again is a new press", press(kA, kScanA), {aDown}},
      {"the keyboard left the program: a is forgotten", [] { layer::DeliverKeysReleased(); }, {}},
      {"a down after that is a new press", press(kA, kScanA), {aDown}},
      {"a up", release(kA, kScanA), {aUp}},
      // As Windows says of every key-up: the key was down, even where its press went elsewhere.
      {"a up whose press never came", release(kA, kScanA), {aUp}},
      {"a key with no virtual key is not held", [&] { layer::DeliverKey(a, kNoVirtualKey, 9, true, false); }, {}},
  });

  // Repeated by the layer (Wayland): 25 a second once held 600 ms, the repeats that fell due
  // together in one message.
  layer::DeliverKeyRepeat(25, 600);
  // At 25 a second a repeat falls due every 40 ms. Held 599 ms nothing comes, 1 ms more brings the
  // first, 40 ms the next, and 120 ms at once brings one message with a count of 3. Pressing b
  // restarts the 600 ms wait for b alone; letting go of a, which is no longer the repeating key,
  // must not stop it.
  Run({
      {"a down", press(kA, kScanA), {aDown}},
      {"held 599 ms", after(599), {}},
      {"held 600 ms", after(1), {repeatA(1)}},
      {"40 ms later", after(40), {repeatA(1)}},
      {"three intervals later, at once", after(120), {repeatA(3)}},
      {"b down: the last key pressed repeats", press(kB, kScanB), {{a, WM_KEYDOWN, 'B', Key(1, kScanB, false, false, false)}}},
      {"a no longer repeats, b not yet", after(599), {}},
      {"b held 600 ms", after(1), {repeatB(1)}},
      {"a up leaves b repeating", release(kA, kScanA), {aUp}},
      {"b still repeats", after(40), {repeatB(1)}},
      {"b up", release(kB, kScanB), {{a, WM_KEYUP, 'B', Key(1, kScanB, false, true, true)}}},
      {"nothing repeats after", after(5000), {}},
      {"a down again", press(kA, kScanA), {aDown}},
      {"the keyboard left the program", [] { layer::DeliverKeysReleased(); }, {}},
      {"no repeat after that", after(5000), {}},
      {"a pressed on its own again", press(kA, kScanA), {aDown}},
      {"the compositor turns repeat off", [] { layer::DeliverKeyRepeat(0, 600); }, {}},
      {"no repeat", after(5000), {}},
  });
  // The last row above turned repeat off. Without turning it on again, the silence after the
  // window is destroyed would prove nothing.
  layer::DeliverKeyRepeat(25, 600);
  Run({
      {"b down", press(kB, kScanB), {{a, WM_KEYDOWN, 'B', Key(1, kScanB, false, false, false)}}},
      {"the window goes", [&] { DestroyWindow(a); }, {}},
      {"nothing repeats into a window that is gone", after(5000), {}},
  });
}

TEST_F(InputTest, CaptureTakesMouseMessagesAndADisabledWindowGetsNoInput) {
  Probe over({.name = "over"});
  Probe holder({.name = "holder"});
  const HWND a = over.Handle();
  const HWND h = holder.Handle();
  SetFocus(a);
  // The facts below still name the other window as the one under the pointer; only the capture
  // sends their mouse messages to the holder.
  SetCapture(h);
  using layer::MouseButton;
  Run({
      {"move over another window while one holds the capture: no hit-test, the holder gets it",
       [&] { layer::DeliverPointerMove(a, {1, 2}, {30, 40}, kNone); }, {{h, WM_MOUSEMOVE, 0, At(1, 2)}}},
      {"button over another window", [&] { layer::DeliverButton(a, MouseButton::Left, true, {1, 2}, kNone); },
       {{h, WM_LBUTTONDOWN, MK_LBUTTON, At(1, 2)}}},
      {"wheel over another window", [&] { layer::DeliverWheel(a, 1, {30, 40}, kNone); },
       {{h, WM_MOUSEWHEEL, Wheel(MK_LBUTTON, 120), At(30, 40)}}},
      {"keys are not captured", [&] { layer::DeliverKey(a, 0x61, 30, true, false); },
       {{a, WM_KEYDOWN, 'A', Key(1, 30, false, false, false)}}},
      {"release, then the capture ends", [&] {
         // The button goes up while the capture is still held, so the holder gets the release that
         // matches its press. Ending the capture first would send it to the window under the
         // pointer.
         layer::DeliverButton(a, MouseButton::Left, false, {1, 2}, kNone);
         ReleaseCapture();
       },
       {{h, WM_LBUTTONUP, 0, At(1, 2)}}},
  });

  EnableWindow(a, FALSE);
  Run({
      // The hit-test and the cursor step still reach it: only input is withheld, and the window
      // keeps choosing the cursor shown over it.
      {"move over a disabled window", [&] { layer::DeliverPointerMove(a, {1, 2}, {30, 40}, kNone); },
       {{a, WM_NCHITTEST, 0, At(30, 40)}, {a, WM_SETCURSOR, reinterpret_cast<WPARAM>(a), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)}}},
      {"button on a disabled window", [&] { layer::DeliverButton(a, MouseButton::Right, true, {1, 2}, kNone); }, {}},
      {"wheel on a disabled window", [&] { layer::DeliverWheel(a, -1, {30, 40}, kNone); }, {}},
      {"key to a disabled window", [&] { layer::DeliverKey(a, 0x62, 48, true, false); }, {}},
  });

  // The button pressed on the disabled window is held all the same, as the hand still holds it.
  EnableWindow(a, TRUE);
  // MK_RBUTTON comes from the press that was withheld. MK_LBUTTON is absent because the left
  // button went up before the capture ended.
  Run({{"move once enabled", [&] { layer::DeliverPointerMove(a, {1, 2}, {30, 40}, kNone); },
        {{a, WM_NCHITTEST, 0, At(30, 40)},
         {a, WM_SETCURSOR, reinterpret_cast<WPARAM>(a), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)},
         {a, WM_MOUSEMOVE, MK_RBUTTON, At(1, 2)}}}});
}

TEST(CursorTable, EveryCursorTheSeamNamesLoadsAndHasAShapeForEachDisplay) {
  // This list is kept by hand: a cursor added to the layer is checked here only once it is named
  // here too.
  const LPCWSTR named[] = {IDC_ARROW, IDC_IBEAM, IDC_WAIT, IDC_CROSS, IDC_SIZEALL, IDC_NO, IDC_HAND, IDC_APPSTARTING};
  for (LPCWSTR id : named) {
    const HCURSOR cursor = LoadCursorW(nullptr, id);
    const layer::CursorShape* shape = layer::CursorShapeOf(cursor);
    // An assertion that stops the test, since the lines after it dereference the shape.
    ASSERT_NE(shape, nullptr) << reinterpret_cast<std::uintptr_t>(id);
    // A predefined cursor's name is a small number carried in a pointer, so it is compared as an
    // integer and never read as a string.
    EXPECT_EQ(shape->id, reinterpret_cast<std::uintptr_t>(id));
    EXPECT_NE(shape->names[0], nullptr) << shape->id << " has no theme name";
  }
  // Both steps answer null instead of failing: an id without a shape gives a null cursor, and a
  // null cursor gives a null shape. Code that shows a cursor has to check for that and fall back
  // on ArrowCursor.
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(32516)), nullptr) << "a cursor the layer has no shape for";
  EXPECT_EQ(layer::CursorShapeOf(nullptr), nullptr);
  EXPECT_EQ(layer::ArrowCursor().id, 32512) << "what an unknown cursor is shown as";
}

}  // namespace
