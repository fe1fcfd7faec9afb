// SPDX-License-Identifier: MIT
// The X11 display alone, without the framework: windows made through the window layer, read back
// the way a desktop reads them (xprop, xwininfo, wmctrl, xdotool and a second X connection).
// Runs under tests/x11/xsession.py, which provides a private Xvfb with openbox.
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/layer/embedded_resources.h"
#include "platform/layer/layer.h"
#include "platform/layer/testing.h"
#include "platform/window_services.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_testing.h"
#include "tests/x11/second_client.h"

namespace x11 {
bool IsIconLayout(std::span<const std::uint8_t> resource);
}

namespace {

// ---- The program's resources: a window icon of one 2x2 image -----------------------------------
std::vector<std::uint8_t> LittleEndianWords(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

const std::vector<std::uint8_t>& IconWords() {
  // Rows top-down, ARGB: red, white, then blue, green.
  static const std::vector<std::uint8_t> icon = LittleEndianWords({2, 2, 0xFFFF0000, 0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00});
  return icon;
}

// ---- Running X clients -----------------------------------------------------------------------
std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

std::string Id(HWND window) { return std::to_string(x11::testing::XWindowOf(window)); }
std::string Xprop(HWND window, const std::string& props) { return Shell("xprop -id " + Id(window) + " " + props); }
std::string HexId(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

bool Listed(const std::string& title) {
  std::istringstream lines(Shell("wmctrl -l"));
  for (std::string line; std::getline(lines, line);) {
    if (line.size() >= title.size() && line.ends_with(" " + title)) return true;
  }
  return false;
}

int ListedCount() {
  std::istringstream lines(Shell("wmctrl -l"));
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.empty() ? 0 : 1;
  return count;
}

// Lets the display's events in until the condition holds, for at most five seconds.
bool PumpUntil(const std::function<bool()>& condition, double seconds = 5) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    layer::testing::PumpEvents(20);
  }
  return true;
}

void PumpFor(double seconds) { PumpUntil([] { return false; }, seconds); }

// A client area as a rectangle in root coordinates: as xwininfo reads it, or as the layer has it.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

int XwininfoField(const std::string& info, const std::string& key) {
  const auto at = info.find(key + ":");
  return at == std::string::npos ? -99999 : std::atoi(info.c_str() + at + key.size() + 1);
}

Rect DesktopRect(HWND window) {
  const std::string info = Shell("xwininfo -id " + std::to_string(x11::testing::XWindowOf(window)));
  return Rect{XwininfoField(info, "Absolute upper-left X"), XwininfoField(info, "Absolute upper-left Y"),
              XwininfoField(info, "Width"), XwininfoField(info, "Height")};
}

Rect LayerRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Where and at what size the program asked for the client area (WM_NORMAL_HINTS, program specified).
Rect AskedRect(HWND window) {
  const std::string hints = Xprop(window, "WM_NORMAL_HINTS");
  Rect r;
  const auto at = hints.find("program specified location: ");
  const auto size = hints.find("program specified size: ");
  if (at == std::string::npos || size == std::string::npos) return Rect{-99999, -99999, 0, 0};
  std::sscanf(hints.c_str() + at, "program specified location: %d, %d", &r.x, &r.y);
  std::sscanf(hints.c_str() + size, "program specified size: %d by %d", &r.width, &r.height);
  return r;
}

// left, right, top, bottom of the window manager's frame; empty until it has framed the window.
std::vector<unsigned long> Frame(HWND window) {
  return second_client::CardinalProperty(x11::testing::XWindowOf(window), "_NET_FRAME_EXTENTS");
}

// Hands queued messages to their windows, as a message loop would.
void DispatchQueued() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message != WM_QUIT) DispatchMessageW(&msg);
  }
}

// ---- Windows that write down what they receive ------------------------------------------------
struct Received {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Received>& Log() {
  static std::vector<Received> log;
  return log;
}

LRESULT RecordingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Log().push_back(Received{hWnd, msg, wParam, lParam});
  if (msg == WM_CLOSE) return 0;  // written down only: the test decides what closing does
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

int CountOf(HWND window, UINT message) {
  int n = 0;
  for (const auto& r : Log()) n += r.window == window && r.message == message ? 1 : 0;
  return n;
}

class X11DisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (!started) platform::Startup();
    started = true;
  }

  void TearDown() override {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) DestroyWindow(*it);
    created_.clear();
    PumpUntil([] { return ListedCount() == 0; });
    DispatchQueued();
    Log().clear();
  }

  HWND Make(std::string_view title, HWND owner = nullptr, COLORREF background = 0x00F0F0F0,
            platform::WindowKind kind = platform::WindowKind::Form) {
    platform::WindowParams params;
    params.kind = kind;
    params.title = title;
    params.clientWidth = 635;
    params.clientHeight = 299;
    params.owner = owner;
    params.taskbarButton = owner == nullptr && kind == platform::WindowKind::Form;
    params.background = background;
    params.proc = &RecordingProc;
    HWND h = platform::CreateTopLevelWindow(params);
    created_.push_back(h);
    return h;
  }

  // Shows the window and waits until the window manager has it on screen.
  void ShowAndWait(HWND window, const std::string& title) {
    ShowWindow(window, SW_SHOWNORMAL);
    ASSERT_TRUE(PumpUntil([&] { return Listed(title) && Shell("xwininfo -id " + Id(window)).find("IsViewable") != std::string::npos; }))
        << title << " never became a viewable managed window";
  }

  std::vector<HWND> created_;
};

TEST_F(X11DisplayTest, FormWindowsCarryWhatADesktopReads) {
  HWND app = Make("", nullptr, 0, platform::WindowKind::Application);
  HWND main = Make("Main \xC3\xA9t\xC3\xA9 \xE2\x9C\x93");  // "Main été ✓"
  HWND owned = Make("Owned", main);
  ShowWindow(app, SW_SHOWNA);
  ShowAndWait(main, "Main \xC3\xA9t\xC3\xA9 \xE2\x9C\x93");
  ShowAndWait(owned, "Owned");

  // The application object's window is the layer's alone: no X window, nothing on the desktop.
  EXPECT_EQ(x11::testing::XWindowOf(app), 0u);
  EXPECT_TRUE(IsWindowVisible(app));
  EXPECT_EQ(ListedCount(), 2) << Shell("wmctrl -l");

  const std::string props = Xprop(main, "_NET_WM_NAME WM_NAME WM_CLASS _NET_WM_PID WM_CLIENT_MACHINE WM_PROTOCOLS WM_NORMAL_HINTS _NET_WM_WINDOW_TYPE");
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Main \xC3\xA9t\xC3\xA9 \xE2\x9C\x93\""), std::string::npos) << props;
  EXPECT_EQ(second_client::StringProperty(x11::testing::XWindowOf(main), "WM_NAME"), "Main \xE9t\xE9 ?");
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"pellisk\", \"Pellisk\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(getpid())), std::string::npos) << props;
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_NE(props.find("WM_CLIENT_MACHINE(STRING) = \"" + std::string(host) + "\""), std::string::npos) << props;
  EXPECT_NE(props.find("WM_DELETE_WINDOW"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified size: 635 by 299"), std::string::npos) << props;
  // Windows placed the window (the program did not): its position is the program's to the
  // window manager, and it is the client area's (StaticGravity), as the layer's positions are.
  EXPECT_NE(props.find("program specified location:"), std::string::npos) << props;
  EXPECT_NE(props.find("window gravity: Static"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_NORMAL"), std::string::npos) << props;
  EXPECT_NE(Shell("xwininfo -id " + Id(main)).find("Width: 635\n  Height: 299"), std::string::npos);

  const std::string mainState = Xprop(main, "_NET_WM_STATE WM_TRANSIENT_FOR");
  EXPECT_EQ(mainState.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << mainState;
  EXPECT_NE(mainState.find("WM_TRANSIENT_FOR:  not found"), std::string::npos) << mainState;
  const std::string ownedState = Xprop(owned, "_NET_WM_STATE WM_TRANSIENT_FOR");
  EXPECT_NE(ownedState.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << ownedState;
  EXPECT_NE(ownedState.find("WM_TRANSIENT_FOR(WINDOW): window id # " + HexId(x11::testing::XWindowOf(main))), std::string::npos)
      << ownedState;

  platform::SetWindowTitle(owned, "Renamed");
  EXPECT_TRUE(PumpUntil([] { return Listed("Renamed"); }));
}

TEST_F(X11DisplayTest, BackgroundIsTheWindowColour) {
  // COLORREF is 0x00BBGGRR; the pixel of a 24-bit screen is 0xRRGGBB.
  const struct {
    COLORREF color;
    long pixel;
  } cases[] = {{0x00F0F0F0, 0xF0F0F0}, {0x00336699, 0x996633}, {0x000000FF, 0xFF0000}};
  for (const auto& c : cases) {
    HWND w = Make("Colour", nullptr, c.color);
    ShowAndWait(w, "Colour");
    long pixel = -1;
    PumpUntil([&] { return (pixel = second_client::PixelAt(x11::testing::XWindowOf(w), 10, 10)) == c.pixel; });
    EXPECT_EQ(pixel, c.pixel) << std::hex << "COLORREF 0x" << c.color;
    DestroyWindow(w);
    created_.clear();
    PumpUntil([] { return !Listed("Colour"); });
  }
}

TEST_F(X11DisplayTest, WindowIconComesFromTheIconResource) {
  HWND w = Make("Icon");
  layer::testing::PumpEvents(0);  // sends what was asked
  const std::vector<unsigned long> expected{2, 2, 0xFFFF0000, 0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00};
  EXPECT_EQ(second_client::CardinalProperty(x11::testing::XWindowOf(w), "_NET_WM_ICON"), expected);
}

TEST(X11IconLayout, AcceptsWholeImagesOnly) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"one image", LittleEndianWords({1, 1, 0x11223344}), true},
      {"two images", LittleEndianWords({1, 1, 0x11223344, 2, 1, 5, 6}), true},
      {"nothing", {}, false},
      {"a pixel short", LittleEndianWords({2, 1, 0x11223344}), false},
      {"a word too many", LittleEndianWords({1, 1, 0x11223344, 7}), false},
      {"a ragged end", {1, 0, 0, 0, 1, 0, 0, 0, 0x44, 0x33, 0x22}, false},
      {"65536 wide and no pixels", LittleEndianWords({65536, 1}), false},
      {"no width", LittleEndianWords({0, 1}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(x11::IsIconLayout(c.bytes), c.valid) << c.what;
}

TEST(X11ProtocolErrorText, NamesTheErrorAndTheRequest) {
  constexpr std::uint8_t kRandr = 140;
  const struct {
    std::uint8_t code, major;
    std::uint16_t minor;
    const char* expected;
  } cases[] = {
      {3, 8, 0, "X protocol error: BadWindow in request X_MapWindow (resource 0x2a)"},
      {1, 1, 0, "X protocol error: BadRequest in request X_CreateWindow (resource 0x2a)"},
      {17, 119, 0, "X protocol error: BadImplementation in request X_GetModifierMapping (resource 0x2a)"},
      {11, 127, 0, "X protocol error: BadAlloc in request X_NoOperation (resource 0x2a)"},
      {0, 0, 0, "X protocol error: error 0 in request 0.0 (resource 0x2a)"},
      {18, 120, 0, "X protocol error: error 18 in request 120.0 (resource 0x2a)"},
      {147, kRandr, 42, "X protocol error: error 147 in request RANDR 42 (resource 0x2a)"},
      {2, 150, 3, "X protocol error: BadValue in request 150.3 (resource 0x2a)"},
  };
  for (const auto& c : cases) {
    xcb_generic_error_t error{};
    error.error_code = c.code;
    error.major_code = c.major;
    error.minor_code = c.minor;
    error.resource_id = 0x2a;
    EXPECT_EQ(x11::ProtocolErrorText(error, kRandr), c.expected);
  }
}

TEST_F(X11DisplayTest, WindowIsMadeOnceAtTheSizeItHasWhenTheServerFirstHearsOfIt) {
  // A form is made while its description is read: first a window of no width, then its size and
  // its DPI scaling are applied. The server sees one window, made at the final size.
  second_client::Watcher watcher;
  platform::WindowParams params;
  params.title = "Settling";
  params.clientHeight = 299;
  params.taskbarButton = true;
  params.proc = &RecordingProc;
  HWND w = platform::CreateTopLevelWindow(params);
  created_.push_back(w);
  platform::SetClientSize(w, 635, 299);
  platform::SetClientSize(w, 953, 449);
  platform::SetWindowTitle(w, "Settled");
  ShowAndWait(w, "Settled");
  std::vector<std::string> created;
  for (const std::string& notice : watcher.Notices()) {
    if (notice.starts_with("create " + HexId(x11::testing::XWindowOf(w)) + " ")) created.push_back(notice);
  }
  EXPECT_EQ(created, std::vector<std::string>{"create " + HexId(x11::testing::XWindowOf(w)) + " 953x449"});
  EXPECT_EQ(second_client::StringProperty(x11::testing::XWindowOf(w), "WM_NAME"), "Settled");
}

TEST_F(X11DisplayTest, DisabledWindowKeepsTakingTheFocusAndPassesItToTheWindowThatDisabledIt) {
  // ICCCM's locally active model: input True and WM_TAKE_FOCUS, whatever the enabled state.
  HWND main = Make("Disabled owner");
  HWND popup = Make("Its popup", main);
  HWND other = Make("Someone else");
  ShowAndWait(main, "Disabled owner");
  ShowAndWait(popup, "Its popup");
  ShowAndWait(other, "Someone else");
  second_client::Watcher watcher;
  const unsigned long id = x11::testing::XWindowOf(main);
  watcher.WatchProperties(id);
  EnableWindow(main, FALSE);
  platform::SetWindowTitle(main, "Disabled owner ");  // a marker: the writes before it are in too
  std::vector<std::string> seen;
  ASSERT_TRUE(PumpUntil([&] {
    for (std::string& n : watcher.Notices()) seen.push_back(std::move(n));
    return std::find(seen.begin(), seen.end(), "property " + HexId(id) + " _NET_WM_NAME") != seen.end();
  }));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "property " + HexId(id) + " WM_HINTS"), 0) << "the enabled state is the layer's";
  const std::string hints = Xprop(main, "WM_HINTS WM_PROTOCOLS");
  EXPECT_NE(hints.find("accepts input or input focus: True"), std::string::npos) << hints;
  EXPECT_NE(hints.find("WM_TAKE_FOCUS"), std::string::npos) << hints;
  EXPECT_NE(hints.find("WM_DELETE_WINDOW"), std::string::npos) << hints;

  // The user works in another window, then clicks the disabled one: the window manager gives it
  // the focus, and it hands the focus on to the popup it owns, as Windows activates that popup.
  Shell("xdotool mousemove --window " + Id(other) + " 40 40 click 1");
  ASSERT_TRUE(PumpUntil([&] { return Shell("xdotool getwindowfocus") == Id(other) + "\n"; })) << Shell("xdotool getwindowfocus");
  Shell("xdotool mousemove --window " + Id(main) + " 40 40 click 1");
  EXPECT_TRUE(PumpUntil([&] { return Shell("xdotool getwindowfocus") == Id(popup) + "\n"; }))
      << "the focus is on " << Shell("xdotool getwindowfocus") << " (main " << Id(main) << ", popup " << Id(popup) << ")";
  DispatchQueued();
  EXPECT_EQ(CountOf(main, WM_LBUTTONDOWN), 0) << "a disabled window gets no input";
  EnableWindow(main, TRUE);
}

TEST_F(X11DisplayTest, CloseButtonReachesAnEnabledWindowOnly) {
  HWND w = Make("Closable");
  ShowAndWait(w, "Closable");
  Shell("wmctrl -i -c " + Id(w));
  EXPECT_TRUE(PumpUntil([&] { DispatchQueued(); return CountOf(w, WM_CLOSE) == 1; }));

  EnableWindow(w, FALSE);
  Shell("wmctrl -i -c " + Id(w));
  PumpFor(0.3);
  DispatchQueued();
  EXPECT_EQ(CountOf(w, WM_CLOSE), 1) << "a disabled window's close button must do nothing";

  EnableWindow(w, TRUE);
  Shell("wmctrl -i -c " + Id(w));
  EXPECT_TRUE(PumpUntil([&] { DispatchQueued(); return CountOf(w, WM_CLOSE) == 2; }));
}

TEST_F(X11DisplayTest, WindowsNobodyPlacedCascadeFromTheWorkAreaByATitleBarEach) {
  // A panel keeps the top 40 pixels: the work area starts below it.
  second_client::Panel panel(40);
  // The program learns of the work area as a desktop client does, from the root's property.
  auto work = [] {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    const POINT origin{0, 0};
    return GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info) ? info : MONITORINFO{};
  };
  ASSERT_TRUE(PumpUntil([&] { return work().rcWork.top == 40; }))
      << "the window manager never took the panel's strut into the work area, or the program never heard";
  EXPECT_EQ(work().rcWork.left, work().rcMonitor.left);
  EXPECT_EQ(work().rcWork.right, work().rcMonitor.right);
  EXPECT_EQ(work().rcWork.bottom, work().rcMonitor.bottom);
  layer::testing::RestartCascade();
  HWND first = Make("First");
  HWND second = Make("Second");
  ShowAndWait(first, "First");
  ShowAndWait(second, "Second");
  ASSERT_TRUE(PumpUntil([&] { return Frame(first).size() == 4 && Frame(second).size() == 4; }));
  // Where the program asks for each window: openbox places normal windows by its own policy, so
  // the request is what shows the cascade; the desktop tests see the result on each window manager.
  const Rect a = AskedRect(first), b = AskedRect(second);
  EXPECT_EQ(LayerRect(first), DesktopRect(first)) << "the layer has the client area where the desktop shows it";
  EXPECT_EQ(LayerRect(second), DesktopRect(second));

  // The first frame starts in the work area's top-left corner, its title bar whole under the
  // panel (before any frame is known, at the estimate of a frame).
  EXPECT_GT(a.x, 0) << a;
  EXPECT_LT(a.x, 40) << a;
  EXPECT_GE(a.y, 40 + 10) << a;
  EXPECT_LT(a.y, 40 + 60) << a;
  // The next one is down and right of it by the same step, at least a title bar: the first's
  // title bar shows.
  EXPECT_EQ(b.x - a.x, b.y - a.y) << a << " then " << b;
  EXPECT_GE(b.y - a.y, 20) << a << " then " << b;
  // Once a frame is known, the step is its title bar (_NET_FRAME_EXTENTS' top), and the window
  // starts as far in from the work area's corner as the frame's left and top.
  const auto frame = Frame(first);
  const int left = static_cast<int>(frame[0]), top = static_cast<int>(frame[2]);
  layer::testing::RestartCascade();
  HWND third = Make("Third");
  HWND fourth = Make("Fourth");
  ShowAndWait(third, "Third");
  ShowAndWait(fourth, "Fourth");
  const Rect c = AskedRect(third), d = AskedRect(fourth);
  EXPECT_EQ(c.x, left) << c;
  EXPECT_EQ(c.y, 40 + top) << c;
  EXPECT_EQ(d.x - c.x, top) << c << " then " << d;
  EXPECT_EQ(d.y - c.y, top) << c << " then " << d;
}

TEST_F(X11DisplayTest, PositionsAndSizesAreTheDesktopsWhoeverChangedThem) {
  HWND w = Make("Placed");
  ShowAndWait(w, "Placed");
  auto lastParam = [&](UINT message) {
    LPARAM last = -1;
    for (const auto& r : Log()) {
      if (r.window == w && r.message == message) last = r.lParam;
    }
    return last;
  };

  // The program places the client area; the window manager frames it there.
  SetWindowPos(w, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(PumpUntil([&] { return DesktopRect(w) == Rect{200, 150, 635, 299}; })) << DesktopRect(w);

  // The user moves it and resizes it: the layer follows, with WM_MOVE and WM_SIZE.
  Log().clear();
  Shell("xdotool windowmove " + Id(w) + " 300 250");
  EXPECT_TRUE(PumpUntil([&] { return LayerRect(w).x != 200 && LayerRect(w) == DesktopRect(w); }))
      << LayerRect(w) << " in the layer, " << DesktopRect(w) << " on the desktop";
  EXPECT_EQ(lastParam(WM_MOVE), MAKELONG(static_cast<WORD>(LayerRect(w).x), static_cast<WORD>(LayerRect(w).y)));
  Shell("xdotool windowsize " + Id(w) + " 500 400");
  EXPECT_TRUE(PumpUntil([&] { return LayerRect(w).width == 500 && LayerRect(w).height == 400; })) << LayerRect(w);
  EXPECT_EQ(lastParam(WM_SIZE), MAKELONG(500, 400));
  EXPECT_EQ(LayerRect(w), DesktopRect(w));

  // Hidden and shown again, it comes back where it was, whatever the window manager did with the
  // window while it was not managing it.
  const Rect before = DesktopRect(w);
  ShowWindow(w, SW_HIDE);
  ASSERT_TRUE(PumpUntil([&] { return !Listed("Placed"); }));
  ShowAndWait(w, "Placed");
  EXPECT_TRUE(PumpUntil([&] { return DesktopRect(w) == before; })) << DesktopRect(w) << ", was " << before;
  EXPECT_EQ(LayerRect(w), before);
}

TEST_F(X11DisplayTest, WindowDestroyedByAnotherClientIsDestroyedForTheLayerToo) {
  HWND main = Make("Doomed");
  HWND owned = Make("Doomed's own", main);
  ShowAndWait(main, "Doomed");
  ShowAndWait(owned, "Doomed's own");
  Log().clear();
  Shell("xdotool windowclose " + Id(main));
  // Before the program hears of it, it asks things of the window the server no longer has: the
  // errors are the news of its end, not faults to raise.
  platform::SetWindowTitle(main, "Renamed");
  platform::SetClientSize(main, 300, 200);
  SetCapture(main);
  EXPECT_FALSE(x11::testing::PointerGrabbed());
  ReleaseCapture();
  EXPECT_NO_THROW(EXPECT_TRUE(PumpUntil([&] { return !IsWindow(main); })));
  EXPECT_FALSE(IsWindow(owned)) << "the windows it owns go with it";
  std::vector<HWND> destroyed;
  for (const auto& r : Log()) {
    if (r.message == WM_DESTROY) destroyed.push_back(r.window);
  }
  EXPECT_EQ(destroyed, (std::vector<HWND>{owned, main})) << "owned windows first, as Windows destroys them";
  EXPECT_NO_THROW(PumpFor(0.3));
  EXPECT_TRUE(PumpUntil([] { return !Listed("Doomed's own"); }));
  // The connection goes on.
  HWND after = Make("After a loss");
  ShowAndWait(after, "After a loss");
}

TEST_F(X11DisplayTest, MinimisingTheOwnerHidesWhatItOwnsAndRestoringShowsIt) {
  HWND main = Make("Owner");
  HWND owned = Make("Owned one", main);
  ShowAndWait(main, "Owner");
  ShowAndWait(owned, "Owned one");

  // By the window manager, as a title-bar button or a taskbar would.
  Shell("xdotool windowminimize " + Id(main));
  EXPECT_TRUE(PumpUntil([&] { return IsIconic(main) && !IsWindowVisible(owned); }));
  EXPECT_TRUE(PumpUntil([&] { return !Listed("Owned one"); })) << Shell("wmctrl -l");
  EXPECT_NE(Xprop(main, "WM_STATE").find("Iconic"), std::string::npos);
  Shell("wmctrl -i -a " + Id(main));
  EXPECT_TRUE(PumpUntil([&] { return !IsIconic(main) && IsWindowVisible(owned); }));
  EXPECT_TRUE(PumpUntil([&] { return Listed("Owned one") && Xprop(main, "WM_STATE").find("Normal") != std::string::npos; }));

  // By the program.
  ShowWindow(main, SW_MINIMIZE);
  EXPECT_TRUE(PumpUntil([&] { return Xprop(main, "WM_STATE").find("Iconic") != std::string::npos && !Listed("Owned one"); }));
  EXPECT_TRUE(IsIconic(main));
  ShowWindow(main, SW_RESTORE);
  EXPECT_TRUE(PumpUntil([&] { return Xprop(main, "WM_STATE").find("Normal") != std::string::npos && Listed("Owned one"); }));
  EXPECT_TRUE(IsWindowVisible(owned));
  EXPECT_FALSE(IsIconic(owned));
}

TEST_F(X11DisplayTest, MaximisingAsksTheWindowManager) {
  HWND w = Make("Big");
  ShowAndWait(w, "Big");
  ShowWindow(w, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(PumpUntil([&] {
    const std::string state = Xprop(w, "_NET_WM_STATE");
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  })) << Xprop(w, "_NET_WM_STATE");
  ShowWindow(w, SW_SHOWNORMAL);
  EXPECT_TRUE(PumpUntil([&] { return Xprop(w, "_NET_WM_STATE").find("MAXIMIZED") == std::string::npos; }));
}

TEST_F(X11DisplayTest, CaptureHoldsThePointerAgainstOtherClients) {
  HWND w = Make("Holder");
  ShowAndWait(w, "Holder");
  SetCapture(w);
  ASSERT_TRUE(x11::testing::PointerGrabbed());
  EXPECT_EQ(second_client::TryGrabPointer(), "AlreadyGrabbed");
  ReleaseCapture();
  EXPECT_EQ(second_client::TryGrabPointer(), "GrabSuccess");
}

TEST_F(X11DisplayTest, MouseAndKeysReachAnEnabledWindowAsWin32Messages) {
  HWND w = Make("Input");
  ShowAndWait(w, "Input");
  Shell("xdotool mousemove --window " + Id(w) + " 30 40 click 1");
  ASSERT_TRUE(PumpUntil([&] { DispatchQueued(); return CountOf(w, WM_LBUTTONUP) == 1; }));
  // Each move is hit-tested first and then lets the window choose its cursor.
  std::vector<UINT> order;
  for (const auto& r : Log()) {
    if (r.window == w && (r.message == WM_NCHITTEST || r.message == WM_SETCURSOR)) order.push_back(r.message);
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], WM_NCHITTEST);
  EXPECT_EQ(order[1], WM_SETCURSOR);
  for (const auto& r : Log()) {
    if (r.message == WM_LBUTTONDOWN) {
      EXPECT_EQ(r.lParam, MAKELONG(30, 40));
      EXPECT_EQ(r.wParam & 0x0001, 1u) << "MK_LBUTTON while the button is down";
    }
  }
  EXPECT_EQ(CountOf(w, WM_LBUTTONDOWN), 1);

  Shell("xdotool key --window " + Id(w) + " Escape");
  ASSERT_TRUE(PumpUntil([&] { DispatchQueued(); return CountOf(w, WM_KEYUP) == 1; }));
  for (const auto& r : Log()) {
    if (r.message == WM_KEYDOWN) {
      EXPECT_EQ(r.wParam, 0x1Bu);
    }
  }

  EnableWindow(w, FALSE);
  Log().clear();
  Shell("xdotool mousemove --window " + Id(w) + " 50 60 click 1 key --window " + Id(w) + " Escape");
  PumpFor(0.3);
  DispatchQueued();
  EXPECT_EQ(CountOf(w, WM_LBUTTONDOWN), 0);
  EXPECT_EQ(CountOf(w, WM_KEYDOWN), 0);
  EnableWindow(w, TRUE);
}

TEST_F(X11DisplayTest, DpiIsXftDpiWhenSetElseTheScreens) {
  const char* expected = std::getenv("PELLISK_TEST_SCREEN_DPI");
  ASSERT_NE(expected, nullptr) << "run under the test's CMake registration, which names the screen's DPI";
  const unsigned screenDpi = static_cast<unsigned>(std::atoi(expected));
  HWND w = Make("Dpi");
  EXPECT_EQ(platform::GetWindowDpi(w), screenDpi);
  ShowAndWait(w, "Dpi");
  EXPECT_EQ(platform::GetWindowDpi(w), screenDpi);

  Shell("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t120\n'");
  EXPECT_TRUE(PumpUntil([&] { return CountOf(w, WM_DPICHANGED) == 1; }));
  EXPECT_EQ(platform::GetWindowDpi(w), 120u);
  for (const auto& r : Log()) {
    if (r.message == WM_DPICHANGED) {
      EXPECT_EQ(r.wParam, static_cast<WPARAM>(MAKELONG(120, 120)));
    }
  }
  Shell("xprop -root -remove RESOURCE_MANAGER");
  EXPECT_TRUE(PumpUntil([&] { return CountOf(w, WM_DPICHANGED) == 2; }));
  EXPECT_EQ(platform::GetWindowDpi(w), screenDpi);
}

// Monitors added with RandR for one test, and deleted when it ends, however it ends.
class AddedMonitors {
 public:
  struct Monitor {
    const char* name;
    int x, y, width, height, widthMm, heightMm;
  };
  explicit AddedMonitors(std::initializer_list<Monitor> monitors) {
    for (const Monitor& m : monitors) {
      if (!second_client::SetMonitor(m.name, m.x, m.y, m.width, m.height, m.widthMm, m.heightMm)) return;
      names_.push_back(m.name);
    }
    all_ = true;
  }
  ~AddedMonitors() {
    for (const std::string& name : names_) second_client::DeleteMonitor(name);
    PumpFor(0.2);
  }
  AddedMonitors(const AddedMonitors&) = delete;
  AddedMonitors& operator=(const AddedMonitors&) = delete;
  bool All() const { return all_; }

 private:
  std::vector<std::string> names_;
  bool all_ = false;
};

TEST_F(X11DisplayTest, MovingToAMonitorOfAnotherDpiScalesTheWindow) {
  HWND w = Make("Mover");
  ShowAndWait(w, "Mover");
  Shell("xdotool windowmove " + Id(w) + " 20 20");
  PumpFor(0.2);
  // Split the screen into a 96 DPI monitor on the left and a 144 DPI one on the right.
  const AddedMonitors monitors({{"PELLISK-LEFT", 0, 0, 640, 1024, 169, 271}, {"PELLISK-RIGHT", 640, 0, 640, 1024, 113, 181}});
  ASSERT_TRUE(monitors.All());
  EXPECT_TRUE(PumpUntil([&] { return platform::GetWindowDpi(w) == 96; })) << platform::GetWindowDpi(w);
  Log().clear();

  Shell("xdotool windowmove " + Id(w) + " 700 100");
  EXPECT_TRUE(PumpUntil([&] { return CountOf(w, WM_DPICHANGED) == 1; }));
  EXPECT_EQ(platform::GetWindowDpi(w), 144u);
  Shell("xdotool windowmove " + Id(w) + " 10 100");
  EXPECT_TRUE(PumpUntil([&] { return CountOf(w, WM_DPICHANGED) == 2; }));
  EXPECT_EQ(platform::GetWindowDpi(w), 96u);
  std::vector<WPARAM> reported;
  for (const auto& r : Log()) {
    if (r.message == WM_DPICHANGED) reported.push_back(r.wParam);
  }
  EXPECT_EQ(reported, (std::vector<WPARAM>{static_cast<WPARAM>(MAKELONG(144, 144)), static_cast<WPARAM>(MAKELONG(96, 96))}));
}

TEST_F(X11DisplayTest, AWindowHasTheDpiOfTheMonitorThatMonitorFromWindowNames) {
  HWND w = Make("Overlap");
  ShowAndWait(w, "Overlap");
  // A 96 DPI monitor, and a 144 DPI one mirrored inside its top-left corner.
  const AddedMonitors monitors({{"PELLISK-WHOLE", 0, 0, 1200, 1000, 318, 265}, {"PELLISK-INNER", 0, 0, 720, 480, 127, 85}});
  ASSERT_TRUE(monitors.All());
  struct Case {
    const char* name;
    int x, y;  // the frame's, which the window manager puts the client a border and a title bar from
    unsigned dpi;
    RECT monitor;
  };
  const Case cases[] = {
      {"inside both: the smaller", 20, 100, 144, RECT{0, 0, 720, 480}},
      {"centre on the inner one, most of it outside", 300, 100, 96, RECT{0, 0, 1200, 1000}},
      {"inside both again", 40, 100, 144, RECT{0, 0, 720, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell("xdotool windowmove " + Id(w) + " " + std::to_string(c.x) + " " + std::to_string(c.y));
    EXPECT_TRUE(PumpUntil([&] {
      RECT r{};
      GetWindowRect(w, &r);
      return r.left >= c.x && r.left < c.x + 40 && platform::GetWindowDpi(w) == c.dpi;
    })) << platform::GetWindowDpi(w);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info));
    EXPECT_EQ(info.rcMonitor.left, c.monitor.left);
    EXPECT_EQ(info.rcMonitor.right, c.monitor.right);
    EXPECT_EQ(info.rcMonitor.bottom, c.monitor.bottom);
  }
}

TEST_F(X11DisplayTest, ProtocolErrorsBecomeExceptionsNamingTheError) {
  // Requests whose errors are expected (windows of other clients come and go) raise nothing, now
  // or later, whether their errors come with a reply or in the event stream.
  const unsigned long gone = second_client::GoneWindow();
  EXPECT_EQ(x11::testing::WmStateOf(gone), 0u);
  EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);
  EXPECT_NO_THROW(PumpFor(0.3));

  x11::testing::SendBadRequest();
  std::string message;
  try {
    PumpUntil([] { return false; }, 2);
  } catch (const platform::Error& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("BadWindow"), std::string::npos) << message;
  EXPECT_NE(message.find("X_MapWindow"), std::string::npos) << message;
  // Raised once: the connection goes on working.
  HWND w = Make("After error");
  ShowAndWait(w, "After error");
}

// 0xFFRRGGBB pixels in four quadrants, and what a 24-bit screen shows of them (0xRRGGBB).
layer::Image Quadrants(int width, int height, const std::uint32_t (&colours)[4]) {
  layer::Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.pixels[static_cast<std::size_t>(y) * width + x] = colours[(y >= height / 2) * 2 + (x >= width / 2)];
  }
  return image;
}

TEST_F(X11DisplayTest, DialogShowsItsPixelsAndShowsThemAgainWhenExposed) {
  // 635x299 pixels are 760 KB: more than one request may carry, so the image goes in parts.
  platform::WindowParams params;
  params.title = "Dialog";
  params.clientWidth = 635;
  params.clientHeight = 299;
  params.taskbarButton = true;
  params.background = 0x00F0F0F0;
  params.proc = &RecordingProc;
  HWND w = layer::CreateDialogWindow(params);
  created_.push_back(w);
  layer::Window* record = layer::Find(w);
  record->content = Quadrants(635, 299, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF336699});
  layer::TheDisplay().ContentChanged(*record);  // not on screen yet: drawn when first exposed
  ShowAndWait(w, "Dialog");
  const unsigned long id = x11::testing::XWindowOf(w);
  const struct {
    int x, y;
    long pixel;
  } corners[] = {{2, 2, 0xFF0000}, {632, 2, 0x00FF00}, {2, 296, 0x0000FF}, {632, 296, 0x336699}, {317, 149, 0x336699}};
  for (const auto& c : corners) {
    long pixel = -1;
    PumpUntil([&] { return (pixel = second_client::PixelAt(id, c.x, c.y)) == c.pixel; });
    EXPECT_EQ(pixel, c.pixel) << std::hex << "at " << std::dec << c.x << "," << c.y;
  }
  const std::string props = Xprop(w, "_NET_WM_WINDOW_TYPE WM_NORMAL_HINTS");
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified minimum size: 635 by 299"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified maximum size: 635 by 299"), std::string::npos) << props;
  EXPECT_NE(second_client::CardinalProperty(id, "_NET_WM_ICON").size(), 6u) << "a dialog carries no icon of its own";

  // New content shows at once; covered and uncovered again, it is drawn again.
  record->content = Quadrants(635, 299, {0xFF101010, 0xFF202020, 0xFF303030, 0xFF404040});
  layer::TheDisplay().ContentChanged(*record);
  long pixel = -1;
  EXPECT_TRUE(PumpUntil([&] { return (pixel = second_client::PixelAt(id, 632, 296)) == 0x404040; })) << std::hex << pixel;
  Shell("xdotool windowminimize " + Id(w));
  PumpUntil([&] { return IsIconic(w) != FALSE; });
  ShowWindow(w, SW_RESTORE);
  EXPECT_TRUE(PumpUntil([&] { return (pixel = second_client::PixelAt(id, 2, 2)) == 0x101010; })) << std::hex << pixel;
}

bool Mapped(const char* library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

TEST_F(X11DisplayTest, MessageBoxIsADialogThatDisablesTheOtherWindowsUntilDismissed) {
  EXPECT_FALSE(Mapped("libfreetype") || Mapped("libfontconfig")) << "fonts are to be loaded by the first message box, not before";
  HWND main = Make("Box owner");
  ShowAndWait(main, "Box owner");
  const std::string user = std::string(std::getenv("PELLISK_TEST_DIR") ? std::getenv("PELLISK_TEST_DIR") : ".") + "/box_user.py";
  for (const char* action : {"return", "escape", "click", "close"}) {
    SCOPED_TRACE(action);
    const std::string caption = std::string("Box ") + action;
    const std::string report = "/tmp/pellisk-box-" + std::to_string(getpid()) + "-" + action;
    const std::string command = "python3 '" + user + "' '" + caption + "' " + action + " " + report + " " + Id(main) + " &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Log().clear();
    alarm(30);  // a box nobody can dismiss must fail the test, not hang it
    platform::ShowMessageBox(main, caption, "Something went wrong.\nSecond line.", platform::MessageBoxKind::Error, false);
    alarm(0);

    std::ifstream in(report);
    std::stringstream seen;
    seen << in.rdbuf();
    std::remove(report.c_str());
    EXPECT_NE(seen.str().find("WM_TRANSIENT_FOR(WINDOW): window id # " + HexId(x11::testing::XWindowOf(main))), std::string::npos)
        << seen.str();
    EXPECT_NE(seen.str().find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << seen.str();
    EXPECT_NE(seen.str().find("accepts input or input focus: True"), std::string::npos)
        << "the owner still takes the focus from the window manager, to pass it to the box\n" << seen.str();
    EXPECT_TRUE(IsWindowEnabled(main));
    int disables = 0, enables = 0;
    for (const auto& r : Log()) {
      if (r.window == main && r.message == WM_ENABLE) (r.wParam ? enables : disables)++;
    }
    EXPECT_EQ(disables, 1);
    EXPECT_EQ(enables, 1);
    EXPECT_TRUE(PumpUntil([&] { return !Listed(caption); }));
  }
  EXPECT_TRUE(Mapped("libfreetype") && Mapped("libfontconfig"));
  // The box gone, the window it belonged to has the focus again.
  EXPECT_TRUE(PumpUntil([&] { return Shell("xdotool getwindowfocus") == Id(main) + "\n"; })) << Shell("xdotool getwindowfocus");
}

}  // namespace

std::span<const layer::EmbeddedResource> layer::EmbeddedResources() {
  static const EmbeddedResource table[] = {{"MAINICON", IconWords().data(), IconWords().size()}};
  return table;
}
