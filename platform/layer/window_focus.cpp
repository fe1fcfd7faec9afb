// SPDX-License-Identifier: MIT
// Capture and focus: the window holding the mouse capture, the active window and the one with
// the keyboard focus, where a disabled window's focus goes, and the cursor shown.
#include "platform/layer/cursors.h"
#include "platform/layer/state.h"

namespace layer {

void SetActive(HWND window) {
  State& s = S();
  if (s.active == window) return;
  HWND previous = s.active;
  s.active = window;
  if (previous && Find(previous)) SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
  if (window && Find(window)) {
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    SetFocus(window);
  }
}

HWND FocusTargetFor(HWND disabled) {
  const Window* d = Find(disabled);
  if (!d || d->enabled) return nullptr;
  // Whether a window is owned by the disabled one, or by a window it owns; a chain of owners ends
  // at the first that is gone, and a cycle (which the layer never makes) at a depth.
  auto ownedByDisabled = [&](const Window& w) {
    const Window* link = &w;
    for (int depth = 0; link && link->owner && depth < 64; ++depth) {
      if (link->owner == disabled) return true;
      link = Find(link->owner);
    }
    return false;
  };
  for (const bool dialogs : {false, true}) {
    for (const Window* w = S().windows.Last(); w; w = w->createdBefore) {
      if (!w->visible || w->minimized || !w->enabled || w->destroying || w->kind != platform::WindowKind::Form) continue;
      if (dialogs ? w->dialog : ownedByDisabled(*w)) return HandleOf(*w);
    }
  }
  return nullptr;
}

void DeliverActivation(HWND window, bool active) {
  if (!Find(window)) return;
  if (active) {
    SetActive(window);
  } else if (S().active == window) {
    SetActive(nullptr);
  }
}

}  // namespace layer

HWND GetCapture() { return S().capture; }

HWND SetCapture(HWND hWnd) {
  Window* w = Find(hWnd);
  if (!w) return nullptr;
  HWND previous = S().capture;
  S().capture = hWnd;
  if (Display* d = DisplayOf(*w)) d->CaptureChanged(w);
  if (previous && previous != hWnd) SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
  return previous;
}

BOOL ReleaseCapture() {
  HWND holder = S().capture;
  if (!holder) return TRUE;
  S().capture = nullptr;
  layer::TheDisplay().CaptureChanged(nullptr);
  SendMessageW(holder, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetForegroundWindow() { return S().active; }

HWND SetFocus(HWND hWnd) {
  if (hWnd && !Find(hWnd)) return nullptr;
  HWND previous = S().focus;
  if (previous == hWnd) return previous;
  S().focus = hWnd;
  if (previous) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd) SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetFocus() { return S().focus; }

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  const auto cursor = reinterpret_cast<HCURSOR>(reinterpret_cast<std::uintptr_t>(name));
  return layer::CursorShapeOf(cursor) ? cursor : nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous = S().cursor;
  if (previous != cursor) {
    S().cursor = cursor;
    layer::TheDisplay().CursorChanged(cursor);
  }
  return previous;
}
