// SPDX-License-Identifier: MIT
// Enabling and showing: a window's enabled state, its visibility, minimised and maximised, and the
// owned windows that hide and come back with their owner.
#include "platform/layer/state.h"

namespace layer {

// Keeps each window's visible, minimised, maximised and enabled flags, and tells the window
// procedure and the display when they change. A report from the display enters through
// DeliverMinimized, which drops one that matches the record and passes the rest to ShowWindow, the
// path the program's own calls take. ShowWindow turns its command into target flags, stores them,
// and then moves the activation and the owned windows to suit. The flags live in the window
// records, found by handle.
void DeliverMinimized(HWND window, bool minimized) {
  Window* w = Find(window);
  if (!w || w->minimized == minimized) return;
  ShowWindow(window, minimized ? SW_SHOWMINNOACTIVE : SW_RESTORE);
}

// Touches direct children in ownership alone. hiddenWithOwner marks the windows hidden here, so a
// popup that was already hidden when its owner was minimised stays hidden when the owner returns.
void ShowOwnedPopups(HWND owner, bool show) {
  for (HWND h : AllWindows()) {
    Window* w = Find(h);
    if (!w || w->owner != owner) continue;
    if (!show && w->visible) {
      SendMessageW(h, WM_SHOWWINDOW, FALSE, SW_PARENTCLOSING);
      // The procedure may have destroyed the window while handling the message, which frees its
      // record; the old pointer must not be used after the call.
      if ((w = Find(h)) == nullptr) continue;
      w->visible = false;
      w->hiddenWithOwner = true;
      if (Display* d = DisplayOf(*w)) d->ShowStateChanged(*w);
    } else if (show && w->hiddenWithOwner) {
      SendMessageW(h, WM_SHOWWINDOW, TRUE, SW_PARENTOPENING);
      if ((w = Find(h)) == nullptr) continue;
      w->visible = true;
      w->hiddenWithOwner = false;
      if (Display* d = DisplayOf(*w)) d->ShowStateChanged(*w);
    }
  }
}

}  // namespace layer

namespace {
// One of a window's states, FALSE for a handle that names none.
BOOL StateOf(HWND hWnd, bool Window::*state) {
  const Window* w = Find(hWnd);
  return w && w->*state ? TRUE : FALSE;
}
}  // namespace

BOOL IsWindowVisible(HWND hWnd) { return StateOf(hWnd, &Window::visible); }
BOOL IsWindowEnabled(HWND hWnd) { return StateOf(hWnd, &Window::enabled); }
BOOL IsIconic(HWND hWnd) { return StateOf(hWnd, &Window::minimized); }
BOOL IsZoomed(HWND hWnd) { return StateOf(hWnd, &Window::maximized); }

BOOL EnableWindow(HWND hWnd, BOOL enable) {
  Window* w = Find(hWnd);
  if (!w) return FALSE;
  const BOOL wasDisabled = w->enabled ? FALSE : TRUE;
  if (!enable) {
    SendMessageW(hWnd, WM_CANCELMODE, 0, 0);
    if ((w = Find(hWnd)) == nullptr) return wasDisabled;
  }
  if (w->enabled == (enable != FALSE)) return wasDisabled;
  w->enabled = enable != FALSE;
  // The focus leaves before WM_ENABLE arrives, so a handler that asks GetFocus no longer finds the
  // disabled window there.
  if (!w->enabled && S().focus == hWnd) SetFocus(nullptr);
  if ((w = Find(hWnd)) == nullptr) return wasDisabled;
  if (Display* d = DisplayOf(*w)) d->EnabledChanged(*w);
  SendMessageW(hWnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL ShowWindow(HWND hWnd, int cmd) {
  Window* w = Find(hWnd);
  if (!w) return FALSE;
  const BOOL wasVisible = w->visible ? TRUE : FALSE;
  const bool wasMinimized = w->minimized;
  bool visible = true;
  bool minimized = w->minimized;
  bool maximized = w->maximized;
  bool activate = true;
  switch (cmd) {
    case SW_HIDE:
      visible = false;
      activate = false;
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      minimized = false;
      // Minimising keeps the maximised flag. A maximised window that was minimised therefore comes
      // back maximised on the first SW_RESTORE, and a second SW_RESTORE takes it to its normal
      // state.
      maximized = cmd == SW_RESTORE && wasMinimized ? w->maximized : false;
      break;
    case SW_SHOWMAXIMIZED:
      minimized = false;
      maximized = true;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      minimized = true;
      activate = false;
      break;
    case SW_SHOWNOACTIVATE:
      minimized = false;
      activate = false;
      break;
    case SW_SHOW:
      break;
    case SW_SHOWNA:
      activate = false;
      break;
    default:
      return wasVisible;
  }
  if (visible != w->visible) {
    SendMessageW(hWnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    if ((w = Find(hWnd)) == nullptr) return wasVisible;
  }
  const bool changed = w->visible != visible || w->minimized != minimized || w->maximized != maximized;
  w->visible = visible;
  w->minimized = minimized;
  w->maximized = maximized;
  if (visible) w->hiddenWithOwner = false;
  if (Display* d = DisplayOf(*w); d && changed) d->ShowStateChanged(*w);

  if (!visible && S().active == hWnd) layer::SetActive(nullptr);
  if (minimized != wasMinimized) layer::ShowOwnedPopups(hWnd, !minimized);
  if (activate && visible && w->enabled && w->kind == platform::WindowKind::Form) layer::SetActive(hWnd);
  return wasVisible;
}
