// SPDX-License-Identifier: MIT
// A program built like Pellisk whose X server refuses a stream of requests: once both forms are
// shown it sends COUNT (the first argument) requests that each fail with BadWindow, then runs the
// application's message loop as Pellisk does. Each error reaches the application's handling as an
// exception; the test watches how many boxes that opens. Closing Form1 ends it.
#include <cstdlib>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/application.h"
#include "framework/program.h"
#include "platform/x11/x11_testing.h"

namespace {

int count = 0;

void ProbeMain() {
  fw::Application->Initialize();
  fw::Application->MainFormOnTaskBar = true;
  fw::Application->CreateForm(Form1);
  fw::Application->CreateForm(Form2);
  Form1->Show();
  Form2->Show();
  for (int i = 0; i < count; ++i) x11::testing::SendBadRequest();
  fw::Application->Run();
}

}  // namespace

int main(int argc, char** argv) {
  count = argc > 1 ? std::atoi(argv[1]) : 0;
  return fw::RunProgram(&ProbeMain);
}
