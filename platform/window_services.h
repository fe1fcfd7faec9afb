// SPDX-License-Identifier: MIT
// The window services the framework uses, and nothing more.
// On Windows the Win32 names below are the system's own; elsewhere our window layer
// (platform/layer) provides them with the same documented effect. Framework code includes
// this header and never a window system's own headers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else

// ---- Types, with Win32's sizes and meanings -------------------------------------------------
struct HWND__;
using HWND = HWND__*;  // a handle, never a pointer to dereference: the layer checks it in a registry
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;  // names a monitor while the set of monitors stays as it is
using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using COLORREF = DWORD;
using LPCWSTR = const wchar_t*;
#define CALLBACK
using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

struct POINT {
  LONG x;
  LONG y;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct MONITORINFO {
  DWORD cbSize;     // sizeof(MONITORINFO), set by the caller
  RECT rcMonitor;   // the monitor's rectangle in screen coordinates
  RECT rcWork;      // the part of it that panels and docks leave to windows
  DWORD dwFlags;    // MONITORINFOF_PRIMARY for the primary monitor
};
inline constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;
// What MonitorFromWindow and MonitorFromPoint answer when no monitor holds the window or point.
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0x00000000;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 0x00000001;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 0x00000002;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(i))))
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEW(32650)

inline constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr LONG MAKELONG(WORD lo, WORD hi) { return static_cast<LONG>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16)); }
// Two words in a message parameter, zero-extended as windows.h's macros make them.
inline constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(lo, hi))); }
inline constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(lo, hi))); }

// number * numerator / denominator with a 64-bit product, rounded half away from zero; -1 when
// denominator is 0 or the result does not fit an int.
inline int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  std::int64_t p = std::int64_t{number} * numerator;
  std::int64_t q = denominator;
  if (q < 0) {
    p = -p;
    q = -q;
  }
  const std::int64_t r = p >= 0 ? (p + q / 2) / q : -((-p + q / 2) / q);
  return r < INT32_MIN || r > INT32_MAX ? -1 : static_cast<int>(r);
}

// A COLORREF is 0x00BBGGRR.
inline constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr unsigned GetRValue(COLORREF c) { return c & 0xFF; }
inline constexpr unsigned GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
inline constexpr unsigned GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }

// ---- Messages ----------------------------------------------------------------------------------
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
// Sent to every top-level window when the system's colours change (GetSysColor's answers).
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
// wParam: the new DPI in both words. lParam: a RECT* with the window rectangle the system
// suggests for it, which the window should take (SetWindowPos).
inline constexpr UINT WM_DPICHANGED = 0x02E0;
inline constexpr UINT WM_USER = 0x0400;

// WM_SHOWWINDOW's lParam when an owner is minimised or restored.
inline constexpr LPARAM SW_PARENTCLOSING = 1;
inline constexpr LPARAM SW_PARENTOPENING = 3;

// WM_SIZE's wParam; lParam holds the client area's width (low word) and height (high word).
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_ACTIVATE's wParam.
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;

// Mouse messages' wParam: the buttons and keys held, after the event.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
// WM_MOUSEWHEEL's delta for one notch of the wheel, in wParam's high word; positive away from the user.
inline constexpr int WHEEL_DELTA = 120;

// The virtual key the layer treats apart: Alt's, whose messages are the system's (WM_SYSKEYDOWN).
inline constexpr WPARAM VK_MENU = 0x12;  // Alt

// WM_NCHITTEST results.
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;

// ---- ShowWindow commands -------------------------------------------------------------------------
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// ---- Window styles -------------------------------------------------------------------------------
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

// ---- GetSysColor indices ---------------------------------------------------------------------------
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNTEXT = 18;

inline constexpr int GWLP_USERDATA = -21;

// ---- SetWindowPos flags: the ones honoured here --------------------------------------------------
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;

// ---- The services ----------------------------------------------------------------------------------
// Each does what Win32 documents for it; the comments say what the framework relies on.

// The window holding the mouse capture on this thread, or null.
HWND GetCapture();
// Gives hWnd the mouse capture; the previous holder, if another, gets WM_CAPTURECHANGED. Returns it.
HWND SetCapture(HWND hWnd);
// Takes the capture from its holder, which gets WM_CAPTURECHANGED (lParam 0). TRUE also when none held it.
BOOL ReleaseCapture();

// Calls the window procedure at once and returns its result; 0 for an invalid handle.
LRESULT SendMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the window's thread; FALSE for an invalid handle.
BOOL PostMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Makes GetMessageW return WM_QUIT once the queue is empty.
void PostQuitMessage(int exitCode);
// Waits for the next message; 0 for WM_QUIT, else nonzero. Our layer throws what the display
// reports (an X error, say), and platform::DisplayUnavailable when nothing can ever arrive.
BOOL GetMessageW(MSG* msg, HWND hWnd, UINT filterMin, UINT filterMax);
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;
// Takes the next message if one is waiting, without waiting.
BOOL PeekMessageW(MSG* msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMsg);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// The default handling: WM_CLOSE destroys the window; WM_CANCELMODE releases a capture the window
// holds; WM_SETCURSOR sets the window's class cursor over its client area; WM_NCHITTEST hit-tests.
LRESULT DefWindowProcW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Calls fn for each top-level window of the thread (owned ones included) in creation order, until
// it returns FALSE. The list is taken before the first call.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC fn, LPARAM lParam);
DWORD GetCurrentThreadId();
DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* processId);

BOOL IsWindow(HWND hWnd);  // false for a destroyed or made-up handle
BOOL IsWindowVisible(HWND hWnd);
BOOL IsWindowEnabled(HWND hWnd);
BOOL IsIconic(HWND hWnd);
BOOL IsZoomed(HWND hWnd);
// Disabling sends WM_CANCELMODE first; a change of state sends WM_ENABLE. Returns whether the
// window was disabled before.
BOOL EnableWindow(HWND hWnd, BOOL enable);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND hWnd, int cmd);
// Destroys the windows it owns first, then the window itself (WM_DESTROY, WM_NCDESTROY).
BOOL DestroyWindow(HWND hWnd);
HWND GetForegroundWindow();
HWND SetFocus(HWND hWnd);
HWND GetFocus();

LONG_PTR GetWindowLongPtrW(HWND hWnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hWnd, int index, LONG_PTR value);
BOOL GetClientRect(HWND hWnd, RECT* rect);
// The window's rectangle in screen coordinates. Our layer draws no frame of its own (the window
// manager's is not the program's), so its window rectangle is the client area's.
BOOL GetWindowRect(HWND hWnd, RECT* rect);
// Moves and sizes the window: x, y and cx, cy unless SWP_NOMOVE or SWP_NOSIZE. A change of size
// sends WM_SIZE, a move WM_MOVE. The window is activated unless SWP_NOACTIVATE. Our layer keeps
// no stacking order of its own, so insertAfter is not read.
BOOL SetWindowPos(HWND hWnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

// The monitor that has the largest part of the window (or holds the point); when none does, flags
// say what to answer: null, the primary monitor, or the nearest one.
HMONITOR MonitorFromWindow(HWND hWnd, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
// Fills info (whose cbSize the caller set); FALSE for a handle that names no monitor.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

BOOL GetCursorPos(POINT* point);
HWND WindowFromPoint(POINT point);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// Sets the cursor shape shown for this thread's windows; returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
COLORREF GetSysColor(int index);

#endif  // !_WIN32

// ---- Services with no single Win32 call, in the terms the framework needs --------------------------
namespace platform {

// The window system cannot be reached, or can never send anything again; what() says which display.
class DisplayUnavailable : public Error {
 public:
  using Error::Error;
};

// Connects to the window system; throws DisplayUnavailable. Called once, before anything else here.
void Startup();
// Disconnects; windows must be destroyed before.
void Shutdown();

// The running executable's full path.
std::string ModuleFileName();
// The application's title, by which assistive technologies name the program where it is known as
// a whole (AT-SPI's application); Windows' name each of its windows alone, and keep nothing.
void SetApplicationTitle(std::string_view utf8Title);
// The show command the process was started with (its startup information's, else SW_SHOWDEFAULT).
int StartupShowCommand();

// COM and OLE for the UI thread, as a single-threaded apartment. Each Initialize is paired with an
// Uninitialize by its caller.
void InitializeOle();
void UninitializeOle();
void InitializeCom();
void UninitializeCom();

// A raw-data resource of the executable, found by name the way the loader finds one; empty when
// there is none. The bytes live as long as the process.
std::span<const std::uint8_t> FindRawDataResource(std::string_view name);

enum class WindowKind {
  Application,  // the application object's own window: zero size, tool window, no title, no taskbar button
  Form,         // a sizeable top-level window with a title bar
};

struct WindowParams {
  WindowKind kind = WindowKind::Form;
  std::string_view title;
  int clientWidth = 0;   // pixels at the window's DPI
  int clientHeight = 0;
  HWND owner = nullptr;  // an owned window stays above its owner and hides while the owner is minimised
  bool taskbarButton = false;
  COLORREF background = 0;
  std::string_view iconResource;  // an icon-group resource for the title bar; empty for none
  WNDPROC proc = nullptr;
  void* userData = nullptr;  // read back with GetWindowLongPtrW(GWLP_USERDATA)
};

// Creates a hidden top-level window; throws a std::exception naming what failed.
HWND CreateTopLevelWindow(const WindowParams& params);
void SetWindowTitle(HWND window, std::string_view utf8Title);
void SetClientSize(HWND window, int width, int height);
void SetWindowBackground(HWND window, COLORREF color);
// The DPI of the monitor the window is on (96 where the system scales nothing). Our layer keeps it
// within 48 to 960, whatever a display reports.
unsigned GetWindowDpi(HWND window);
// A maximised or minimised window comes back to its restore rectangle: its client size there is
// scaled from oldDpi to newDpi, so that the form comes back at its size in points. Nothing happens
// to a window in neither state. Our layer keeps a form's own size while the desktop imposes
// another and scales it when the desktop lets go, so there this does nothing.
void ScaleRestoreSize(HWND window, unsigned oldDpi, unsigned newDpi);

enum class MessageBoxKind { Error, Information };
// Shows a message box with the kind's sign and an OK button, and returns when the user dismisses
// it. A null owner with taskModal true disables all of the thread's windows while it is up, as a
// task-modal box does. Our layer also writes "<program>: <caption>: <text>" to stderr, disables
// all of the thread's windows for any box, and shows one box at a time: a request made while a
// box is up or going (an error in a window the box disables, say) writes only that line.
void ShowMessageBox(HWND owner, std::string_view caption, std::string_view text, MessageBoxKind kind, bool taskModal);

}  // namespace platform
