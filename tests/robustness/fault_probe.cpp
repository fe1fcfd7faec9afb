// SPDX-License-Identifier: MIT
// A program built like Pellisk whose second form's show handler fails where the command line says,
// on a real display. It reports the program's state on stdout, one line each, so that a test can
// compare what the handler put back:
//   title=<application title>            at start, the caption its message boxes carry
//   before <state>                       just before Form2 is shown
//   handled <message>                    the exception the application's handling received, then
//   at-handling <state>                  the state right after the handler unwound, before the box
//   allocations=<n>                      (count-allocations) allocations inside the handler
//   after <state>                        once Show has returned (the box dismissed), then it runs
// Faults: none | modal-begin | modal-end | drag-end | count-allocations | fail-allocation=<k>
//         | stretch=<ms> | stretch-quiet=<ms> (prints "bracket open", spends that long inside the
//         bracket, making round trips to the server all the time or not talking to it at all, then
//         prints "bracket closed": for tests that kill the server there)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/application.h"
#include "framework/modal.h"
#include "framework/program.h"
#include "framework/scope_guard.h"
#include "framework/screen.h"
#include "platform/layer/layer.h"
#include "platform/layer/testing.h"
#include "platform/window_services.h"
#include "platform/x11/x11_testing.h"
#include "tests/unit/alloc_failure.h"

namespace {

using fw::Application;
using fw::Screen;

std::string fault;

std::string NameOf(HWND window) {
  if (!window) return "none";
  if (window == Application->Handle()) return "app";
  if (Form1 && Form1->HandleAllocated() && window == Form1->Handle()) return "Form1";
  if (Form2 && Form2->HandleAllocated() && window == Form2->Handle()) return "Form2";
  return "other";
}

std::string NameOf(const fw::TForm* form) {
  if (!form) return "none";
  return form == Form1 ? "Form1" : form == Form2 ? "Form2" : "other";
}

// The cursor shape the layer shows now, read by setting none and at once the same shape back.
HCURSOR ShownCursor() {
  HCURSOR shown = SetCursor(nullptr);
  SetCursor(shown);
  return shown;
}

std::string State() {
  std::string saved;
  for (const fw::TForm* form : Screen->SaveFocusedList) saved += (saved.empty() ? "" : ",") + NameOf(form);
  std::string disabled;
  for (HWND h : layer::AllWindows()) {
    if (!IsWindowEnabled(h)) disabled += (disabled.empty() ? "" : ",") + NameOf(h);
  }
  return "modal=" + std::to_string(Application->ModalLevel()) +
         " fsModal=" + (Form2->FormState.Contains(fw::fsModal) ? "1" : "0") +
         " focused=" + NameOf(Screen->FocusedForm) + " saved=[" + saved + "]" +
         " cursor=" + std::to_string(Screen->Cursor()) +
         " shown=" + std::to_string(reinterpret_cast<std::uintptr_t>(ShownCursor())) +
         " focusCount=" + std::to_string(fw::FocusCount) + " capture=" + NameOf(GetCapture()) +
         " focus=" + NameOf(GetFocus()) + " active=" + NameOf(GetForegroundWindow()) +
         " disabled=" + (disabled.empty() ? "none" : disabled);
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Keeps the program inside the bracket for a while, once the first of the thread's windows has been
// disabled. Talking, it makes round trips all the time and so learns of a dead server there; quiet,
// it learns of it when it next writes to the server.
struct Stretch {
  int milliseconds = 0;
  bool talking = true;
  bool done = false;
};
Stretch stretch;

void StretchInsideBracket(HWND, UINT msg, WPARAM wParam, LPARAM, void*) {
  if (msg != WM_ENABLE || wParam != FALSE || stretch.done || Application->ModalLevel() == 0) return;
  stretch.done = true;
  Say("bracket open");
  if (stretch.talking) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stretch.milliseconds);
    POINT point{};
    while (std::chrono::steady_clock::now() < until) GetCursorPos(&point);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(stretch.milliseconds));
  }
  Say("bracket closed");
}

// Lets the window manager put Form1 on screen and focus it before the bracket runs, so that each
// run starts the bracket from the same state: events are handled until none came for a while.
void SettleForm1() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (layer::testing::PumpEvents(200) && std::chrono::steady_clock::now() < deadline) Application->ProcessMessages();
}

void ProbeMain() {
  Say("title=" + Application->Title());
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->CreateForm(Form2);
  Form1->Show();
  SettleForm1();

  // A state the handler must put back: an hourglass, Form1 focused.
  Screen->SetCursor(fw::crHourGlass);
  Screen->FocusedForm = Form1;

  Application->OnException = [](fw::TObject*, const std::exception_ptr& e) {
    Say("handled " + fw::InnermostMessage(e));
    Say("at-handling " + State());
    Application->ShowException(e);
  };

  long failAt = -1;
  if (fault == "modal-begin") {
    Application->OnModalBegin = [](fw::TObject*) { throw std::runtime_error("OnModalBegin failed on purpose"); };
  } else if (fault == "modal-end") {
    Application->OnModalEnd = [](fw::TObject*) { throw std::runtime_error("OnModalEnd failed on purpose"); };
  } else if (fault == "drag-end") {
    fw::BeginDrag(Form1, [](fw::TComponent*, bool) { throw std::runtime_error("the drag's end failed on purpose"); });
  } else if (fault.starts_with("fail-allocation=")) {
    failAt = std::stol(fault.substr(16));
  } else if (fault.starts_with("stretch=") || fault.starts_with("stretch-quiet=")) {
    stretch.milliseconds = std::stoi(fault.substr(fault.find('=') + 1));
    stretch.talking = fault.starts_with("stretch=");
    layer::SetMessageSpy(&StretchInsideBracket, nullptr);
  } else if (fault != "none" && fault != "count-allocations") {
    throw std::invalid_argument("unknown fault " + fault);
  }

  // Allocations are counted, or made to fail, only while the show handler runs.
  const fw::TNotifyEvent handler = Form2->OnShow;
  long allocations = 0;
  Form2->OnShow = [&](fw::TObject* sender) {
    fw::ScopeGuard stopCounting([&] {
      allocations = alloc_failure::TakeCount();
      alloc_failure::Disarm();
    });
    alloc_failure::TakeCount();
    if (failAt >= 0) alloc_failure::FailAfter(failAt);
    handler(sender);
  };

  Say("before " + State());
  Form2->Show();
  if (fault == "count-allocations") Say("allocations=" + std::to_string(allocations));
  Say("after " + State());
  Application->Run();
}

}  // namespace

int main(int argc, char** argv) {
  fault = argc > 1 ? argv[1] : "none";
  return fw::RunProgram(&ProbeMain);
}
