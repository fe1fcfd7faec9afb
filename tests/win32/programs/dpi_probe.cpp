// SPDX-License-Identifier: MIT
// A form under the system's own window services, resized as a user would and then told that its
// DPI changed, with the window rectangle the system suggests: it must take that rectangle and
// keep its client size and font in step. Prints one line per check. Exit code: 0 when every check
// holds, 2 when one fails (1 stays the framework's: an exception left the entry).
#include <cstdio>

#include "forms/Unit1.h"
#include "framework/application.h"
#include "framework/program.h"
#include "platform/window_services.h"

namespace {

int failures = 0;

void Check(bool holds, const char* what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  if (!holds) ++failures;
}

RECT WindowRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

RECT ClientRect(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return r;
}

void Probe() {
  using fw::Application;
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Form1->Show();
  HWND window = Form1->Handle();
  const int ppi = Form1->CurrentPPI();
  std::printf("  the form is at %d pixels per inch\n", ppi);

  // The frame around the client area, which the system draws.
  const RECT outer = WindowRect(window);
  const RECT inner = ClientRect(window);
  const int frameWidth = (outer.right - outer.left) - inner.right;
  const int frameHeight = (outer.bottom - outer.top) - inner.bottom;

  // Resized as by the user dragging its border: the form hears of it in WM_SIZE.
  SetWindowPos(window, nullptr, 0, 0, 500 + frameWidth, 300 + frameHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Check(Form1->ClientWidth() == 500 && Form1->ClientHeight() == 300, "the form takes the size the user gave it");

  // The rectangle the system suggests for the new DPI: the window moved and 1.5 times as large.
  const RECT before = WindowRect(window);
  const int newPpi = ppi * 3 / 2;
  RECT suggested{before.left + 16, before.top + 8, before.left + 16 + 750 + frameWidth,
                 before.top + 8 + 450 + frameHeight};
  const int fontHeight = Form1->Font.Height;
  SendMessageW(window, WM_DPICHANGED, static_cast<WPARAM>(MAKELONG(newPpi, newPpi)), reinterpret_cast<LPARAM>(&suggested));

  const RECT after = WindowRect(window);
  std::printf("  suggested {%ld, %ld, %ld, %ld}, taken {%ld, %ld, %ld, %ld}\n", static_cast<long>(suggested.left),
              static_cast<long>(suggested.top), static_cast<long>(suggested.right), static_cast<long>(suggested.bottom),
              static_cast<long>(after.left), static_cast<long>(after.top), static_cast<long>(after.right),
              static_cast<long>(after.bottom));
  Check(after.left == suggested.left && after.top == suggested.top && after.right == suggested.right &&
            after.bottom == suggested.bottom,
        "the window takes the rectangle the system suggests");
  const RECT client = ClientRect(window);
  Check(Form1->ClientWidth() == client.right && Form1->ClientHeight() == client.bottom,
        "the form's client size is its window's");
  Check(client.right == 750 && client.bottom == 450, "the client area is the size the user gave it, scaled");
  Check(Form1->CurrentPPI() == newPpi, "the form is at the new DPI");
  Check(Form1->Font.Height == MulDiv(fontHeight, newPpi, ppi), "the font is scaled by new DPI / old DPI");

  // Maximised by the user, then the DPI changes again: the system suggests the maximised
  // rectangle at the new density. Restored, the form comes back at its own size at that density.
  ShowWindow(window, SW_MAXIMIZE);
  Check(IsZoomed(window) != FALSE, "the form is maximised");
  const HWND active = GetForegroundWindow();
  const int thirdPpi = newPpi * 4 / 3;
  RECT maximised = WindowRect(window);
  SendMessageW(window, WM_DPICHANGED, static_cast<WPARAM>(MAKELONG(thirdPpi, thirdPpi)), reinterpret_cast<LPARAM>(&maximised));
  Check(IsZoomed(window) != FALSE, "the form stays maximised through the DPI change");
  Check(GetForegroundWindow() == active, "the DPI change activates no window");
  ShowWindow(window, SW_RESTORE);
  const RECT restored = ClientRect(window);
  std::printf("  restored to a client area of %ldx%ld\n", static_cast<long>(restored.right), static_cast<long>(restored.bottom));
  Check(restored.right == 1000 && restored.bottom == 600,
        "restored, the client area is the size the user gave it, at the DPI in force");
  Check(Form1->ClientWidth() == 1000 && Form1->ClientHeight() == 600, "the form's client size is its window's");
  std::fflush(stdout);
}

}  // namespace

int main() {
  const int code = fw::RunProgram(&Probe);
  if (code != 0) return code;
  return failures == 0 ? 0 : 2;
}
