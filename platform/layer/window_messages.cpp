// SPDX-License-Identifier: MIT
// Messages and the queue: messages sent at once and posted, the message loop's calls (which wait
// in the one wait, layer/wait.h), input routed to its window, and the default window procedure.
#include "platform/layer/state.h"
#include "platform/layer/wait.h"

#include <algorithm>
#include <cstdint>

namespace layer {
namespace {

// The range also covers the button and double-click messages, which lie between the move and the
// vertical wheel.
bool IsMouseMessage(UINT msg) { return msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL; }

// WM_CHAR lies inside this range, so typed characters are routed like key presses.
bool IsKeyboardMessage(UINT msg) { return msg >= WM_KEYDOWN && msg <= WM_SYSKEYUP; }

// A null hWnd accepts messages for every window, and thread messages too. The message range counts
// as no filter only when both ends are zero.
bool Matches(const MSG& m, HWND hWnd, UINT min, UINT max) {
  if (hWnd != nullptr && m.hwnd != hWnd) return false;
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

// Searches from the oldest entry, so messages that pass the same filter come out in posting order
// and skipped ones keep their places. On false, out is left untouched.
bool TakeMessage(MSG* out, HWND hWnd, UINT min, UINT max, bool remove) {
  auto& q = S().queue;
  auto it = std::find_if(q.begin(), q.end(), [&](const MSG& m) { return Matches(m, hWnd, min, max); });
  if (it == q.end()) return false;
  *out = *it;
  if (remove) q.erase(it);
  return true;
}

}  // namespace

std::uint64_t PostedCount() { return S().posted; }

void DeliverInput(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Capture is applied before the lookup, so the enabled check below is made on the capturing
  // window and not on the one under the pointer.
  if (IsMouseMessage(msg) && S().capture) window = S().capture;
  Window* w = Find(window);
  if (!w || !w->enabled) return;  // a disabled window gets no mouse or keyboard input
  if (IsKeyboardMessage(msg) && S().focus) window = S().focus;
  PostMessageW(window, msg, wParam, lParam);
}

void DeliverCloseRequest(HWND window) {
  Window* w = Find(window);
  if (!w || !w->enabled) return;  // as Windows does, a disabled window's close button does nothing
  PostMessageW(window, WM_CLOSE, 0, 0);
}

void SetMessageSpy(MessageSpy spy, void* context) {
  S().spy = spy;
  S().spyContext = context;
}

}  // namespace layer

// Runs the window procedure before returning and never touches the queue. The spy sees the message
// first, and dispatched messages too, since DispatchMessageW comes through here. An unknown
// window, or one without a procedure, gives 0.
LRESULT SendMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(hWnd);
  if (!w || !w->proc) return 0;
  if (S().spy) S().spy(hWnd, msg, wParam, lParam, S().spyContext);
  return w->proc(hWnd, msg, wParam, lParam);
}

// A null hWnd is accepted and queued as a message for no window, which DispatchMessageW later
// drops. A window that can't be found is refused.
BOOL PostMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd && !Find(hWnd)) return FALSE;
  S().queue.push_back(MSG{hWnd, msg, wParam, lParam, 0, POINT{0, 0}});
  ++S().posted;
  return TRUE;
}

// Quit is a flag and not a queue entry, so messages posted after it are still delivered first. A
// second call before it is fetched just replaces the exit code.
void PostQuitMessage(int exitCode) {
  S().quitPosted = true;
  S().quitCode = exitCode;
  ++S().posted;
}

BOOL GetMessageW(MSG* msg, HWND hWnd, UINT filterMin, UINT filterMax) {
  for (;;) {
    if (layer::TakeMessage(msg, hWnd, filterMin, filterMax, true)) return TRUE;
    if (S().quitPosted) {
      // Like Windows: WM_QUIT comes once the queue has nothing else, and only once.
      S().quitPosted = false;
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(S().quitCode), 0, 0, POINT{0, 0}};
      return FALSE;
    }
    // A wake-up may bring nothing that passes the filter, so both checks run again before the next
    // wait.
    layer::WaitAndRead(-1);
  }
}

// Never waits. A pending quit is reported whatever the filter, and with TRUE, where GetMessageW
// returns FALSE; without PM_REMOVE it stays pending for the next call.
BOOL PeekMessageW(MSG* msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (layer::TakeMessage(msg, hWnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0)) return TRUE;
  if (S().quitPosted) {
    if (removeMsg & PM_REMOVE) S().quitPosted = false;
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(S().quitCode), 0, 0, POINT{0, 0}};
    return TRUE;
  }
  return FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg->hwnd) return 0;
  return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProcW(HWND hWnd, UINT msg, WPARAM, LPARAM lParam) {
  Window* w = Find(hWnd);
  if (!w) return 0;
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_CANCELMODE:
      if (S().capture == hWnd) ReleaseCapture();
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SETCURSOR:
      // The low word of lParam is the hit-test code. The class cursor is set over the client area
      // alone, and TRUE tells the sender that the cursor has been dealt with.
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) == HTCLIENT) {
        SetCursor(w->classCursor);
        return TRUE;
      }
      return FALSE;
    default:
      return 0;
  }
}
