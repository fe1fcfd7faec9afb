// SPDX-License-Identifier: MIT
// The layer's handle registry: every window's record by its handle, made and destroyed as Win32
// makes and destroys windows, the thread's windows in creation order, the display the records are
// shown on, and the program's start and end on it.
#include "platform/layer/atspi.h"
#include "platform/layer/cursors.h"
#include "platform/layer/state.h"
#include "platform/layer/text.h"

#include <unistd.h>

#include <csignal>
#include <atomic>
#include <utility>

namespace layer {
namespace {

std::unique_ptr<Display>& DisplaySlot() {
  static std::unique_ptr<Display> display;
  return display;
}

}  // namespace

State& MakeState() {
  static State state;
  return state;
}

Display& TheDisplay() {
  auto& slot = DisplaySlot();
  if (!slot) slot = CreateDisplay();
  return *slot;
}

Window* Find(HWND window) {
  return S().windows.Find(reinterpret_cast<std::uintptr_t>(window));
}

HWND HandleOf(const Window& window) { return reinterpret_cast<HWND>(window.handle); }

std::vector<HWND> AllWindows() {
  std::vector<HWND> result;
  result.reserve(S().windows.Size());
  for (Window* w = S().windows.First(); w; w = w->createdAfter) result.push_back(HandleOf(*w));
  return result;
}

void DisplayLost(std::string_view line) {
  text::WriteProgramLine(line);
  _exit(1);
}

void DeliverDestroyed(HWND window) {
  Window* w = Find(window);
  if (!w) return;
  w->goneFromDisplay = true;
  DestroyWindow(window);
}

void ResetForTesting() {
  State& s = S();
  s.windows.Clear();
  s.queue.clear();
  s.quitPosted = false;
  s.quitCode = 0;
  s.capture = s.focus = s.active = nullptr;
  s.cursor = nullptr;
  s.spy = nullptr;
  s.spyContext = nullptr;
  s.cascadeStep = 0;
  ResetInput();
}

}  // namespace layer

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC fn, LPARAM lParam) {
  std::vector<HWND> list;
  for (Window* w = S().windows.First(); w; w = w->createdAfter) {
    if (w->thread == threadId && !w->destroying) list.push_back(layer::HandleOf(*w));
  }
  for (HWND h : list) {
    if (!Find(h)) continue;  // destroyed by an earlier call
    if (!fn(h, lParam)) return FALSE;
  }
  return list.empty() ? FALSE : TRUE;
}

DWORD GetCurrentThreadId() {
  static std::atomic<DWORD> next{1};
  thread_local const DWORD id = next++;
  return id;
}

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* processId) {
  Window* w = Find(hWnd);
  if (!w) return 0;
  if (processId) *processId = static_cast<DWORD>(getpid());
  return w->thread;
}

BOOL IsWindow(HWND hWnd) { return Find(hWnd) ? TRUE : FALSE; }

BOOL DestroyWindow(HWND hWnd) {
  Window* w = Find(hWnd);
  if (!w) return FALSE;
  if (w->destroying) return TRUE;
  w->destroying = true;
  // Owned windows go first, as Windows destroys them before their owner.
  for (HWND h : layer::AllWindows()) {
    Window* owned = Find(h);
    if (owned && owned->owner == hWnd) DestroyWindow(h);
  }
  if ((w = Find(hWnd)) == nullptr) return TRUE;
  if (w->visible) {
    w->visible = false;
    if (Display* d = DisplayOf(*w)) d->ShowStateChanged(*w);
  }
  if (S().capture == hWnd) ReleaseCapture();
  if (S().active == hWnd) layer::SetActive(nullptr);
  if (S().focus == hWnd) SetFocus(nullptr);
  SendMessageW(hWnd, WM_DESTROY, 0, 0);
  SendMessageW(hWnd, WM_NCDESTROY, 0, 0);
  if ((w = Find(hWnd)) == nullptr) return TRUE;
  // A handler may have taken the capture, the activation or the focus back while the window went:
  // none may point at a dead handle.
  if (S().capture == hWnd) {
    S().capture = nullptr;
    layer::TheDisplay().CaptureChanged(nullptr);
  }
  if (S().active == hWnd) S().active = nullptr;
  if (S().focus == hWnd) S().focus = nullptr;
  if (Display* d = DisplayOf(*w)) {
    d->WindowDestroyed(*w);
  } else if (w->goneFromDisplay) {
    layer::TheDisplay().WindowGone(*w);
  }
  S().windows.Remove(*w);
  return TRUE;
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int index) {
  Window* w = Find(hWnd);
  return w && index == GWLP_USERDATA ? w->userData : 0;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int index, LONG_PTR value) {
  Window* w = Find(hWnd);
  if (!w || index != GWLP_USERDATA) return 0;
  return std::exchange(w->userData, value);
}

COLORREF GetSysColor(int index) {
  // The classic light scheme that Windows ships, as RGB in COLORREF order (0x00BBGGRR).
  switch (index) {
    case COLOR_WINDOW: return 0x00FFFFFF;
    case COLOR_WINDOWTEXT: return 0x00000000;
    case COLOR_BTNFACE: return 0x00F0F0F0;
    case COLOR_BTNTEXT: return 0x00000000;
    default: return 0x00000000;
  }
}

namespace platform {

void Startup() {
  // A write to a closed pipe or socket (stderr whose reader went away, a display that went) fails
  // with EPIPE, which each writer handles, instead of ending the program by signal.
  std::signal(SIGPIPE, SIG_IGN);
  layer::TheDisplay().Connect();
  layer::atspi::JoinWait();
}

void Shutdown() {
  for (HWND h : layer::AllWindows()) DestroyWindow(h);
  layer::atspi::LeaveWait();
  layer::TheDisplay().Disconnect();
}

int StartupShowCommand() { return SW_SHOWDEFAULT; }

// No COM on this platform: the apartment calls keep their pairing and do nothing.
void InitializeOle() {}
void UninitializeOle() {}
void InitializeCom() {}
void UninitializeCom() {}

namespace {
HWND CreateWindowRecord(const WindowParams& params, bool dialog) {
  if (params.owner && !Find(params.owner)) throw platform::Error("Error creating window: the owner window does not exist");
  auto window = std::make_unique<Window>();
  Window& w = *window;
  w.thread = GetCurrentThreadId();
  w.kind = params.kind;
  w.dialog = dialog;
  w.title = params.title;
  w.clientWidth = params.kind == WindowKind::Application ? 0 : layer::ClampSize(params.clientWidth);
  w.clientHeight = params.kind == WindowKind::Application ? 0 : layer::ClampSize(params.clientHeight);
  w.owner = params.owner;
  w.taskbarButton = params.kind == WindowKind::Form && params.taskbarButton;
  w.background = params.background;
  w.iconResource = params.iconResource;
  w.proc = params.proc;
  w.userData = reinterpret_cast<LONG_PTR>(params.userData);
  w.classCursor = LoadCursorW(nullptr, IDC_ARROW);
  S().windows.Add(std::move(window));
  HWND handle = layer::HandleOf(w);
  try {
    if (Display* d = layer::DisplayOf(w)) {
      d->WindowCreated(w);
      w.dpi = layer::ClampDpi(d->Dpi(w));
    }
  } catch (...) {
    S().windows.Remove(w);
    throw;
  }
  SendMessageW(handle, WM_CREATE, 0, 0);
  return handle;
}
}  // namespace

HWND CreateTopLevelWindow(const WindowParams& params) { return CreateWindowRecord(params, false); }

void SetWindowTitle(HWND window, std::string_view utf8Title) {
  Window* w = Find(window);
  if (!w || w->title == utf8Title) return;
  w->title = utf8Title;
  if (Display* d = DisplayOf(*w)) d->TitleChanged(*w);
}

void SetWindowBackground(HWND window, COLORREF color) {
  Window* w = Find(window);
  if (!w || w->background == color) return;
  w->background = color;
  if (Display* d = DisplayOf(*w)) d->BackgroundChanged(*w);
}

}  // namespace platform

HWND layer::CreateDialogWindow(const platform::WindowParams& params) { return platform::CreateWindowRecord(params, true); }
