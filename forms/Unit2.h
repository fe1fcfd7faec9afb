// SPDX-License-Identifier: MIT
// The second window, owned by the main window. Each time it is shown it runs the bookkeeping that
// brackets a modal phase, with nothing inside the bracket.
#pragma once

#include "framework/form.h"

class TForm2 : public fw::TForm {
 public:
  using TForm::TForm;

  // Bound to OnShow by the form description.
  void FormShow(fw::TObject* Sender);

  static const fw::TFormClass Class;
  const fw::TFormClass& ClassInfo() const override { return Class; }
};

extern TForm2* Form2;
