// SPDX-License-Identifier: MIT
// Pellisk on the headless display, played by commands on stdin, one a line, for the tests of what
// the accessibility bridge answers on a real bus. "ready" on stdout says the program waits with its
// forms up; each command handled is echoed as "done <command>" ("answered" once a box it showed is
// answered):
//   close|minimise|restore|activate|deactivate Form1|Form2
//   title Form1|Form2 TEXT     the caption, with \xNN for any byte
//   box TEXT                   an error box, up until answered through its button's action
//   quit                       Form1 closed, which ends the program
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <thread>

#include "app/Pellisk.h"
#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/program.h"
#include "framework/scope_guard.h"
#include "platform/headless/headless.h"
#include "platform/layer/layer.h"
#include "platform/layer/wait.h"

namespace {

std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

HWND FormNamed(const std::string& name) {
  if (name == "Form1" && Form1 && Form1->HandleAllocated()) return Form1->Handle();
  if (name == "Form2" && Form2 && Form2->HandleAllocated()) return Form2->Handle();
  return nullptr;
}

void Run(const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  const std::size_t second = rest.find(' ');
  const HWND form = FormNamed(rest.substr(0, second));
  if (verb == "close" && form) {
    layer::DeliverCloseRequest(form);
  } else if ((verb == "minimise" || verb == "restore") && form) {
    layer::DeliverMinimized(form, verb == "minimise");
  } else if ((verb == "activate" || verb == "deactivate") && form) {
    layer::DeliverActivation(form, verb == "activate");
  } else if (verb == "title" && form && second != std::string::npos) {
    platform::SetWindowTitle(form, Unescaped(rest.substr(second + 1)));
  } else if (verb == "box") {
    Say("done " + line);
    platform::ShowMessageBox(nullptr, "Application Error", Unescaped(rest), platform::MessageBoxKind::Error, true);
    Say("answered");
    return;
  } else if (verb == "quit" && Form1) {
    layer::DeliverCloseRequest(Form1->Handle());
  } else {
    Say("unknown " + line);
    return;
  }
  Say("done " + line);
}

// The commands, a source of the program's one wait as a display would be.
class Commands final : public layer::EventSource {
 public:
  layer::WaitFor PrepareWait() override {
    if (!ready_) {
      ready_ = true;
      Say("ready");  // the loop's first wait: the forms are up
    }
    return layer::WaitFor{ended_ ? -1 : STDIN_FILENO, POLLIN, std::nullopt, false, nullptr};
  }
  void ReadEvents(short revents) override {
    if (!revents || ended_) return;
    char chunk[4096];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      ended_ = true;
      if (Form1) layer::DeliverCloseRequest(Form1->Handle());
      return;
    }
    pending_.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      Run(line);
    }
  }

 private:
  std::string pending_;
  bool ready_ = false;
  bool ended_ = false;
};

void Entry() {
  Commands commands;
  layer::JoinWait(commands);
  fw::ScopeGuard leave([&] { layer::LeaveWait(commands); });
  // A box stays up until something answers it; the headless display calls this each time the
  // box's loop would sleep, where a user would look at it.
  headless::OnMessageBox([](HWND) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    PostMessageW(nullptr, WM_NULL, 0, 0);
  });
  Pellisk();
}

}  // namespace

int main() { return fw::RunProgram(&Entry); }
