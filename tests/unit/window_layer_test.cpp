// SPDX-License-Identifier: MIT
// Our window layer keeps Win32's documented effects.
#include <thread>

#include "tests/unit/fixture.h"

namespace {

class WindowLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { headless::Reset(); }
  void TearDown() override { headless::Reset(); }

  static int Count(const Probe& p, UINT msg) { return static_cast<int>(std::count(p.received.begin(), p.received.end(), msg)); }
};

TEST_F(WindowLayerTest, EnableWindowReportsThePreviousStateAndNotifiesOnlyOnAChange) {
  Probe p({});
  EXPECT_FALSE(EnableWindow(p.Handle(), TRUE)) << "was not disabled";
  EXPECT_EQ(Count(p, WM_ENABLE), 0);

  EXPECT_FALSE(EnableWindow(p.Handle(), FALSE));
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
  layer::DeliverCloseRequest(p.Handle());
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "nothing was queued for the disabled window";

  EnableWindow(p.Handle(), TRUE);
  for (UINT msg : input) layer::DeliverInput(p.Handle(), msg, 0, 0);
  int delivered = 0;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&m);
    ++delivered;
  }
  EXPECT_EQ(delivered, 4);
}

TEST_F(WindowLayerTest, CaptureChangesAreAnnouncedToTheHolder) {
  Probe a({.name = "a"});
  Probe b({.name = "b"});
  EXPECT_EQ(SetCapture(a.Handle()), nullptr);
  EXPECT_EQ(GetCapture(), a.Handle());
  EXPECT_EQ(headless::PointerGrabbedFor(), a.Handle());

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
  layer::DeliverInput(b.Handle(), WM_LBUTTONDOWN, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, a.Handle());
}

BOOL CALLBACK Collect(HWND window, LPARAM param) {
  auto* seen = reinterpret_cast<std::vector<HWND>*>(param);
  seen->push_back(window);
  return seen->size() < 2 ? TRUE : FALSE;  // stops after the second
}

TEST_F(WindowLayerTest, EnumThreadWindowsListsThisThreadsWindowsInCreationOrder) {
  Probe first({.name = "first"});
  platform::WindowParams owned;
  owned.owner = first.Handle();
  HWND ownedWindow = platform::CreateTopLevelWindow(owned);
  Probe third({.name = "third", .visible = false});

  HWND otherThreads = nullptr;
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
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(std::uintptr_t{0xDEAD0000})));
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(~std::uintptr_t{0})));

  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(owner));
  EXPECT_FALSE(IsWindow(owned)) << "owned windows go with their owner";
  EXPECT_FALSE(EnableWindow(owner, FALSE));
  EXPECT_EQ(SendMessageW(owner, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(owner, WM_USER, 0, 0));
}

TEST_F(WindowLayerTest, MinimisingAnOwnerHidesItsOwnedWindowsUntilRestored) {
  Probe owner({.name = "owner"});
  platform::WindowParams params;
  params.owner = owner.Handle();
  HWND owned = platform::CreateTopLevelWindow(params);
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
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER);
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_THROW(GetMessageW(&m, nullptr, 0, 0), platform::DisplayUnavailable) << "with nothing that could arrive, it says so";
}

}  // namespace
