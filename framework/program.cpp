// SPDX-License-Identifier: MIT
#include "framework/program.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "framework/application.h"
#include "framework/exceptions.h"
#include "framework/screen.h"
#include "framework/scope_guard.h"
#include "platform/window_services.h"

namespace fw {
namespace {

std::string ModuleName() {
  const std::string path = platform::ModuleFileName();
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool comInitialized = false;

// The deferred hook that Initialize runs: COM for this thread, once more after OLE.
void InitializeComHook() {
  platform::InitializeCom();
  comInitialized = true;
}

// The last resort for an exception that leaves the program's entry.
void ShowApplicationError(const std::exception_ptr& e) {
  const std::string text = "Exception " + ExceptionClassName(e) + " in module " + ModuleName() + ".\n" +
                           WithFinalPeriod(InnermostMessage(e));
  try {
    platform::ShowMessageBox(nullptr, "Application Error", text, platform::MessageBoxKind::Error, true);
  } catch (...) {
    std::fputs((text + "\n").c_str(), stderr);
  }
}

}  // namespace

int RunProgram(void (*entry)()) {
  try {
    platform::Startup();
  } catch (const std::exception& e) {
    // fputs, not fprintf: on Windows any formatting printf links MinGW's own, 29 KB of the executable.
    std::fputs((ModuleName() + ": " + e.what() + "\n").c_str(), stderr);
    return 1;
  }
  ScopeGuard shutdown([] { platform::Shutdown(); });

  int exitCode = 0;
  try {
    AddInitProc(&InitializeComHook);
    // The screen object outlives the application object, whose forms it keeps track of.
    Screen = new TScreen(nullptr);
    ScopeGuard destroyScreen([] { delete std::exchange(Screen, nullptr); });
    Application = new TApplication(nullptr);
    ScopeGuard destroyApplication([] { delete std::exchange(Application, nullptr); });
    ScopeGuard uninitializeCom([] {
      if (std::exchange(comInitialized, false)) platform::UninitializeCom();
    });
    try {
      entry();
    } catch (...) {
      ShowApplicationError(std::current_exception());
      exitCode = 1;
    }
  } catch (...) {
    ShowApplicationError(std::current_exception());
    exitCode = 1;
  }
  return exitCode;
}

}  // namespace fw
