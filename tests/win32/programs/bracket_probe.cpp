// SPDX-License-Identifier: MIT
// Shows a TForm2 while a window of this thread holds the mouse capture, under the system's own
// window services, and checks what the show-time bracket left behind. Prints one line per check.
// Exit code: 0 when every check holds, 2 when one fails (1 stays the framework's: an exception
// left the entry).
#include <cstdio>
#include <string>
#include <vector>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/application.h"
#include "framework/program.h"
#include "framework/screen.h"
#include "platform/window_services.h"
#include "tests/win32/programs/probe_window.h"

namespace {

// Sets up one scenario inside fw::RunProgram: a plain popup takes the mouse capture, its message
// log is emptied, Form2 is created and shown, and the log and window states are then compared with
// the values noted just before. HolderProc fills the log while Form2 is being shown, so the checks
// can look at the order of messages as well as their number. A failed check does not stop the run;
// it is counted here, and main turns the count into the exit code.
int failures = 0;

void Check(bool holds, const char* what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  if (!holds) ++failures;
}

// What the capture holder received, in order.
std::vector<std::string> received;
bool logFailed = false;

LRESULT CALLBACK HolderProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  try {
    switch (msg) {
      case WM_CANCELMODE:
        // GetCapture has to be asked here, before DefWindowProcW below, because the default
        // handling of WM_CANCELMODE releases the capture.
        received.push_back(GetCapture() == window ? "WM_CANCELMODE holding the capture" : "WM_CANCELMODE");
        break;
      case WM_CAPTURECHANGED:
        received.push_back("WM_CAPTURECHANGED");
        break;
      case WM_ENABLE:
        received.push_back(wParam ? "WM_ENABLE(TRUE)" : "WM_ENABLE(FALSE)");
        break;
      default:
        break;
    }
  } catch (...) {
    logFailed = true;  // nothing may unwind into the system
  }
  return DefWindowProcW(window, msg, wParam, lParam);
}

HWND CreateCaptureHolder() {
  HWND holder = CreateProbeWindow(&HolderProc, L"BracketProbeHolder", L"holder", WS_POPUP, WS_EX_TOOLWINDOW,
                                  RECT{0, 0, 8, 8});
  ShowWindow(holder, SW_SHOWNA);
  return holder;
}

std::size_t Count(const std::string& message) {
  std::size_t n = 0;
  for (const auto& m : received) n += m == message ? 1 : 0;
  return n;
}

// A message that never came gives the log's size, an index past every entry, so the order check
// below also counts both messages before it compares their positions.
std::size_t IndexOf(const std::string& message) {
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (received[i] == message) return i;
  }
  return received.size();
}

void Probe() {
  using fw::Application;
  using fw::Screen;
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Form1->Show();

  HWND holder = CreateCaptureHolder();
  SetCapture(holder);
  Check(holder != nullptr && GetCapture() == holder, "the holder has the capture before the second form shows");
  Check(IsWindowVisible(holder) && IsWindowEnabled(holder), "the holder is visible and enabled");
  const int levelBefore = Application->ModalLevel();
  const std::size_t savedBefore = Screen->SaveFocusedList.size();
  // Drops what the holder logged while it was set up, so that front() below is the first message
  // caused by Form2.
  received.clear();

  Application->CreateForm(Form2);
  Form2->Show();

  for (const auto& m : received) std::printf("  holder received %s\n", m.c_str());
  Check(!logFailed, "the holder logged every message");
  Check(!received.empty() && received.front() == "WM_CANCELMODE holding the capture",
        "WM_CANCELMODE reached the holder first, while it still held the capture");
  Check(Count("WM_CAPTURECHANGED") == 1, "the holder lost the capture once (WM_CAPTURECHANGED)");
  Check(GetCapture() == nullptr, "no window holds the capture afterwards");
  // For a log of cancel, capture changed, disable, enable, the counts are 1 and 1 and the
  // positions 2 < 3.
  Check(Count("WM_ENABLE(FALSE)") == 1 && Count("WM_ENABLE(TRUE)") == 1 &&
            IndexOf("WM_ENABLE(FALSE)") < IndexOf("WM_ENABLE(TRUE)"),
        "the holder was disabled once and then enabled once");
  Check(IsWindowEnabled(holder) && IsWindowEnabled(Form1->Handle()) && IsWindowEnabled(Application->Handle()),
        "the holder, the main form and the application window are enabled again");
  Check(!Form2->FormState.Contains(fw::fsModal), "fsModal is not in the second form's state");
  Check(Application->ModalLevel() == levelBefore, "ModalLevel is back to its value before");
  // FocusedForm itself moves on when the shown form is activated, after the bracket.
  Check(Screen->SaveFocusedList.size() == savedBefore, "the screen's saved focus list is as before");
  Check(IsWindowVisible(Form2->Handle()), "the second form is visible");

  // The holder must live until here, as the checks above still ask whether it is enabled.
  DestroyWindow(holder);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const int code = fw::RunProgram(&Probe);
  // A nonzero code from the framework goes first: Probe may have ended early, and a failure count
  // of 0 would then pass for success.
  if (code != 0) return code;
  return failures == 0 ? 0 : 2;
}
