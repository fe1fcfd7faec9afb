// SPDX-License-Identifier: MIT
// The main window: the application's main form, which carries its taskbar button.
#pragma once

#include "framework/form.h"

class TForm1 : public fw::TForm {
 public:
  using TForm::TForm;

  static const fw::TFormClass Class;
  const fw::TFormClass& ClassInfo() const override { return Class; }
};

extern TForm1* Form1;
