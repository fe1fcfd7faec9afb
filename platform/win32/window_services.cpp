// SPDX-License-Identifier: MIT
// The window services on Windows in the framework's terms: the window classes, top-level windows
// of the two kinds and their default placement, titles, client sizes, DPI and message boxes.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/system_error.h"
#include "platform/window_services.h"

namespace platform {

using win32::ThrowLastError;
using win32::Widen;

namespace {

constexpr wchar_t kClassName[] = L"PelliskWindow";
// The class's window bytes hold the window's record; GWLP_USERDATA stays the framework's.
constexpr int kRecordSlot = 0;

// The window classes, one for each icon the windows carry (the first carries none). A window
// takes its icons from its class, which the system reads once when it makes the window, rather
// than from two WM_SETICON messages: Wine's X11 driver answers each of those by converting both
// icons for the window manager once more (at start-up, 13 updates of the window manager's icon
// property in place of none).
struct WindowClass {
  std::wstring icon;  // the icon-group resource; empty for none
  ATOM atom;
};
std::vector<WindowClass> windowClasses;

// What the platform keeps per window: the framework's procedure and the background brush.
struct WindowRecord {
  WNDPROC proc = nullptr;
  HBRUSH background = nullptr;

  WindowRecord() = default;
  WindowRecord(const WindowRecord&) = delete;
  WindowRecord& operator=(const WindowRecord&) = delete;
  ~WindowRecord() {
    if (background != nullptr) DeleteObject(background);
  }
};

// Handed to WM_NCCREATE through CreateWindowExW's last argument.
struct CreateContext {
  WindowRecord* record;
  void* userData;
  bool adopted;  // the window took the record and frees it at WM_NCDESTROY
};

WindowRecord* StoredRecord(HWND window) {
  return reinterpret_cast<WindowRecord*>(GetWindowLongPtrW(window, kRecordSlot));
}

// As StoredRecord, for a handle from outside: null for a window of another class, whose window
// bytes mean something else.
WindowRecord* RecordOf(HWND window) {
  const auto atom = static_cast<ATOM>(GetClassLongPtrW(window, GCW_ATOM));
  for (const WindowClass& windowClass : windowClasses) {
    if (atom != 0 && windowClass.atom == atom) return StoredRecord(window);
  }
  return nullptr;
}

// The class's window procedure. It paints the background and passes everything else to the
// framework's procedure, which catches every exception: noexcept makes sure none unwinds into
// the system, which cannot take one.
LRESULT CALLBACK RouteMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
  if (msg == WM_NCCREATE) {
    auto* context = static_cast<CreateContext*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, kRecordSlot, reinterpret_cast<LONG_PTR>(context->record));
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(context->userData));
    context->adopted = true;
  }
  WindowRecord* record = StoredRecord(window);
  // WM_GETMINMAXINFO comes before WM_NCCREATE, when the window has no record yet.
  if (record == nullptr) return DefWindowProcW(window, msg, wParam, lParam);
  if (msg == WM_ERASEBKGND && record->background != nullptr) {
    RECT client{};
    GetClientRect(window, &client);
    FillRect(reinterpret_cast<HDC>(wParam), &client, record->background);
    return 1;
  }
  const LRESULT result = record->proc != nullptr ? record->proc(window, msg, wParam, lParam)
                                                 : DefWindowProcW(window, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(window, kRecordSlot, 0);
    delete record;
  }
  return result;
}

// Loads a function that older systems lack; null where absent.
template <typename Function>
Function LoadUser32(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

unsigned SystemDpi() {
  using GetDpiForSystemFn = UINT(WINAPI*)();
  static const auto getDpiForSystem = LoadUser32<GetDpiForSystemFn>("GetDpiForSystem");
  return getDpiForSystem != nullptr ? getDpiForSystem() : 96;
}

// The window rectangle that gives a client area of width x height at dpi.
SIZE WindowSizeFor(int width, int height, DWORD style, DWORD exStyle, unsigned dpi) {
  using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = LoadUser32<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  RECT rect{0, 0, width, height};
  const BOOL adjusted = adjustForDpi != nullptr ? adjustForDpi(&rect, style, FALSE, exStyle, dpi)
                                                : AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  if (!adjusted) ThrowLastError("AdjustWindowRectEx");
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// The class of the windows that carry the icon group iconResource (none when empty), registered
// the first time it is asked for.
ATOM ClassFor(std::string_view iconResource) {
  const std::wstring icon = Widen(iconResource);
  for (const WindowClass& windowClass : windowClasses) {
    if (windowClass.icon == icon) return windowClass.atom;
  }
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &RouteMessage;
  windowClass.cbWndExtra = sizeof(LONG_PTR);
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  const std::wstring name = icon.empty() ? std::wstring(kClassName) : kClassName + (L"." + icon);
  windowClass.lpszClassName = name.c_str();
  if (!icon.empty()) {
    // LR_SHARED: the system keeps the icons for the module's lifetime; nobody destroys them.
    auto load = [&](int widthMetric, int heightMetric) {
      auto* loaded = static_cast<HICON>(LoadImageW(windowClass.hInstance, icon.c_str(), IMAGE_ICON,
                                                   GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric),
                                                   LR_SHARED));
      if (loaded == nullptr) ThrowLastError("Loading icon " + std::string(iconResource));
      return loaded;
    };
    windowClass.hIcon = load(SM_CXICON, SM_CYICON);
    windowClass.hIconSm = load(SM_CXSMICON, SM_CYSMICON);
  }
  windowClasses.reserve(windowClasses.size() + 1);  // so that the push below cannot fail after registering
  const ATOM atom = RegisterClassExW(&windowClass);
  if (atom == 0) ThrowLastError("RegisterClassExW");
  windowClasses.push_back(WindowClass{icon, atom});
  return atom;
}

// Cascading of default-positioned windows.
//
// Windows gives each window created at CW_USEDEFAULT a spot down and to the right of the one it
// gave before, so that a new window leaves the title bar of the last one in sight. Wine gives every
// such window the top-left corner of the work area and asks the X window manager for exactly that
// spot, which xfwm4, fluxbox and icewm grant: Form2 then covers Form1 to the pixel. So when the
// system gives a window the very spot it gave the last default-positioned one, it is not
// cascading, and the window is moved one step on from where the last one went: the height of its
// title bar and top frame, across and down. Windows does not give the same default spot twice in a
// row, so there this changes nothing. A step that would leave the monitor's work area starts again
// at the system's spot.
struct DefaultPlacement {
  POINT system;  // where the system put the last default-positioned window
  POINT placed;  // where that window went
};
std::optional<DefaultPlacement> lastDefaultPlacement;

void CascadeIfPlacedOnTheLast(HWND window) {
  RECT frame{};
  POINT clientOrigin{0, 0};
  if (!GetWindowRect(window, &frame)) ThrowLastError("GetWindowRect");
  if (!ClientToScreen(window, &clientOrigin)) ThrowLastError("ClientToScreen");
  const POINT system{frame.left, frame.top};
  POINT placed = system;
  const auto& last = lastDefaultPlacement;
  if (last && last->system.x == system.x && last->system.y == system.y) {
    const LONG step = clientOrigin.y - frame.top;
    placed = {last->placed.x + step, last->placed.y + step};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromPoint(system, MONITOR_DEFAULTTONEAREST), &monitor)) {
      ThrowLastError("GetMonitorInfoW");
    }
    if (placed.x + (frame.right - frame.left) > monitor.rcWork.right ||
        placed.y + (frame.bottom - frame.top) > monitor.rcWork.bottom) {
      placed = system;
    }
    if (!SetWindowPos(window, nullptr, placed.x, placed.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE)) {
      ThrowLastError("SetWindowPos");
    }
  }
  lastDefaultPlacement = DefaultPlacement{system, placed};
}

HBRUSH CreateBackground(COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  if (brush == nullptr) ThrowLastError("CreateSolidBrush");
  return brush;
}

}  // namespace

void Startup() {
  // Per-monitor DPI awareness comes from the manifest, before any code of ours runs.
  ClassFor({});
}

void Shutdown() {
  for (const WindowClass& windowClass : windowClasses) {
    UnregisterClassW(MAKEINTATOM(windowClass.atom), GetModuleHandleW(nullptr));
  }
  windowClasses.clear();
}

HWND CreateTopLevelWindow(const WindowParams& params) {
  const ATOM windowClass = ClassFor(params.iconResource);
  auto record = std::make_unique<WindowRecord>();
  record->proc = params.proc;

  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0;
  int y = 0;
  SIZE size{0, 0};
  unsigned createdAtDpi = 0;
  if (params.kind == WindowKind::Application) {
    // No caption, no system menu, shown without activation by the framework: the window is
    // visible and enabled to Win32 yet never becomes a window on the desktop, also under Wine.
    style = WS_POPUP | WS_CLIPSIBLINGS;
    exStyle = WS_EX_TOOLWINDOW;
  } else {
    style = WS_OVERLAPPEDWINDOW;
    exStyle = params.taskbarButton ? WS_EX_APPWINDOW : 0;
    x = CW_USEDEFAULT;
    y = CW_USEDEFAULT;
    // The window does not exist yet, so it has no DPI of its own: size it for the system's and
    // correct it below if it lands on a monitor of another DPI.
    createdAtDpi = SystemDpi();
    size = WindowSizeFor(params.clientWidth, params.clientHeight, style, exStyle, createdAtDpi);
    record->background = CreateBackground(params.background);
  }

  CreateContext context{record.get(), params.userData, false};
  const std::wstring title = Widen(params.title);
  // For a top-level window the "parent" argument sets its OWNER, not a parent: an owned window
  // stays above its owner, has no taskbar button of its own and hides while the owner is minimised.
  HWND window = CreateWindowExW(exStyle, MAKEINTATOM(windowClass), title.c_str(), style, x, y, size.cx, size.cy,
                                params.owner, nullptr, GetModuleHandleW(nullptr), &context);
  // From WM_NCCREATE on, the window owns the record and frees it when it is destroyed, also
  // when creation fails after that point.
  if (context.adopted) record.release();
  if (window == nullptr) ThrowLastError("CreateWindowExW");

  try {
    if (x == CW_USEDEFAULT) CascadeIfPlacedOnTheLast(window);
    if (params.kind == WindowKind::Form && GetWindowDpi(window) != createdAtDpi) {
      SetClientSize(window, params.clientWidth, params.clientHeight);
    }
  } catch (...) {
    DestroyWindow(window);
    throw;
  }
  return window;
}

void SetWindowTitle(HWND window, std::string_view utf8Title) {
  if (!SetWindowTextW(window, Widen(utf8Title).c_str())) ThrowLastError("SetWindowTextW");
}

void SetClientSize(HWND window, int width, int height) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  const SIZE size = WindowSizeFor(width, height, style, exStyle, GetWindowDpi(window));
  if (!SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy,
                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE)) {
    ThrowLastError("SetWindowPos");
  }
}

void ScaleRestoreSize(HWND window, unsigned oldDpi, unsigned newDpi) {
  if (oldDpi == 0 || oldDpi == newDpi || !(IsZoomed(window) || IsIconic(window))) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) ThrowLastError("GetWindowPlacement");
  // The restore rectangle was laid out at the old DPI, so its client area is what is left inside
  // the frame the system gives the style there. Not the window's own frame: a minimised window's
  // rectangle is its icon's, with no client area (160x24 around 0x0 under Wine).
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & ~DWORD{WS_MAXIMIZE | WS_MINIMIZE};
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  const SIZE oldFrame = WindowSizeFor(0, 0, style, exStyle, oldDpi);
  RECT& normal = placement.rcNormalPosition;
  const int width = MulDiv(normal.right - normal.left - oldFrame.cx, static_cast<int>(newDpi), static_cast<int>(oldDpi));
  const int height = MulDiv(normal.bottom - normal.top - oldFrame.cy, static_cast<int>(newDpi), static_cast<int>(oldDpi));
  // Around it, the frame of the DPI the window has now, which it comes back with.
  const SIZE size = WindowSizeFor(std::max(width, 0), std::max(height, 0), style, exStyle, GetWindowDpi(window));
  normal.right = normal.left + size.cx;
  normal.bottom = normal.top + size.cy;
  // Shown in the state it is in, without activating it: a DPI change must not take the focus.
  placement.showCmd = SW_SHOWNA;
  if (!SetWindowPlacement(window, &placement)) ThrowLastError("SetWindowPlacement");
}

void SetWindowBackground(HWND window, COLORREF color) {
  WindowRecord* record = RecordOf(window);
  if (record == nullptr) return;
  HBRUSH brush = CreateBackground(color);
  if (record->background != nullptr) DeleteObject(record->background);
  record->background = brush;
  InvalidateRect(window, nullptr, TRUE);
}

unsigned GetWindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = LoadUser32<GetDpiForWindowFn>("GetDpiForWindow");
  const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(window) : 0;
  return dpi != 0 ? dpi : 96;
}

void ShowMessageBox(HWND owner, std::string_view caption, std::string_view text, MessageBoxKind kind,
                    bool taskModal) {
  UINT type = MB_OK;
  switch (kind) {
    case MessageBoxKind::Error:
      type |= MB_ICONERROR;
      break;
    case MessageBoxKind::Information:
      type |= MB_ICONINFORMATION;
      break;
  }
  if (taskModal) type |= MB_TASKMODAL;
  if (MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(), type) == 0) ThrowLastError("MessageBoxW");
}

}  // namespace platform
