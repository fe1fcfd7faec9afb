// SPDX-License-Identifier: MIT
#include "forms/Unit2.h"

#include <algorithm>

#include "framework/application.h"
#include "framework/modal.h"
#include "framework/scope_guard.h"
#include "framework/screen.h"

TForm2* Form2 = nullptr;

const fw::TFormClass TForm2::Class{"TForm2", {{"FormShow", &fw::InvokePublished<TForm2, &TForm2::FormShow>}}};

// Opens and at once closes a modal phase. What stays behind is that any drag and any mouse capture
// are cancelled; everything else is put back, on every path: once a step has changed something,
// its undo runs however a later step ends.
void TForm2::FormShow(fw::TObject* /*Sender*/) {
  using fw::Application;
  using fw::Screen;

  fw::CancelDrag();
  if (HWND holder = GetCapture()) SendMessageW(holder, WM_CANCELMODE, 0, 0);
  ReleaseCapture();

  // ModalStarted raises the level before OnModalBegin can throw, so the closing call is owed
  // from here on.
  fw::ScopeGuard endModalPhase([] { Application->ModalFinished(); });
  Application->ModalStarted();

  FormState.Include(fw::fsModal);
  fw::ScopeGuard clearModalFlag([this] { FormState.Exclude(fw::fsModal); });

  const int savedFocusCount = fw::FocusCount;
  fw::ScopeGuard restoreFocusCount([savedFocusCount] { fw::FocusCount = savedFocusCount; });

  Screen->SaveFocusedList.insert(Screen->SaveFocusedList.begin(), Screen->FocusedForm);
  fw::ScopeGuard restoreFocusedForm([] {
    auto& saved = Screen->SaveFocusedList;
    if (saved.empty()) {
      Screen->FocusedForm = nullptr;
      return;
    }
    Screen->FocusedForm = saved.front();
    saved.erase(std::find(saved.begin(), saved.end(), Screen->FocusedForm));
  });
  Screen->FocusedForm = this;

  // The two guards below are declared in the reverse of their steps' order so that, once both
  // are armed, the cursor is put back before the windows are enabled again.
  fw::TaskWindowList disabledWindows;
  fw::ScopeGuard enableWindows([&disabledWindows] { fw::EnableTaskWindows(disabledWindows); }, false);
  const fw::TCursor savedCursor = Screen->Cursor();
  int savedCursorCount = Screen->CursorCount();
  fw::ScopeGuard restoreCursor(
      [&] { Screen->SetCursor(Screen->CursorCount() == savedCursorCount ? savedCursor : fw::crDefault); });
  Screen->SetCursor(fw::crDefault);
  savedCursorCount = Screen->CursorCount();

  disabledWindows = fw::DisableTaskWindows();
  enableWindows.Arm();
  // Nothing runs inside the bracket.
}
