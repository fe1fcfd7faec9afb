// SPDX-License-Identifier: MIT
// A program built like Pellisk that holds a pointer grab when TForm2 is shown again, so that the
// end-to-end test can watch the show-time bracket cancel and release it on a real display.
// It talks to the test on stdout and stdin: "grabbed", then waits for a line, then shows Form2
// and reports what its holder window saw.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/application.h"
#include "framework/program.h"
#include "platform/window_services.h"
#include "platform/layer/testing.h"
#include "platform/x11/x11_testing.h"

namespace {

int cancelModesWhileHolding = 0;

LRESULT HolderProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CANCELMODE && GetCapture() == hWnd) ++cancelModesWhileHolding;
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

BOOL CountDisabled(HWND window, LPARAM count) {
  if (!IsWindowEnabled(window)) ++*reinterpret_cast<int*>(count);
  return TRUE;
}

void ProbeMain() {
  using fw::Application;
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->CreateForm(Form2);
  Form1->Show();

  platform::WindowParams params;
  params.title = "Holder";
  params.clientWidth = 200;
  params.clientHeight = 100;
  params.owner = Form1->Handle();
  params.background = GetSysColor(COLOR_BTNFACE);
  params.proc = &HolderProc;
  HWND holder = platform::CreateTopLevelWindow(params);
  ShowWindow(holder, SW_SHOWNORMAL);

  // A window can grab the pointer only once the window manager has put it on screen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    layer::testing::PumpEvents(20);
    SetCapture(holder);
  } while (!x11::testing::PointerGrabbed() && std::chrono::steady_clock::now() < deadline);
  std::printf("%s\n", x11::testing::PointerGrabbed() ? "grabbed" : "not grabbed");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);

  Form2->Show();
  int disabled = 0;
  EnumThreadWindows(GetCurrentThreadId(), &CountDisabled, reinterpret_cast<LPARAM>(&disabled));
  std::printf("cancelmode=%d capture=%s disabled=%d\n", cancelModesWhileHolding, GetCapture() ? "held" : "none", disabled);
  std::fflush(stdout);
  Application->Run();
}

}  // namespace

int main() { return fw::RunProgram(&ProbeMain); }
