// SPDX-License-Identifier: MIT
#include "tests/unit/fixture.h"

#include "framework/exceptions.h"
#include "framework/modal.h"

void EventLog::Watch(std::function<std::string(HWND)> names) {
  names_ = std::move(names);
  // The spy keeps this log's address, so the log must stay in place until StopWatching or
  // FrameworkTest::TearDown.
  layer::SetMessageSpy(&EventLog::Spy, this);
}

void EventLog::StopWatching() { layer::SetMessageSpy(nullptr, nullptr); }

void EventLog::Spy(HWND window, UINT msg, WPARAM wParam, LPARAM, void* context) {
  auto& log = *static_cast<EventLog*>(context);
  switch (msg) {
    case WM_CANCELMODE:
      log.Add(log.names_(window) + " WM_CANCELMODE");
      break;
    case WM_ENABLE:
      log.Add(log.names_(window) + (wParam ? " WM_ENABLE on" : " WM_ENABLE off"));
      break;
    case WM_CAPTURECHANGED:
      log.Add(log.names_(window) + " WM_CAPTURECHANGED");
      break;
    default:
      break;
  }
}

Probe::Probe(Options options) : options_(std::move(options)) {
  platform::WindowParams params;
  params.title = options_.name;
  params.clientWidth = 10;
  params.clientHeight = 10;
  params.proc = &Probe::Proc;
  params.userData = this;
  handle_ = platform::CreateTopLevelWindow(params);
  if (options_.visible) ShowWindow(handle_, SW_SHOWNA);
  if (!options_.enabled) EnableWindow(handle_, FALSE);
  // Drops the messages of creating, showing and disabling, so tests see only what came later.
  received.clear();
}

Probe::~Probe() {
  if (IsWindow(handle_)) {
    // Without the probe's address, Proc passes the messages of destruction to DefWindowProcW
    // instead of recording them in a probe that is being destroyed.
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    DestroyWindow(handle_);
  }
}

LRESULT CALLBACK Probe::Proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* probe = reinterpret_cast<Probe*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!probe) return DefWindowProcW(window, msg, wParam, lParam);
  // Recorded before the callback, which may throw or destroy the window.
  probe->received.push_back(msg);
  if (probe->options_.onMessage) probe->options_.onMessage(*probe, msg, wParam);
  // Returning 0 here skips the default handling, which would release the capture.
  if (msg == WM_CANCELMODE && !probe->options_.releaseCaptureOnCancelMode) return 0;
  return DefWindowProcW(window, msg, wParam, lParam);
}

void FrameworkTest::SetUp() {
  headless::Reset();
  fw::FocusCount = 0;
  fw::CancelDrag();
  fw::Screen = new fw::TScreen(nullptr);
  fw::Application = new fw::TApplication(nullptr);
}

void FrameworkTest::TearDown() {
  // Comes first, so that messages sent while the forms are destroyed do not reach a name lookup
  // that uses those forms.
  layer::SetMessageSpy(nullptr, nullptr);
  delete std::exchange(fw::Application, nullptr);
  delete std::exchange(fw::Screen, nullptr);
  headless::Reset();
}

// Sets the handler on the current Application, so it must be called again after each SetUp. The
// stored text has no final period added.
void FrameworkTest::CaptureHandledExceptions() {
  handledExceptions.clear();
  fw::Application->OnException = [this](fw::TObject*, const std::exception_ptr& e) {
    handledExceptions.push_back(fw::InnermostMessage(e));
  };
}
