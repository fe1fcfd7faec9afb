// SPDX-License-Identifier: MIT
// Our window layer keeps Win32's documented effects.
#include <climits>
#include <functional>
#include <string>
#include <thread>

#include "platform/layer/placement.h"
#include "platform/layer/testing.h"
#include "tests/unit/fixture.h"

namespace {

// Drives Win32-style window calls and simulated display events against a headless display, then
// checks the results through three records: the messages a Probe received, the messages a spy saw
// being sent, and the requests made of the display. Calls such as SetWindowPos act as the
// program's side, while the layer's Deliver functions act as the display's side, and many tests
// check that one side's change is not echoed to the other. The headless state is shared by the
// whole process, so the fixture resets it before and after each test. A test that looks at
// requests first notes the length of the request log as a mark, which leaves out what earlier
// set-up asked for.
class WindowLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { headless::Reset(); }
  void TearDown() override { headless::Reset(); }

  static int Count(const Probe& p, UINT msg) { return static_cast<int>(std::count(p.received.begin(), p.received.end(), msg)); }

  // What the layer asked of the display about one window since the mark, by call name.
  static std::vector<std::string> RequestsFor(HWND window, std::size_t mark = 0) {
    std::vector<std::string> calls;
    const auto& all = headless::Requests();
    // The mark is an index into the whole log, so it has to be taken after any headless::Reset()
    // and before the calls under test. A mark equal to the log's size gives an empty result.
    for (std::size_t i = mark; i < all.size(); ++i) {
      if (all[i].window == window) calls.push_back(all[i].call);
    }
    return calls;
  }
};

// Every message the layer sends, with its parameters; WM_DPICHANGED's rectangle is copied while it lives.
class MessageLog {
 public:
  struct Entry {
    HWND window;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    RECT rect;  // WM_DPICHANGED's suggested rectangle
  };
  // The spy gets this object's address as its context, so the log must outlive every message sent
  // while it is registered. Tests create it after their set-up to keep set-up messages out of the
  // entries.
  MessageLog() { layer::SetMessageSpy(&MessageLog::Spy, this); }
  // Clears the spy instead of putting back an earlier one, so two logs should not be alive at
  // once.
  ~MessageLog() { layer::SetMessageSpy(nullptr, nullptr); }
  // A copy would have its own entries while the spy kept writing to the first object, and its
  // destructor would unregister the spy too early.
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  std::vector<Entry> Of(UINT msg) const {
    std::vector<Entry> found;
    for (const auto& e : entries) {
      if (e.msg == msg) found.push_back(e);
    }
    return found;
  }
  std::vector<Entry> entries;

 private:
  static void Spy(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, void* context) {
    RECT rect{};
    // For this message lParam is a pointer to a RECT, which may be gone once the send returns. For
    // other messages lParam is not such a pointer, so it is not followed and rect stays all zero.
    if (msg == WM_DPICHANGED && lParam) rect = *reinterpret_cast<const RECT*>(lParam);
    static_cast<MessageLog*>(context)->entries.push_back(Entry{window, msg, wParam, lParam, rect});
  }
};

RECT WindowRectOf(HWND window) {
  RECT r{};
  // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. If the
  // call fails, the failure is recorded and the zeroed rectangle is returned.
  EXPECT_TRUE(GetWindowRect(window, &r));
  return r;
}

TEST_F(WindowLayerTest, EnableWindowReportsThePreviousStateAndNotifiesOnlyOnAChange) {
  Probe p({});
  // EnableWindow returns whether the window was disabled before the call, not whether the call
  // succeeded, so FALSE here means it was enabled.
  EXPECT_FALSE(EnableWindow(p.Handle(), TRUE)) << "was not disabled";
  EXPECT_EQ(Count(p, WM_ENABLE), 0);

  EXPECT_FALSE(EnableWindow(p.Handle(), FALSE));
  // Compares the full list, which pins the order and also shows that the call above, which changed
  // nothing, left no message of any kind.
  EXPECT_EQ(p.received, (std::vector<UINT>{WM_CANCELMODE, WM_ENABLE})) << "disabling cancels modes first";
  EXPECT_FALSE(IsWindowEnabled(p.Handle()));

  EXPECT_TRUE(EnableWindow(p.Handle(), FALSE)) << "was disabled";
  EXPECT_EQ(Count(p, WM_ENABLE), 1);

  EXPECT_TRUE(EnableWindow(p.Handle(), TRUE));
  EXPECT_EQ(Count(p, WM_ENABLE), 2);
  EXPECT_TRUE(IsWindowEnabled(p.Handle()));
}

TEST_F(WindowLayerTest, ADisabledWindowGetsNoInput) {
  Probe p({});
  const UINT input[] = {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_KEYDOWN, WM_CHAR};
  EnableWindow(p.Handle(), FALSE);
  for (UINT msg : input) layer::DeliverInput(p.Handle(), msg, 0, 0);
  // A close request counts as input here: a disabled window, such as the owner of a modal dialog,
  // must not be closed from the desktop.
  layer::DeliverCloseRequest(p.Handle());
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "nothing was queued for the disabled window";

  // The same input again, now to an enabled window, shows that the silence above came from the
  // disabled state and not from input that cannot arrive at all.
  EnableWindow(p.Handle(), TRUE);
  for (UINT msg : input) layer::DeliverInput(p.Handle(), msg, 0, 0);
  int delivered = 0;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&m);
    ++delivered;
  }
  // One for each entry of input. Nothing dropped earlier, the close request included, turns up
  // late, and without TranslateMessage in the loop WM_KEYDOWN adds no WM_CHAR of its own.
  EXPECT_EQ(delivered, 4);
}

TEST_F(WindowLayerTest, CaptureChangesAreAnnouncedToTheHolder) {
  Probe a({.name = "a"});
  Probe b({.name = "b"});
  EXPECT_EQ(SetCapture(a.Handle()), nullptr);
  EXPECT_EQ(GetCapture(), a.Handle());
  EXPECT_EQ(headless::PointerGrabbedFor(), a.Handle());

  // SetCapture returns the previous holder, and it is that window, not the new one, that is told
  // of the loss.
  EXPECT_EQ(SetCapture(b.Handle()), a.Handle());
  EXPECT_EQ(Count(a, WM_CAPTURECHANGED), 1);

  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(Count(b, WM_CAPTURECHANGED), 1);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(headless::PointerGrabbedFor(), nullptr);
  EXPECT_TRUE(ReleaseCapture()) << "releasing with no holder succeeds and sends nothing";
  EXPECT_EQ(Count(b, WM_CAPTURECHANGED), 1);

  // The default handling of WM_CANCELMODE releases a capture the window holds, and only that.
  SetCapture(a.Handle());
  SendMessageW(b.Handle(), WM_CANCELMODE, 0, 0);
  EXPECT_EQ(GetCapture(), a.Handle());
  SendMessageW(a.Handle(), WM_CANCELMODE, 0, 0);
  EXPECT_EQ(GetCapture(), nullptr);

  // Mouse input goes to the capture holder wherever the pointer is.
  SetCapture(a.Handle());
  a.received.clear();
  // Delivered to b while a holds the capture: the queued message must carry a's handle.
  layer::DeliverInput(b.Handle(), WM_LBUTTONDOWN, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, a.Handle());
}

BOOL CALLBACK Collect(HWND window, LPARAM param) {
  // The callback has no context of its own, so the caller passes its vector's address through the
  // LPARAM.
  auto* seen = reinterpret_cast<std::vector<HWND>*>(param);
  seen->push_back(window);
  return seen->size() < 2 ? TRUE : FALSE;  // stops after the second
}

TEST_F(WindowLayerTest, EnumThreadWindowsListsThisThreadsWindowsInCreationOrder) {
  Probe first({.name = "first"});
  platform::WindowParams owned;
  owned.owner = first.Handle();
  HWND ownedWindow = platform::CreateTopLevelWindow(owned);
  // Hidden on purpose: the enumeration lists windows whatever their visibility.
  Probe third({.name = "third", .visible = false});

  HWND otherThreads = nullptr;
  // The window belongs to a thread that has already ended when the enumeration runs, yet it still
  // exists. It must be left out because of its thread id, not because it is gone.
  std::thread([&] { otherThreads = platform::CreateTopLevelWindow({}); }).join();
  ASSERT_TRUE(IsWindow(otherThreads));

  std::vector<HWND> seen;
  EnumThreadWindows(GetCurrentThreadId(), &Collect, reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, (std::vector<HWND>{first.Handle(), ownedWindow})) << "stops when the callback says so";

  seen.clear();
  seen.reserve(8);
  EnumThreadWindows(GetCurrentThreadId(), [](HWND w, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, (std::vector<HWND>{first.Handle(), ownedWindow, third.Handle()}));
  DestroyWindow(otherThreads);
}

TEST_F(WindowLayerTest, IsWindowIsFalseForDestroyedAndMadeUpHandles) {
  HWND owner = platform::CreateTopLevelWindow({});
  platform::WindowParams params;
  params.owner = owner;
  HWND owned = platform::CreateTopLevelWindow(params);
  EXPECT_TRUE(IsWindow(owner));
  EXPECT_FALSE(IsWindow(nullptr));
  // Arbitrary bit patterns, down to all bits set, must be answered with FALSE and not followed as
  // pointers.
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(std::uintptr_t{0xDEAD0000})));
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(~std::uintptr_t{0})));

  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(owner));
  EXPECT_FALSE(IsWindow(owned)) << "owned windows go with their owner";
  // Calls on a dead handle must fail quietly with their usual failure values: FALSE from
  // EnableWindow and PostMessageW, 0 from SendMessageW.
  EXPECT_FALSE(EnableWindow(owner, FALSE));
  EXPECT_EQ(SendMessageW(owner, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(owner, WM_USER, 0, 0));
}

TEST_F(WindowLayerTest, MinimisingAnOwnerHidesItsOwnedWindowsUntilRestored) {
  Probe owner({.name = "owner"});
  platform::WindowParams params;
  params.owner = owner.Handle();
  HWND owned = platform::CreateTopLevelWindow(params);
  // Never shown, so it is the control for the last check: restoring the owner may bring back only
  // what minimising it hid.
  HWND hiddenOwned = platform::CreateTopLevelWindow(params);
  ShowWindow(owned, SW_SHOWNORMAL);

  ShowWindow(owner.Handle(), SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(owner.Handle()));
  EXPECT_FALSE(IsWindowVisible(owned));

  layer::DeliverMinimized(owner.Handle(), false);  // the window manager restored it
  EXPECT_FALSE(IsIconic(owner.Handle()));
  EXPECT_TRUE(IsWindowVisible(owned));
  EXPECT_FALSE(IsWindowVisible(hiddenOwned)) << "a window hidden before stays hidden";
}

TEST_F(WindowLayerTest, TheLoopEndsOnQuitAfterTheQueueAndNeverWaitsForNothing) {
  Probe p({});
  PostMessageW(p.Handle(), WM_USER, 0, 0);
  PostQuitMessage(3);
  MSG m;
  // The quit request does not overtake messages already posted: WM_USER comes out first although
  // PostQuitMessage ran before the loop started.
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER);
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  // The quit was used up by the call before. The queue is now empty and the headless display has
  // no source of events, so waiting would hang forever; an exception is expected instead.
  EXPECT_THROW(GetMessageW(&m, nullptr, 0, 0), platform::DisplayUnavailable) << "with nothing that could arrive, it says so";
}

TEST_F(WindowLayerTest, SizesAndPositionsTheDisplayReportsReachTheWindowWithoutARequestBack) {
  Probe p({});
  const std::size_t mark = headless::Requests().size();
  MessageLog log;

  layer::DeliverClientSize(p.Handle(), 800, 400);
  layer::DeliverClientSize(p.Handle(), 800, 400);  // the same again: no news
  layer::DeliverMoved(p.Handle(), POINT{-20, 30});
  layer::DeliverMoved(p.Handle(), POINT{-20, 30});

  const auto sizes = log.Of(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].wParam, SIZE_RESTORED);
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(sizes[0].lParam)), 800);
  EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(sizes[0].lParam)), 400);
  const auto moves = log.Of(WM_MOVE);
  ASSERT_EQ(moves.size(), 1u);
  // WM_MOVE packs signed coordinates into 16-bit halves, and LOWORD yields them unsigned: -20
  // comes out as 65516 until it is cast back. A position left of or above the origin is normal
  // with several monitors.
  EXPECT_EQ(static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(moves[0].lParam))), -20);
  EXPECT_EQ(static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(moves[0].lParam))), 30);
  // The right edge is -20 + 800 = 780 and the bottom 30 + 400 = 430: in this layer the window
  // rectangle is the client area, with no frame added.
  EXPECT_EQ(WindowRectOf(p.Handle()), (RECT{-20, 30, 780, 430}));
  RECT client{};
  GetClientRect(p.Handle(), &client);
  EXPECT_EQ(client, (RECT{0, 0, 800, 400}));
  EXPECT_TRUE(RequestsFor(p.Handle(), mark).empty()) << "the display already shows what it reported";
}

TEST_F(WindowLayerTest, SetWindowPosMovesAndSizesAsItsFlagsSay) {
  // Both lists are compared in order. When a call moves and sizes at once, the display is asked
  // for the size before the position, while the window hears WM_MOVE before WM_SIZE.
  struct Case {
    const char* name;
    UINT flags;
    RECT expected;
    std::vector<std::string> requests;
    std::vector<UINT> messages;
  };
  // A new Probe is 10 by 10 at the origin, and a flagged-off part keeps that value while its
  // arguments are ignored. Move only gives {5, 6, 5 + 10, 6 + 10}; size only gives {0, 0, 300,
  // 200}.
  const Case cases[] = {
      {"move and size", SWP_NOZORDER | SWP_NOACTIVATE, RECT{5, 6, 305, 206}, {"SizeChanged", "PositionChanged"},
       {WM_MOVE, WM_SIZE}},
      {"move only", SWP_NOSIZE | SWP_NOACTIVATE, RECT{5, 6, 15, 16}, {"PositionChanged"}, {WM_MOVE}},
      {"size only", SWP_NOMOVE | SWP_NOACTIVATE, RECT{0, 0, 300, 200}, {"SizeChanged"}, {WM_SIZE}},
      {"neither", SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE, RECT{0, 0, 10, 10}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the Probe is made and the mark is taken, so that each case starts with a
    // fresh window, no active window and a mark that fits the log.
    headless::Reset();
    Probe p({});
    const std::size_t mark = headless::Requests().size();
    MessageLog log;
    EXPECT_TRUE(SetWindowPos(p.Handle(), nullptr, 5, 6, 300, 200, c.flags));
    EXPECT_EQ(WindowRectOf(p.Handle()), c.expected);
    EXPECT_EQ(RequestsFor(p.Handle(), mark), c.requests);
    std::vector<UINT> messages;
    for (const auto& e : log.entries) {
      // Keeps just the two messages under test, so the case table says nothing about others that
      // SetWindowPos may send.
      if (e.msg == WM_MOVE || e.msg == WM_SIZE) messages.push_back(e.msg);
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(GetForegroundWindow(), nullptr) << "SWP_NOACTIVATE";
  }
  Probe p({});
  SetWindowPos(p.Handle(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetForegroundWindow(), p.Handle()) << "without SWP_NOACTIVATE the window is activated";
  EXPECT_FALSE(SetWindowPos(reinterpret_cast<HWND>(std::uintptr_t{0xDEAD0000}), nullptr, 0, 0, 1, 1, 0));
}

TEST_F(WindowLayerTest, SizesAndPositionsStayWithinWhatWindowSystemsCanShow) {
  Probe p({});
  SetWindowPos(p.Handle(), nullptr, 40000, -40000, 100000, -5, SWP_NOACTIVATE);
  // Coordinates are held to -32768..32767, what a signed 16-bit half of a message can carry, and
  // sizes to 0..32767. So x 40000 becomes 32767, y -40000 becomes -32768, width 100000 becomes
  // 32767 and height -5 becomes 0. The right edge is a sum and may pass the limit.
  EXPECT_EQ(WindowRectOf(p.Handle()), (RECT{32767, -32768, 32767 + 32767, -32768}));
  platform::SetClientSize(p.Handle(), INT_MAX, INT_MAX);
  EXPECT_EQ(layer::Find(p.Handle())->clientWidth, 32767);
  EXPECT_EQ(layer::Find(p.Handle())->clientHeight, 32767);
  // The same limits hold for sizes the display reports, not just for those the program asks for,
  // and below for sizes given at creation.
  layer::DeliverClientSize(p.Handle(), -1, 70000);
  EXPECT_EQ(layer::Find(p.Handle())->clientWidth, 0);
  EXPECT_EQ(layer::Find(p.Handle())->clientHeight, 32767);
  platform::WindowParams huge;
  huge.clientWidth = 1 << 20;
  huge.clientHeight = INT_MIN;
  HWND made = platform::CreateTopLevelWindow(huge);
  EXPECT_EQ(layer::Find(made)->clientWidth, 32767);
  EXPECT_EQ(layer::Find(made)->clientHeight, 0);
}

TEST_F(WindowLayerTest, ADpiChangeSuggestsThePresentRectangleScaledByNewOverOldDpi) {
  Probe p({});
  SetWindowPos(p.Handle(), nullptr, 100, 50, 800, 401, SWP_NOACTIVATE);
  MessageLog log;

  // The return value says whether the DPI changed. With no monitor given, the suggestion keeps the
  // top-left corner and scales just the size: at 96 to 144 DPI, 800 becomes 1200.
  EXPECT_TRUE(layer::DeliverDpiChange(p.Handle(), 144));
  EXPECT_FALSE(layer::DeliverDpiChange(p.Handle(), 144)) << "no change: no message";
  const auto changes = log.Of(WM_DPICHANGED);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(LOWORD(changes[0].wParam), 144);
  EXPECT_EQ(HIWORD(changes[0].wParam), 144);
  EXPECT_EQ(changes[0].rect, (RECT{100, 50, 100 + 1200, 50 + 602})) << "401 * 1.5 = 601.5, rounded up";
  EXPECT_EQ(platform::GetWindowDpi(p.Handle()), 144u);
  // The layer stores the new DPI at once but does not apply the rectangle. This Probe ignores the
  // suggestion, so its old rectangle must still stand.
  EXPECT_EQ(WindowRectOf(p.Handle()), (RECT{100, 50, 900, 451})) << "the window decides whether to follow";
}

TEST_F(WindowLayerTest, ADpiChangeFromAMonitorSuggestsARectangleCentredOnIt) {
  // The window straddles two monitors; the one with the larger part gave it a new DPI. Scaled
  // about its top-left it could leave that monitor: the suggestion moves it as little as puts
  // its centre a pixel inside it.
  struct Case {
    const char* name;
    RECT before;
    unsigned dpi;
    RECT monitor;
    RECT suggested;
  };
  // First case: 953 by 449 at 144 DPI becomes 635 by 299 at 96. Left at 880, its centre would be
  // 880 + 317 = 1197, off a monitor that starts at 1280, so it moves to 964, where the centre is
  // 1281. In the third case the centre ends at 802 + 476 = 1278, as the right edge 1280 is itself
  // outside. Only the axis that needs it is moved.
  const Case cases[] = {
      {"shrinks off the right monitor: moved right", {880, 200, 880 + 953, 200 + 449}, 96, {1280, 0, 2560, 1024},
       {964, 200, 964 + 635, 200 + 299}},
      {"stays on it: not moved", {1300, 200, 1300 + 953, 200 + 449}, 96, {1280, 0, 2560, 1024},
       {1300, 200, 1300 + 635, 200 + 299}},
      {"grows off the left monitor: moved left", {900, 100, 900 + 635, 100 + 299}, 144, {0, 0, 1280, 1024},
       {802, 100, 802 + 953, 100 + 449}},
      {"below a monitor: moved up", {10, 900, 10 + 635, 900 + 299}, 144, {0, 0, 1280, 1024},
       {10, 798, 10 + 953, 798 + 449}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p({});
    // Puts the window at the other DPI first, so that the delivery under test is a real change. It
    // happens before the log exists, so its own message is not counted, and before the placement,
    // so the rectangle is set at the old DPI.
    layer::DeliverDpiChange(p.Handle(), c.dpi == 96 ? 144 : 96);
    SetWindowPos(p.Handle(), nullptr, c.before.left, c.before.top, c.before.right - c.before.left,
                 c.before.bottom - c.before.top, SWP_NOACTIVATE);
    MessageLog log;
    layer::DeliverDpiChange(p.Handle(), c.dpi, &c.monitor);
    const auto changes = log.Of(WM_DPICHANGED);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].rect, c.suggested);
  }
}

TEST_F(WindowLayerTest, AbsurdDpiValuesAreKeptWithinFortyEightToNineHundredSixty) {
  const std::pair<unsigned, unsigned> cases[] = {
      {0, 48},     {1, 48},     {47, 48},     {48, 48},      {96, 96},       {144, 144},
      {960, 960},  {961, 960},  {9908, 960},  {100000, 960}, {UINT_MAX, 960},
  };
  for (const auto& [reported, expected] : cases) {
    SCOPED_TRACE("reported " + std::to_string(reported));
    headless::Reset();
    // Set before the Probe is made, since a window takes its first DPI from the display at
    // creation.
    headless::SetDpi(reported);
    Probe made({});
    EXPECT_EQ(platform::GetWindowDpi(made.Handle()), expected) << "when the window is made";

    headless::SetDpi(96);
    Probe moved({});
    MessageLog log;
    layer::DeliverDpiChange(moved.Handle(), reported);
    EXPECT_EQ(platform::GetWindowDpi(moved.Handle()), expected) << "when it changes";
    const auto changes = log.Of(WM_DPICHANGED);
    // Whether the DPI changed is judged after limiting: the window starts at 96, so a report of 96
    // is no news, while 0 becomes 48 and is announced.
    ASSERT_EQ(changes.size(), expected == 96 ? 0u : 1u);
    if (!changes.empty()) {
      EXPECT_EQ(LOWORD(changes[0].wParam), expected);
      EXPECT_EQ(HIWORD(changes[0].wParam), expected);
      // Adding 48, half the divisor, rounds to the nearest pixel: for 48 DPI (480 + 48) / 96 gives
      // 5, for 960 DPI (9600 + 48) / 96 gives 100.
      const int side = static_cast<int>((10 * expected + 48) / 96);  // a 10-pixel square, scaled and rounded
      EXPECT_EQ(changes[0].rect, (RECT{0, 0, side, side}));
    }
  }
}

TEST_F(WindowLayerTest, MonitorsAreFoundAsWindowsFindsThem) {
  const layer::Monitor left{RECT{0, 0, 1000, 800}, RECT{0, 0, 1000, 770}, true, 96};
  const layer::Monitor right{RECT{1000, -100, 2000, 700}, RECT{1000, -100, 2000, 700}, false, 96};
  headless::SetMonitors({left, right});
  Probe p({});
  auto place = [&](int x, int y, int w, int h) { SetWindowPos(p.Handle(), nullptr, x, y, w, h, SWP_NOACTIVATE); };

  const HMONITOR leftMonitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
  // The last column and first row of the right monitor, which starts above the primary one and so
  // has negative y coordinates.
  const HMONITOR rightMonitor = MonitorFromPoint(POINT{1999, -100}, MONITOR_DEFAULTTONULL);
  ASSERT_NE(leftMonitor, nullptr);
  ASSERT_NE(rightMonitor, nullptr);
  EXPECT_NE(leftMonitor, rightMonitor);
  EXPECT_EQ(MonitorFromPoint(POINT{2000, 0}, MONITOR_DEFAULTTONULL), nullptr) << "right and bottom edges are outside";

  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(leftMonitor, &info));
  EXPECT_EQ(info.rcMonitor, left.bounds);
  EXPECT_EQ(info.rcWork, left.work);
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  ASSERT_TRUE(GetMonitorInfoW(rightMonitor, &info));
  EXPECT_EQ(info.rcMonitor, right.bounds);
  EXPECT_EQ(info.dwFlags, 0u);
  info.cbSize = 0;
  EXPECT_FALSE(GetMonitorInfoW(leftMonitor, &info)) << "cbSize unset";
  // Restored so that the next two calls fail because of their handles and not because of the size
  // again.
  info.cbSize = sizeof info;
  EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(std::uintptr_t{7}), &info));
  EXPECT_FALSE(GetMonitorInfoW(nullptr, &info));

  struct Case {
    const char* name;
    RECT window;
    DWORD flags;
    HMONITOR expected;
  };
  // The larger share decides: {950, 1150} has 50 columns on the left monitor and 150 on the right,
  // {850, 1050} the reverse. For the nearest, a window at x 5000 is 3000 from the right monitor's
  // edge and 4000 from the left one's.
  const Case cases[] = {
      {"inside the left one", RECT{100, 100, 300, 200}, MONITOR_DEFAULTTONULL, leftMonitor},
      {"mostly on the right one", RECT{950, 100, 1150, 200}, MONITOR_DEFAULTTONULL, rightMonitor},
      {"mostly on the left one", RECT{850, 100, 1050, 200}, MONITOR_DEFAULTTONULL, leftMonitor},
      {"on neither, to null", RECT{5000, 5000, 5100, 5100}, MONITOR_DEFAULTTONULL, nullptr},
      {"on neither, to the primary", RECT{5000, 5000, 5100, 5100}, MONITOR_DEFAULTTOPRIMARY, leftMonitor},
      {"on neither, to the nearest", RECT{5000, 0, 5100, 100}, MONITOR_DEFAULTTONEAREST, rightMonitor},
      {"below the left one, to the nearest", RECT{10, 900, 20, 910}, MONITOR_DEFAULTTONEAREST, leftMonitor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place(c.window.left, c.window.top, c.window.right - c.window.left, c.window.bottom - c.window.top);
    EXPECT_EQ(MonitorFromWindow(p.Handle(), c.flags), c.expected);
  }

  // A display that knows which monitor a window is on, but not where the window is.
  place(100, 100, 10, 10);
  // The window lies at 100, 100, well inside the left monitor, but the display says index 1, the
  // right one. What the display reports wins over the position.
  headless::SetMonitorOf(p.Handle(), 1);
  EXPECT_EQ(MonitorFromWindow(p.Handle(), MONITOR_DEFAULTTONULL), rightMonitor);
  headless::SetMonitorOf(p.Handle(), 5);  // a monitor that is not there: judged by position again
  EXPECT_EQ(MonitorFromWindow(p.Handle(), MONITOR_DEFAULTTONULL), leftMonitor);

  // A display that reports no monitors: one primary monitor that every window is on.
  headless::SetMonitors({});
  place(5000, 5000, 10, 10);
  const HMONITOR only = MonitorFromWindow(p.Handle(), MONITOR_DEFAULTTONULL);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(MonitorFromPoint(POINT{-7, 9}, MONITOR_DEFAULTTONULL), only);
  ASSERT_TRUE(GetMonitorInfoW(only, &info));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
}

TEST_F(WindowLayerTest, OfOverlappingMonitorsAWindowIsOnTheOneWithMostOfItThenTheSmaller) {
  // A whole-desktop monitor listed first, and one mirrored inside it at twice its density: the rule
  // that MonitorFromWindow follows is the one a display's DPI for the window follows.
  const layer::Monitor whole{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1080}, true, 96};
  const layer::Monitor inner{RECT{0, 0, 720, 480}, RECT{0, 0, 720, 480}, false, 192};
  headless::SetMonitors({whole, inner});
  // Same order as given to the display, so an index from MonitorHolding and the bounds behind an
  // HMONITOR can be checked against one expected value.
  const std::vector<layer::Monitor> both = {whole, inner};
  struct Case {
    const char* name;
    RECT window;
    int expected;  // index of the monitor
  };
  // The second window's centre, at 667, 249, is on the inner monitor, but just 370 of its 635
  // columns are, while the whole monitor holds all of it. So area decides, not the centre. Equal
  // shares go to the smaller monitor.
  const Case cases[] = {
      {"inside both: the smaller", RECT{20, 100, 655, 399}, 1},
      {"centre on the inner one, most of it outside", RECT{350, 100, 985, 399}, 0},
      {"only on the whole one", RECT{800, 500, 1000, 600}, 0},
      {"a point on both: the smaller", RECT{10, 10, 10, 10}, 1},
  };
  auto bounds = [](HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(GetMonitorInfoW(monitor, &info));
    return info.rcMonitor;
  };
  Probe p({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RECT& expected = both[static_cast<std::size_t>(c.expected)].bounds;
    EXPECT_EQ(layer::MonitorHolding(both, c.window), c.expected);
    // An empty rectangle stands for a point, which no window can be placed as, so it is looked up
    // with MonitorFromPoint instead.
    if (c.window.right > c.window.left) {
      SetWindowPos(p.Handle(), nullptr, c.window.left, c.window.top, c.window.right - c.window.left,
                   c.window.bottom - c.window.top, SWP_NOACTIVATE);
      EXPECT_EQ(bounds(MonitorFromWindow(p.Handle(), MONITOR_DEFAULTTONULL)), expected);
    } else {
      EXPECT_EQ(bounds(MonitorFromPoint(POINT{c.window.left, c.window.top}, MONITOR_DEFAULTTONULL)), expected);
    }
  }
  EXPECT_EQ(layer::MonitorHolding(both, RECT{3000, 3000, 3100, 3100}), -1);
  EXPECT_EQ(layer::MonitorNearest(both, RECT{3000, 3000, 3100, 3100}), 0u);
}

TEST_F(WindowLayerTest, AWindowTheDisplayDestroyedIsDestroyedWithoutAskingTheDisplayAnythingOfIt) {
  // While it is being destroyed, the window tries to change what the display shows of it.
  Probe doomed({.name = "doomed", .onMessage = [](Probe& self, UINT msg, WPARAM) {
                  // Runs while the window is half destroyed but its handle still works. Each of
                  // these calls would normally reach the display, and here none may, since the
                  // display has already dropped the window.
                  if (msg != WM_DESTROY) return;
                  platform::SetWindowTitle(self.Handle(), "renamed");
                  platform::SetClientSize(self.Handle(), 50, 50);
                  SetWindowPos(self.Handle(), nullptr, 3, 3, 0, 0, SWP_NOSIZE);
                  EnableWindow(self.Handle(), FALSE);
                  SetCapture(self.Handle());
                  ShowWindow(self.Handle(), SW_SHOW);
                }});
  platform::WindowParams ownedParams;
  ownedParams.owner = doomed.Handle();
  ownedParams.proc = &DefWindowProcW;
  HWND owned = platform::CreateTopLevelWindow(ownedParams);
  SetWindowPos(owned, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // it is the active window
  MessageLog log;
  const std::size_t mark = headless::Requests().size();

  layer::DeliverDestroyed(doomed.Handle());

  EXPECT_FALSE(IsWindow(doomed.Handle()));
  EXPECT_FALSE(IsWindow(owned));
  // One notice that the window is gone, and nothing from the handler's six calls.
  EXPECT_EQ(RequestsFor(doomed.Handle(), mark), std::vector<std::string>{"WindowGone"});
  EXPECT_EQ(RequestsFor(owned, mark), (std::vector<std::string>{"WindowDestroyed"}))
      << "the window it owned is still on the display, and is destroyed there";
  std::vector<std::pair<HWND, UINT>> destroyed;
  for (const auto& e : log.entries) {
    if (e.msg == WM_DESTROY || e.msg == WM_NCDESTROY) destroyed.emplace_back(e.window, e.msg);
  }
  const std::vector<std::pair<HWND, UINT>> expected = {
      {owned, WM_DESTROY}, {owned, WM_NCDESTROY}, {doomed.Handle(), WM_DESTROY}, {doomed.Handle(), WM_NCDESTROY}};
  EXPECT_EQ(destroyed, expected) << "owned windows first";
  // The handler took the capture during WM_DESTROY, and the owned window was active. Neither may
  // remain recorded for a window that no longer exists.
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  layer::DeliverDestroyed(doomed.Handle());  // reported twice: the second finds nothing
  EXPECT_EQ(RequestsFor(doomed.Handle(), mark), std::vector<std::string>{"WindowGone"});
}

TEST_F(WindowLayerTest, TheApplicationWindowNeverReachesTheDisplay) {
  platform::WindowParams params;
  params.kind = platform::WindowKind::Application;
  params.proc = &DefWindowProcW;
  // Taken before the window is made, unlike in most tests here, so that a request made by its
  // creation would be caught too.
  const std::size_t mark = headless::Requests().size();
  HWND app = platform::CreateTopLevelWindow(params);
  platform::SetWindowTitle(app, "Pellisk");
  SetWindowPos(app, nullptr, 10, 10, 0, 0, SWP_NOSIZE);
  ShowWindow(app, SW_SHOWNOACTIVATE);
  EnableWindow(app, FALSE);
  EnableWindow(app, TRUE);
  SetCapture(app);
  ReleaseCapture();
  EXPECT_NE(MonitorFromWindow(app, MONITOR_DEFAULTTOPRIMARY), nullptr);
  DestroyWindow(app);
  EXPECT_EQ(RequestsFor(app, mark), std::vector<std::string>{}) << "a Win32 bookkeeping window no desktop shows";
}

// The window a disabled one hands the focus the desktop offers it, as Windows activates a disabled
// owner's popup.
TEST_F(WindowLayerTest, ADisabledWindowsFocusGoesToItsLastEnabledPopupElseToATaskModalBox) {
  Probe main({.name = "main"});
  auto owned = [](HWND owner, bool dialog = false) {
    platform::WindowParams params;
    params.owner = owner;
    params.proc = &DefWindowProcW;
    HWND h = dialog ? layer::CreateDialogWindow(params) : platform::CreateTopLevelWindow(params);
    // A window is created hidden and must be visible to be offered the focus. Showing it without
    // activation leaves the active window alone.
    ShowWindow(h, SW_SHOWNOACTIVATE);
    return h;
  };
  const HWND first = owned(main.Handle());
  const HWND second = owned(main.Handle());
  const HWND ofSecond = owned(second);  // owned through its owner
  Probe other({.name = "other"});
  EXPECT_EQ(layer::FocusTargetFor(main.Handle()), nullptr) << "an enabled window keeps the focus";
  EnableWindow(main.Handle(), FALSE);
  HWND none = nullptr;
  HWND box = nullptr;
  struct Case {
    const char* state;
    std::function<void()> change;
    // A pointer, because box gets its handle only when the last change runs; a value copied into
    // the table would still be null.
    const HWND* target;
  };
  const Case cases[] = {
      {"the last made of those it owns", [] {}, &ofSecond},
      {"not a hidden one", [&] { ShowWindow(ofSecond, SW_HIDE); }, &second},
      {"not a disabled one", [&] { EnableWindow(second, FALSE); }, &first},
      {"not a minimised one", [&] { ShowWindow(first, SW_SHOWMINNOACTIVE); }, &none},
      {"a task-modal box, which no window owns", [&] { box = owned(nullptr, true); }, &box},
  };
  // The changes add up, so the order of the cases matters: each one rules out the window chosen
  // before it, from ofSecond to second to first to none, until the box appears.
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(layer::FocusTargetFor(main.Handle()), *c.target) << c.state;
  }
  EXPECT_EQ(layer::FocusTargetFor(other.Handle()), nullptr) << "enabled";
}

TEST_F(WindowLayerTest, OneCascadeForTheSessionWhicheverDisplayAsks) {
  // The cascade is shared by the session and outlives a test, so without this the first slot would
  // depend on which tests ran earlier.
  layer::testing::RestartCascade();
  const RECT area{0, 0, 1000, 700};
  const layer::FrameExtents frame{4, 4, 30, 4};
  // The position is that of the client area: inset by the frame's 4 on the left and 30 at the top,
  // so the frame itself starts at the area's corner.
  EXPECT_EQ(layer::NextCascade(area, frame, 300, 200, 96).at, (POINT{4, 30}));
  EXPECT_EQ(layer::NextCascade(area, frame, 300, 200, 96).at, (POINT{34, 60})) << "a title bar down and right";
  EXPECT_EQ(layer::NextCascade(area, frame, 300, 200, 96).slot, 2u);
  // The window at slot 2 grew too large for it: back at the start, and the next goes on from there.
  const layer::Placement again = layer::CascadeAgain(area, frame, 950, 600, 96, 2);
  // Slot 2 lies at 64, 90, and 64 + 950 passes the area's width of 1000. At slot 0 it fits: 4 +
  // 950 + 4 = 958.
  EXPECT_EQ(again.slot, 0u);
  EXPECT_EQ(layer::NextCascade(area, frame, 300, 200, 96).slot, 1u);
  // One that still fits where it is leaves the cascade where it was.
  EXPECT_EQ(layer::CascadeAgain(area, frame, 310, 200, 96, 1).slot, 1u);
  // Keeping slot 1 neither advanced nor rewound the cascade, so the next window gets slot 2.
  EXPECT_EQ(layer::NextCascade(area, frame, 300, 200, 96).slot, 2u);
}

TEST(DisplayLost, IsOneEscapedLineAndExitCodeOne) {
  const std::string program = program_invocation_short_name;
  // The call ends the process, so the death test runs it in a child and matches its stderr. The
  // escape byte must appear as the visible text \x1b and the line break as a space, so the message
  // stays on one line and a terminal does not act on it.
  EXPECT_EXIT(layer::DisplayLost("lost the connection to X display \":0\"\x1b[2J\nrm -rf"), ::testing::ExitedWithCode(1),
              "^" + program + ": lost the connection to X display \":0\"\\\\x1b\\[2J rm -rf\n$");
}

}  // namespace
