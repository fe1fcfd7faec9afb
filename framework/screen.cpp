// SPDX-License-Identifier: MIT
#include "framework/screen.h"

#include <algorithm>

#include "framework/form.h"

namespace fw {

// Keeps the current cursor value, the list of registered forms and the focus state that points at
// them. A cursor change either hands a system shape to the platform or, for the default, makes the
// window under the pointer choose again. Forms are held as plain pointers, so removing one also
// clears the focus state that could still name it.
TScreen* Screen = nullptr;

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

TScreen::~TScreen() = default;

void TScreen::SetCursor(TCursor cursor) {
  if (cursor != cursor_) {
    cursor_ = cursor;
    if (cursor == crDefault) {
      // Let the window under the pointer choose its own cursor, as a mouse move would.
      POINT point{};
      GetCursorPos(&point);
      HWND window = WindowFromPoint(point);
      // Only this thread's windows are asked, since sending to another thread's window would block
      // until that thread answers.
      if (window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        // WM_NCHITTEST takes screen coordinates, packed as 16-bit halves; an x of -5, left of the
        // primary monitor, travels as 0xFFFB.
        const LPARAM position = MAKELONG(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
        const LRESULT hit = SendMessageW(window, WM_NCHITTEST, 0, position);
        SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                     MAKELONG(static_cast<WORD>(hit), static_cast<WORD>(WM_MOUSEMOVE)));
      }
      return;
    }
    ::SetCursor(Cursors(cursor));
  }
  ++cursorCount_;
}

HCURSOR TScreen::Cursors(TCursor cursor) const {
  switch (cursor) {
    case crNone: return nullptr;
    case crCross: return LoadCursorW(nullptr, IDC_CROSS);
    case crIBeam: return LoadCursorW(nullptr, IDC_IBEAM);
    case crHourGlass: return LoadCursorW(nullptr, IDC_WAIT);
    case crNo: return LoadCursorW(nullptr, IDC_NO);
    case crAppStart: return LoadCursorW(nullptr, IDC_APPSTARTING);
    case crHandPoint: return LoadCursorW(nullptr, IDC_HAND);
    case crSizeAll: return LoadCursorW(nullptr, IDC_SIZEALL);
    default: return LoadCursorW(nullptr, IDC_ARROW);
  }
}

void TScreen::AddForm(TForm* form) { forms_.push_back(form); }

void TScreen::RemoveForm(TForm* form) noexcept {
  // A destroyed form must not stay reachable from the focus state.
  std::erase(forms_, form);
  if (FocusedForm == form) FocusedForm = nullptr;
  if (activeForm_ == form) activeForm_ = nullptr;
  // Entries are nulled, not erased, so the other saved forms keep their indexes.
  std::replace(SaveFocusedList.begin(), SaveFocusedList.end(), form, static_cast<TForm*>(nullptr));
}

}  // namespace fw
