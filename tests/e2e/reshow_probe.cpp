// SPDX-License-Identifier: MIT
// A program built like Pellisk that can show Form2 again, which Pellisk itself never does after
// start-up: for the tests of where a form goes when it is shown while another form is active.
// It talks to the test in lines: it writes "ready" once both forms are shown; "hide" on stdin hides
// Form2 and answers "hidden", "show" shows it again and answers "shown". Closing Form1 ends it.
// The framework's message loop runs in slices so that stdin is read between them.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/application.h"
#include "framework/program.h"
#include "platform/layer/testing.h"

namespace {

using fw::Application;

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The complete lines stdin has for us now, without waiting; false once it is closed.
bool ReadCommands(std::string& pending, std::string& command) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) > 0) {
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  const auto end = pending.find('\n');
  command = end == std::string::npos ? std::string() : pending.substr(0, end);
  if (end != std::string::npos) pending.erase(0, end + 1);
  return true;
}

void ProbeMain() {
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->CreateForm(Form2);
  Form1->Show();
  Form2->Show();
  Say("ready");

  std::string pending, command;
  bool reading = true;
  for (;;) {
    Application->ProcessMessages();
    if (Application->Terminated()) break;
    if (reading) reading = ReadCommands(pending, command);
    if (command == "hide") {
      Form2->Hide();
      Say("hidden");
    } else if (command == "show") {
      Form2->Show();
      Say("shown");
    }
    command.clear();
    layer::testing::PumpEvents(20);
  }
}

}  // namespace

int main() { return fw::RunProgram(&ProbeMain); }
