// SPDX-License-Identifier: MIT
// A form under the system's own window services, told that its DPI changed, with the window
// rectangle the system suggests: while minimised, in its normal state after the user resized it,
// and while maximised. It must take that rectangle, keep its client size and font in step, and come
// back from minimised or maximised at its size at the new DPI. Prints one line per check. Exit
// code: 0 when every check holds, 2 when one fails (1 stays the framework's: an exception left the
// entry).
//
// Wine gives a window no DPI of its own: it keeps the system's, and the frame the system draws
// around the client area stays the one of that DPI. So each change starts from the DPI the window
// really has, as it does on Windows, where the frame is always the one of the window's DPI.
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

SIZE ClientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return SIZE{r.right, r.bottom};
}

// What the system does when the window lands on a monitor of another DPI.
void ChangeDpi(HWND window, int dpi, RECT suggested) {
  SendMessageW(window, WM_DPICHANGED, static_cast<WPARAM>(MAKELONG(dpi, dpi)), reinterpret_cast<LPARAM>(&suggested));
}

// The rectangle the system suggests for a window in its normal state: where it is, with its client
// area scaled from one DPI to the other.
RECT Suggested(HWND window, int fromDpi, int toDpi) {
  const RECT outer = WindowRect(window);
  const SIZE client = ClientSize(window);
  const int frameWidth = (outer.right - outer.left) - client.cx;
  const int frameHeight = (outer.bottom - outer.top) - client.cy;
  return RECT{outer.left, outer.top, outer.left + MulDiv(client.cx, toDpi, fromDpi) + frameWidth,
              outer.top + MulDiv(client.cy, toDpi, fromDpi) + frameHeight};
}

void PrintClient(const char* when, HWND window) {
  const SIZE client = ClientSize(window);
  std::printf("  %s: a client area of %ldx%ld\n", when, static_cast<long>(client.cx), static_cast<long>(client.cy));
}

bool ClientIs(HWND window, int width, int height) {
  const SIZE client = ClientSize(window);
  return client.cx == width && client.cy == height && Form1->ClientWidth() == width && Form1->ClientHeight() == height;
}

void Probe() {
  using fw::Application;
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Form1->Show();
  HWND window = Form1->Handle();
  const int ppi = Form1->CurrentPPI();
  const int newPpi = ppi * 3 / 2;
  std::printf("  the form is at %d pixels per inch\n", ppi);
  const SIZE designed = ClientSize(window);

  // Minimised, then the DPI changes: the system suggests the minimised rectangle at the new DPI,
  // which has no client area. Restored, the form comes back at its own size at that DPI.
  ShowWindow(window, SW_MINIMIZE);
  Check(IsIconic(window) != FALSE, "the form is minimised");
  const RECT icon = WindowRect(window);
  ChangeDpi(window, newPpi,
            RECT{icon.left, icon.top, icon.left + MulDiv(icon.right - icon.left, newPpi, ppi),
                 icon.top + MulDiv(icon.bottom - icon.top, newPpi, ppi)});
  Check(IsIconic(window) != FALSE, "the form stays minimised through the DPI change");
  ShowWindow(window, SW_RESTORE);
  PrintClient("restored from minimised", window);
  Check(ClientIs(window, MulDiv(designed.cx, newPpi, ppi), MulDiv(designed.cy, newPpi, ppi)),
        "restored from minimised, the client area is the form's, scaled to the new DPI");
  Check(Form1->CurrentPPI() == newPpi, "the form is at the new DPI");

  // Back on the first monitor.
  ChangeDpi(window, ppi, Suggested(window, newPpi, ppi));
  Check(ClientIs(window, designed.cx, designed.cy), "back at the first DPI, the client area is the form's own");

  // Resized as by the user dragging its border: the form hears of it in WM_SIZE.
  const RECT outer = WindowRect(window);
  const SIZE inner = ClientSize(window);
  SetWindowPos(window, nullptr, 0, 0, 500 + (outer.right - outer.left) - inner.cx,
               300 + (outer.bottom - outer.top) - inner.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Check(ClientIs(window, 500, 300), "the form takes the size the user gave it");

  // The rectangle the system suggests for the new DPI, moved a little as it may be.
  RECT suggested = Suggested(window, ppi, newPpi);
  OffsetRect(&suggested, 16, 8);
  const int fontHeight = Form1->Font.Height;
  ChangeDpi(window, newPpi, suggested);
  const RECT after = WindowRect(window);
  std::printf("  suggested {%ld, %ld, %ld, %ld}, taken {%ld, %ld, %ld, %ld}\n", static_cast<long>(suggested.left),
              static_cast<long>(suggested.top), static_cast<long>(suggested.right), static_cast<long>(suggested.bottom),
              static_cast<long>(after.left), static_cast<long>(after.top), static_cast<long>(after.right),
              static_cast<long>(after.bottom));
  Check(EqualRect(&after, &suggested) != FALSE, "the window takes the rectangle the system suggests");
  Check(ClientIs(window, 750, 450), "the client area is the size the user gave it, scaled");
  Check(Form1->CurrentPPI() == newPpi, "the form is at the new DPI");
  Check(Form1->Font.Height == MulDiv(fontHeight, newPpi, ppi), "the font is scaled by new DPI / old DPI");
  ChangeDpi(window, ppi, Suggested(window, newPpi, ppi));
  Check(ClientIs(window, 500, 300), "back at the first DPI, the client area is the size the user gave it");

  // Maximised by the user, then the DPI changes: the system suggests the maximised rectangle at the
  // new DPI. Restored, the form comes back at its own size at that DPI.
  ShowWindow(window, SW_MAXIMIZE);
  Check(IsZoomed(window) != FALSE, "the form is maximised");
  const HWND active = GetForegroundWindow();
  ChangeDpi(window, newPpi, WindowRect(window));
  Check(IsZoomed(window) != FALSE, "the form stays maximised through the DPI change");
  Check(GetForegroundWindow() == active, "the DPI change activates no window");
  ShowWindow(window, SW_RESTORE);
  PrintClient("restored from maximised", window);
  Check(ClientIs(window, 750, 450), "restored from maximised, the client area is the size the user gave it, scaled");
  std::fflush(stdout);
}

}  // namespace

int main() {
  const int code = fw::RunProgram(&Probe);
  if (code != 0) return code;
  return failures == 0 ? 0 : 2;
}
