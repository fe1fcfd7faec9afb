// SPDX-License-Identifier: MIT
// The program entry: create and show the two forms, then run until the main form closes.
#include "app/Pellisk.h"

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/application.h"

void Pellisk() {
  using fw::Application;
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->CreateForm(Form2);
  Form1->Show();
  Form2->Show();
  Application->Run();
}
