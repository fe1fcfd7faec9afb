// SPDX-License-Identifier: MIT
// The program's own entry beside a small window, "Change colours": closing it sets the system's
// button-face colour to the one given (SysColorProbe.exe RRGGBB), as a switch into high contrast
// does. The forms must repaint in the new colour. The colour is put back when the program ends.
//
// The change is made in this process because Wine keeps the system colours per process: another
// process's SetSysColors reaches the forms as WM_SYSCOLORCHANGE, but their GetSysColor still
// answers the old colour.
#include <cstdio>
#include <cstdlib>

#include "app/Pellisk.h"
#include "framework/program.h"
#include "framework/scope_guard.h"
#include "platform/window_services.h"
#include "tests/win32/programs/probe_window.h"

namespace {

COLORREF newButtonFace = 0;

// As RRGGBB, the order the command line takes.
void PrintButtonFace(const char* what, COLORREF color) {
  std::printf("%s %02x%02x%02x\n", what, GetRValue(color), GetGValue(color), GetBValue(color));
  std::fflush(stdout);
}

bool SetButtonFace(COLORREF color) {
  const int element = COLOR_BTNFACE;
  return SetSysColors(1, &element, &color) != FALSE;
}

LRESULT CALLBACK ChangerProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
  if (msg == WM_CLOSE) {
    const bool set = SetButtonFace(newButtonFace);
    PrintButtonFace(set ? "the system's button face is now" : "FAILED: SetSysColors, still", GetSysColor(COLOR_BTNFACE));
    DestroyWindow(window);
    return 0;
  }
  return DefWindowProcW(window, msg, wParam, lParam);
}

void CreateChanger() {
  // Placed away from where the forms go, so that it hides no part of them.
  HWND changer = CreateProbeWindow(&ChangerProc, L"SysColorProbeChanger", L"Change colours", WS_OVERLAPPEDWINDOW, 0,
                                   RECT{900, 700, 1100, 800});
  ShowWindow(changer, SW_SHOWNOACTIVATE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: SysColorProbe RRGGBB\n");
    return 120;
  }
  const unsigned long rgb = std::strtoul(argv[1], nullptr, 16);
  newButtonFace = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  const COLORREF original = GetSysColor(COLOR_BTNFACE);
  PrintButtonFace("the system's button face is", original);
  fw::ScopeGuard restore([original] { SetButtonFace(original); });
  CreateChanger();
  return fw::RunProgram(&Pellisk);
}
