// SPDX-License-Identifier: MIT
// Fuzz target: any bytes as TForm2's description. Every input must end in a built form or in the
// reader's FormReadError, with nothing left behind.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <utility>

#include "forms/Unit2.h"
#include "framework/application.h"
#include "framework/screen.h"
#include "platform/headless/headless.h"
#include "platform/layer/layer.h"

namespace {

// Each input gets an application of its own on a display reset to nothing, as a unit test does: no
// input sees what another left, and memory still held after an input is a leak, not a log.
struct Framework {
  Framework() {
    fw::Screen = new fw::TScreen(nullptr);
    fw::Application = new fw::TApplication(nullptr);
    fw::Application->MainFormOnTaskBar = true;
  }
  ~Framework() {
    delete std::exchange(fw::Application, nullptr);
    delete std::exchange(fw::Screen, nullptr);
    headless::Reset();
  }
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Framework framework;
  const std::size_t windowsBefore = layer::AllWindows().size();
  TForm2* form = nullptr;
  try {
    fw::Application->CreateFormFrom(form, std::span<const std::uint8_t>(data, size), "TFORM2");
  } catch (const fw::FormReadError& e) {
    if (std::string_view(e.what()).rfind("Error reading ", 0) != 0) {
      std::fprintf(stderr, "a read error that names nothing: %s\n", e.what());
      std::abort();
    }
  }
  delete form;
  // The main form would stay behind as the application's; this target reads forms, not programs.
  if (fw::Application->MainForm()) delete fw::Application->MainForm();
  if (!fw::Application->Components().empty() || layer::AllWindows().size() != windowsBefore) {
    std::fprintf(stderr, "a form or a window was left behind\n");
    std::abort();
  }
  return 0;
}
