// SPDX-License-Identifier: MIT
// A program built like Pellisk on the Wayland display that answers the test's questions about
// what the compositor made of it. It starts as Pellisk does, then reads commands on stdin, one
// a line, and answers each on one stdout line:
//   sizes        "Form1 buffer=WxH logical=WxH dpi=N Form2 ..." once both are configured (and
//                "form=WxH" after a form whose client size differs from its buffer's)
//   decorations  "ours" (libdecor) or "compositor's"
//   dpi          every WM_DPICHANGED so far, "dpichanged=192,..." (empty list: "dpichanged=")
//   bracket      shows Form2 again while a window of the thread holds the capture and reports
//                "cancelmode=N capture=held|none disabled=N"
//   mouse        the last mouse move, button down and up and wheel turn on Form2:
//                "move=X,Y down=X,Y up=X,Y wheel=X,Y"
//   buttonkeys   the wParam of the last left button down on Form2, in hex: "down=MK_..."
//   keys         the key messages so far: "keys=VK:down|up|repeatN,..." (virtual keys in hex)
//   bad-request  sends a request the compositor refuses (the process ends)
//   quit         closes Form1 the way the program ends
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/application.h"
#include "framework/program.h"
#include "platform/layer/layer.h"
#include "platform/layer/testing.h"
#include "platform/wayland/wayland_testing.h"
#include "platform/window_services.h"

namespace {

std::vector<unsigned> dpiChanges;
std::string keys;
std::string moved = "none", pressed = "none", released = "none", wheeled = "none", pressedKeys = "none";
int cancelModesWhileHolding = 0;

std::string Point(LPARAM lParam) {
  return std::to_string(static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lParam)))) + "," +
         std::to_string(static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(lParam))));
}

void Spy(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, void*) {
  // HandleAllocated: asking for the handle of a form whose window is gone would make a new one.
  if (Form2 && Form2->HandleAllocated() && window == Form2->Handle()) {
    if (msg == WM_MOUSEMOVE) moved = Point(lParam);
    if (msg == WM_LBUTTONDOWN) {
      pressed = Point(lParam);
      char flags[16];
      std::snprintf(flags, sizeof flags, "%X", static_cast<unsigned>(wParam));
      pressedKeys = flags;
    }
    if (msg == WM_LBUTTONUP) released = Point(lParam);
    if (msg == WM_MOUSEWHEEL) wheeled = Point(lParam);
  }
  if (msg == WM_DPICHANGED) dpiChanges.push_back(LOWORD(wParam));
  if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
    char vk[8];
    std::snprintf(vk, sizeof vk, "%X", static_cast<unsigned>(wParam));
    // A repeat has the key's previous state (bit 30) set on a key-down, with its count.
    const bool repeat = msg == WM_KEYDOWN && (lParam & (LPARAM{1} << 30)) != 0;
    const std::string what = msg == WM_KEYUP ? "up" : repeat ? "repeat" + std::to_string(lParam & 0xFFFF) : "down";
    keys += (keys.empty() ? "" : ",") + std::string(vk) + ":" + what;
  }
}

LRESULT HolderProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CANCELMODE && GetCapture() == hWnd) ++cancelModesWhileHolding;
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

BOOL CountDisabled(HWND window, LPARAM count) {
  if (!IsWindowEnabled(window)) ++*reinterpret_cast<int*>(count);
  return TRUE;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Lets the compositor's events and the queued messages in for a while.
void Pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    layer::testing::PumpEvents(10);
    fw::Application->ProcessMessages();
  }
}

std::string Sizes() {
  std::string line;
  for (auto* form : {static_cast<fw::TForm*>(Form1), static_cast<fw::TForm*>(Form2)}) {
    const auto shown = wayland::testing::Shown(form->Handle());
    line += (line.empty() ? "" : " ") + form->Name() + " buffer=" + std::to_string(shown.bufferWidth) + "x" +
            std::to_string(shown.bufferHeight) + " logical=" + std::to_string(shown.width) + "x" +
            std::to_string(shown.height) + " dpi=" + std::to_string(platform::GetWindowDpi(form->Handle()));
    // The form's own idea of its client size, when the compositor gave it another.
    if (form->ClientWidth() != shown.bufferWidth || form->ClientHeight() != shown.bufferHeight) {
      line += " form=" + std::to_string(form->ClientWidth()) + "x" + std::to_string(form->ClientHeight());
    }
  }
  return line;
}

void Bracket() {
  platform::WindowParams params;
  params.title = "Holder";
  params.clientWidth = 200;
  params.clientHeight = 100;
  params.owner = Form1->Handle();
  params.background = GetSysColor(COLOR_BTNFACE);
  params.proc = &HolderProc;
  HWND holder = platform::CreateTopLevelWindow(params);
  ShowWindow(holder, SW_SHOWNORMAL);
  SetCapture(holder);
  Form2->Hide();
  Form2->Show();
  int disabled = 0;
  EnumThreadWindows(GetCurrentThreadId(), &CountDisabled, reinterpret_cast<LPARAM>(&disabled));
  Say("cancelmode=" + std::to_string(cancelModesWhileHolding) + " capture=" + (GetCapture() ? "held" : "none") +
      " disabled=" + std::to_string(disabled));
  DestroyWindow(holder);
}

void ProbeMain() {
  using fw::Application;
  layer::SetMessageSpy(&Spy, nullptr);
  // Off before the application destroys the forms, whose program-wide references stay set.
  struct StopSpying {
    ~StopSpying() { layer::SetMessageSpy(nullptr, nullptr); }
  } stopSpying;
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->CreateForm(Form2);
  Form1->Show();
  Form2->Show();

  std::string pending;
  while (!Application->Terminated()) {
    Pump(20);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (command == "sizes") {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(wayland::testing::Configured(Form1->Handle()) && wayland::testing::Configured(Form2->Handle())) &&
               std::chrono::steady_clock::now() < deadline) {
          Pump(20);
        }
        Say(Sizes());
      } else if (command == "decorations") {
        Say(wayland::testing::Decorations());
      } else if (command == "dpi") {
        std::string list;
        for (unsigned dpi : dpiChanges) list += (list.empty() ? "" : ",") + std::to_string(dpi);
        Say("dpichanged=" + list);
      } else if (command == "mouse") {
        Say("move=" + moved + " down=" + pressed + " up=" + released + " wheel=" + wheeled);
      } else if (command == "buttonkeys") {
        Say("down=" + std::exchange(pressedKeys, "none"));
      } else if (command == "keys") {
        Say("keys=" + keys);
      } else if (command == "bracket") {
        Bracket();
      } else if (command == "bad-request") {
        wayland::testing::SendBadRequest();
        for (;;) layer::testing::PumpEvents(-1);
      } else if (command == "quit") {
        Form1->Close();
        Application->Run();
        return;
      }
    }
  }
}

}  // namespace

int main() { return fw::RunProgram(&ProbeMain); }
