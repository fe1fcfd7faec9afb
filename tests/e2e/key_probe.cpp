// SPDX-License-Identifier: MIT
// Pellisk itself, on whichever display the session gives it (X11 or Wayland, chosen as the program
// chooses), that also tells the test the key messages its windows received: it answers each line
// on stdin with one line on stdout:
//   keys   every WM_KEYDOWN and WM_KEYUP so far, to any window, in order:
//          "keys=VK:down|repeatN|up,..." (virtual keys in hex; repeatN is a key-down with the
//          previous-state bit 30 set and repeat count N), "keys=" for none
//   clear  forgets them and answers "cleared"
//   quit   closes Form1 the way the program ends
// Closing Form1 ends it, and so does the end of stdin. Its stdin is a source of the layer's one
// wait: the program sleeps in the message loop as Pellisk does, and is woken by a line as by the
// display.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/Pellisk.h"
#include "forms/Unit1.h"
#include "framework/program.h"
#include "platform/layer/layer.h"
#include "platform/layer/testing.h"
#include "platform/layer/wait.h"

namespace {

std::string keys;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void Spy(HWND, UINT msg, WPARAM wParam, LPARAM lParam, void*) {
  if (msg != WM_KEYDOWN && msg != WM_KEYUP) return;
  char vk[8];
  std::snprintf(vk, sizeof vk, "%X", static_cast<unsigned>(wParam));
  const bool repeat = msg == WM_KEYDOWN && (lParam & (LPARAM{1} << 30)) != 0;
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) of the temporaries of one sum.
  if (!keys.empty()) keys += ',';
  keys += vk;
  keys += ':';
  keys += msg == WM_KEYUP ? "up" : repeat ? "repeat" + std::to_string(lParam & 0xFFFF) : "down";
}

class Commands final : public layer::EventSource {
 public:
  layer::WaitFor PrepareWait() override { return layer::WaitFor{STDIN_FILENO, POLLIN, std::nullopt, false, "stdin"}; }

  void ReadEvents(short revents) override {
    if (revents == 0) return;
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      layer::LeaveWait(*this);
      if (Form1) Form1->Close();
      return;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string command = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (command == "keys") {
        Say("keys=" + keys);
      } else if (command == "clear") {
        keys.clear();
        Say("cleared");
      } else if (command == "quit" && Form1) {
        Form1->Close();
      }
    }
  }

 private:
  std::string pending_;
};

void ProbeMain() {
  layer::SetMessageSpy(&Spy, nullptr);
  // Off before the application destroys the forms.
  struct StopSpying {
    ~StopSpying() { layer::SetMessageSpy(nullptr, nullptr); }
  } stopSpying;
  Commands commands;
  layer::JoinWait(commands);
  struct Leave {
    Commands& commands;
    ~Leave() { layer::LeaveWait(commands); }
  } leave{commands};
  Pellisk();  // the program's own entry
}

}  // namespace

int main() { return fw::RunProgram(&ProbeMain); }
