// SPDX-License-Identifier: MIT
// The screen object: which form has the focus, and the screen cursor.
#pragma once

#include <vector>

#include "framework/component.h"
#include "framework/types.h"
#include "platform/window_services.h"

namespace fw {

class TForm;

class TScreen : public TComponent {
 public:
  explicit TScreen(TComponent* AOwner);
  ~TScreen() override;

  // The form that has the focus, or null. Storing here sends nothing to any window.
  TForm* FocusedForm = nullptr;
  // The form whose window is the active window, or null when none of the forms' windows is.
  TForm* ActiveForm() const { return activeForm_; }
  // The focused forms that modal phases saved, the latest at index 0; entries may be null.
  std::vector<TForm*> SaveFocusedList;

  TCursor Cursor() const { return cursor_; }
  // A new crDefault asks the window under the pointer, if this thread's, to set its own cursor
  // again and leaves CursorCount alone; any other assignment sets the cursor at once (an unchanged
  // value sets nothing) and advances CursorCount.
  void SetCursor(TCursor cursor);
  int CursorCount() const { return cursorCount_; }
  HCURSOR Cursors(TCursor cursor) const;

  const std::vector<TForm*>& Forms() const { return forms_; }

 private:
  friend class TForm;
  void AddForm(TForm* form);
  void RemoveForm(TForm* form) noexcept;

  TForm* activeForm_ = nullptr;
  TCursor cursor_ = crDefault;
  int cursorCount_ = 0;
  std::vector<TForm*> forms_;
};

extern TScreen* Screen;

}  // namespace fw
