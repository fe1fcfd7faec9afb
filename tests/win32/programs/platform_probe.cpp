// SPDX-License-Identifier: MIT
// Checks the Windows realisation of the platform services against the system's own window
// manager, one line per check. Exit code 0 when every check holds, 2 when one fails.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/window_services.h"

namespace {

// Runs two groups of checks between platform::Startup and platform::Shutdown: first the resource
// lookup and module path, then the life of real windows from creation to destruction. Each step
// calls a platform service and reads the outcome back through plain Win32 calls, so the service is
// not its own witness. ProbeProc notes in `seen` what a window procedure can observe, and `seen`
// is cleared before each phase that reads it. Expected errors are turned into text by MessageOf
// and checked like other results. A failed check is counted and the run goes on.
int failures = 0;

void Check(bool holds, const std::string& what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAILED", what.c_str());
  if (!holds) ++failures;
}

// What the framework's procedure would see of its window while it is created and destroyed.
struct Seen {
  bool userDataAtNcCreate = false;
  bool ncDestroy = false;
};
Seen seen;

LRESULT CALLBACK ProbeProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  // 0x5EED is the user data given to the main window below; it is only compared as a number, never
  // used as an address. Windows sharing this procedure write to the same record, so the flag tells
  // of the latest creation.
  if (msg == WM_NCCREATE) seen.userDataAtNcCreate = GetWindowLongPtrW(window, GWLP_USERDATA) == 0x5EED;
  if (msg == WM_NCDESTROY) seen.ncDestroy = true;
  return DefWindowProcW(window, msg, wParam, lParam);
}

BOOL CALLBACK CountWindow(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// Counts the thread's top-level windows, hidden ones included. Callers compare two counts instead
// of expecting a fixed number, since the thread may own other windows too.
int ThreadWindowCount() {
  int count = 0;
  EnumThreadWindows(GetCurrentThreadId(), &CountWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

SIZE ClientSize(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// Catches platform::Error alone; another exception goes on to main and ends the probe. The text
// returned when nothing is thrown matches none of the expected prefixes, so a call that wrongly
// succeeds fails its check.
template <typename Call>
std::string MessageOf(Call call) {
  try {
    call();
  } catch (const platform::Error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

void ProbeResources() {
  const auto form = platform::FindRawDataResource("TFORM1");
  // The size is tested first so that reading four bytes stays within the resource, and the view
  // gets an explicit length because the data need not end in a zero.
  Check(form.size() > 4 && std::string_view(reinterpret_cast<const char*>(form.data()), 4) == "TPF0",
        "TFORM1 is found and starts with its signature");
  const auto lower = platform::FindRawDataResource("tform1");
  // Comparing the data pointers asks for the very same bytes in memory, not merely for equal
  // content.
  Check(lower.data() == form.data() && lower.size() == form.size(), "names match without regard to case");
  Check(platform::FindRawDataResource("NOSUCHFORM").empty(), "an unknown name gives no bytes");
  const std::string path = platform::ModuleFileName();
  Check(path.size() > 3 && path[1] == ':' && path.ends_with("\\PlatformProbe.exe"),
        "the module file name is the full path of the executable: " + path);
}

void ProbeWindows() {
  platform::WindowParams app;
  app.kind = platform::WindowKind::Application;
  app.proc = &ProbeProc;
  app.iconResource = "MAINICON";
  HWND appWindow = platform::CreateTopLevelWindow(app);
  RECT appRect{};
  GetWindowRect(appWindow, &appRect);
  // Starts as "x" so that an empty title seen afterwards was really written by GetWindowTextW.
  wchar_t title[8] = L"x";
  GetWindowTextW(appWindow, title, 8);
  const auto appStyle = static_cast<DWORD>(GetWindowLongPtrW(appWindow, GWL_STYLE));
  const auto appExStyle = static_cast<DWORD>(GetWindowLongPtrW(appWindow, GWL_EXSTYLE));
  Check(appRect.right == appRect.left && appRect.bottom == appRect.top, "the application window has zero size");
  Check(title[0] == L'\0', "the application window has an empty title");
  // The mask keeps the popup, caption and system menu bits, and equality with WS_POPUP demands the
  // first set and the others clear. WS_CAPTION includes WS_BORDER, so a border would fail this
  // too.
  Check((appStyle & (WS_POPUP | WS_CAPTION | WS_SYSMENU)) == WS_POPUP && (appExStyle & WS_EX_TOOLWINDOW) != 0,
        "the application window is a tool-window popup without caption or system menu");
  Check(!IsWindowVisible(appWindow), "windows are created hidden");

  // Forgets what the application window, which uses the same procedure, has recorded.
  seen = {};
  platform::WindowParams main;
  main.title = "Probe\xC3\xA9";  // a non-ASCII title goes through as UTF-16
  main.clientWidth = 200;
  main.clientHeight = 100;
  main.taskbarButton = true;
  main.background = RGB(240, 240, 240);
  main.iconResource = "MAINICON";
  main.proc = &ProbeProc;
  main.userData = reinterpret_cast<void*>(0x5EED);
  HWND mainWindow = platform::CreateTopLevelWindow(main);
  Check(seen.userDataAtNcCreate, "the procedure reads its user data from WM_NCCREATE on");
  Check(GetWindowLongPtrW(mainWindow, GWLP_USERDATA) == 0x5EED, "GWLP_USERDATA holds the user data");
  const unsigned dpi = platform::GetWindowDpi(mainWindow);
  const SIZE client = ClientSize(mainWindow);
  // The requested width is in 96 DPI units: at 144 DPI, 200 becomes 200 * 144 / 96 = 300 pixels.
  Check(client.cx == MulDiv(200, static_cast<int>(dpi), 96) || (dpi == 96 && client.cx == 200),
        "the client area is the size asked for at 96 DPI: " + std::to_string(client.cx) + "x" +
            std::to_string(client.cy) + " at " + std::to_string(dpi));
  Check(dpi != 96 || client.cy == 100, "the client height is the one asked for");
  Check((GetWindowLongPtrW(mainWindow, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0, "a taskbar button: WS_EX_APPWINDOW");
  Check(GetWindow(mainWindow, GW_OWNER) == nullptr, "the main window has no owner");
  wchar_t wideTitle[16] = {};
  GetWindowTextW(mainWindow, wideTitle, 16);
  Check(std::wstring_view(wideTitle) == L"Probe\u00E9", "the title arrives as UTF-16");
  // Its class's icons, which the system shows for a window that was sent none of its own.
  const auto mainIcon = [](int widthMetric, int heightMetric) {
    // With LR_SHARED the system returns the same handle for the same icon and size, which makes
    // comparing handles meaningful, and it keeps ownership, so nothing is destroyed here.
    return reinterpret_cast<LONG_PTR>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON,
                                                 GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), LR_SHARED));
  };
  // The nonzero test comes first, as two failed loads would otherwise compare equal.
  Check(mainIcon(SM_CXICON, SM_CYICON) != 0 &&
            static_cast<LONG_PTR>(GetClassLongPtrW(mainWindow, GCLP_HICON)) == mainIcon(SM_CXICON, SM_CYICON) &&
            static_cast<LONG_PTR>(GetClassLongPtrW(mainWindow, GCLP_HICONSM)) == mainIcon(SM_CXSMICON, SM_CYSMICON),
        "the window carries the MAINICON group as its big and small icon");
  Check(GetClassLongPtrW(appWindow, GCLP_HICON) == GetClassLongPtrW(mainWindow, GCLP_HICON),
        "the application window, asked for the same icon group, has the same icons");

  // These are pixels as they stand: 300 by 150 is expected at any DPI, unlike the sizes given at
  // creation.
  platform::SetClientSize(mainWindow, 300, 150);
  const SIZE resized = ClientSize(mainWindow);
  Check(resized.cx == 300 && resized.cy == 150, "SetClientSize sets the client area, not the frame");
  platform::SetWindowTitle(mainWindow, "Renamed");
  GetWindowTextW(mainWindow, wideTitle, 16);
  Check(std::wstring_view(wideTitle) == L"Renamed", "SetWindowTitle renames");

  // Copies the main window's parameters, so procedure, icon and user data stay the same and only
  // title, owner and taskbar button differ.
  platform::WindowParams second = main;
  second.title = "Second";
  second.owner = mainWindow;
  second.taskbarButton = false;
  HWND secondWindow = platform::CreateTopLevelWindow(second);
  // GA_PARENT leaves owners out and gives the desktop for a top-level window, whereas GetParent
  // could return the owner and blur the difference.
  Check(GetWindow(secondWindow, GW_OWNER) == mainWindow && GetAncestor(secondWindow, GA_PARENT) == GetDesktopWindow() &&
            (GetWindowLongPtrW(secondWindow, GWL_STYLE) & WS_CHILD) == 0,
        "the owner argument makes an owned top-level window, not a child");
  Check((GetWindowLongPtrW(secondWindow, GWL_EXSTYLE) & WS_EX_APPWINDOW) == 0, "an owned window: no WS_EX_APPWINDOW");
  RECT mainRect{};
  RECT secondRect{};
  GetWindowRect(mainWindow, &mainRect);
  GetWindowRect(secondWindow, &secondRect);
  Check(secondRect.left > mainRect.left && secondRect.top > mainRect.top,
        "a default-positioned window is placed down and right of the one before: " + std::to_string(mainRect.left) +
            "," + std::to_string(mainRect.top) + " then " + std::to_string(secondRect.left) + "," +
            std::to_string(secondRect.top));

  // Taken just before the failing call, so a half-made window left behind would raise the second
  // count.
  const int before = ThreadWindowCount();
  platform::WindowParams noIcon = main;
  noIcon.iconResource = "NOSUCHICON";
  const std::string iconError = MessageOf([&] { platform::CreateTopLevelWindow(noIcon); });
  Check(iconError.starts_with("Loading icon NOSUCHICON failed: "), "a missing icon is an error naming it: " + iconError);
  Check(ThreadWindowCount() == before, "a window whose creation failed is not left behind");

  // Cleared again so that a WM_NCDESTROY from an earlier creation or failure cannot satisfy the
  // check below.
  seen = {};
  DestroyWindow(mainWindow);  // the owned window goes with it
  Check(seen.ncDestroy && !IsWindow(mainWindow) && !IsWindow(secondWindow),
        "destroying the owner destroys the owned window; the procedure sees WM_NCDESTROY");
  DestroyWindow(appWindow);

  // Uses the destroyed window's handle on purpose; 1400 is the system's code for an invalid window
  // handle. No window is created by the probe in between, since handle values can be reused.
  const std::string titleError = MessageOf([&] { platform::SetWindowTitle(mainWindow, "gone"); });
  Check(titleError.starts_with("SetWindowTextW failed: ") && titleError.find("1400") != std::string::npos,
        "a failed call is an exception naming the call and the system's error: " + titleError);
}

}  // namespace

int main() {
  try {
    platform::Startup();
    ProbeResources();
    ProbeWindows();
    platform::Shutdown();
  } catch (const std::exception& e) {
    // An exception that gets here skips the remaining checks, so it counts as a failure and the
    // exit code becomes 2.
    std::printf("FAILED: unexpected exception: %s\n", e.what());
    ++failures;
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 2;
}
