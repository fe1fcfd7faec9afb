// SPDX-License-Identifier: MIT
#include "framework/application.h"

#include <algorithm>
#include <vector>

#include "framework/exceptions.h"
#include "framework/form_stream.h"
#include "framework/screen.h"
#include "formstream/form_stream.h"
#include "platform/utf8.h"

namespace fw {

TApplication* Application = nullptr;

namespace {

std::vector<void (*)()>& InitProcs() {
  static std::vector<void (*)()> procs;
  return procs;
}

// Lower-cases one code point of the scripts a file name is likely to be written in (Latin,
// Greek, Cyrillic); others stay as they are.
char32_t ToLower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c == 0x178) return 0xFF;
  // Latin Extended-A pairs each capital with the next code point; the capital is even, except in
  // the two stretches where the pairs shift by one.
  const bool oddCapitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  const bool evenCapitals = (c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177);
  if ((oddCapitals && c % 2 == 1) || (evenCapitals && c % 2 == 0)) return c + 1;
  return c;
}

}  // namespace

std::string TitleFromFileName(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  std::string title;
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    const platform::utf8::Char c = platform::utf8::DecodeAt(name, i);
    i += c.length;
    // Malformed bytes (a name in another encoding) become U+FFFD, as MultiByteToWideChar reads them.
    formstream::AppendUtf8(title, first ? c.codePoint : ToLower(c.codePoint));
    first = false;
  }
  return title;
}

void AddInitProc(void (*proc)()) { InitProcs().push_back(proc); }

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
  platform::InitializeOle();
  title_ = TitleFromFileName(platform::ModuleFileName());
  platform::SetApplicationTitle(title_);
  platform::WindowParams params;
  params.kind = platform::WindowKind::Application;
  params.proc = &TApplication::WindowProc;
  params.userData = this;
  params.iconResource = "MAINICON";
  try {
    handle_ = platform::CreateTopLevelWindow(params);
  } catch (...) {
    platform::UninitializeOle();
    throw;
  }
  // Shown without activation: it is visible and enabled for the window system, at zero size.
  ShowWindow(handle_, SW_SHOWNA);
}

TApplication::~TApplication() {
  // The forms go first, while the application's window still exists to own them.
  while (!Components().empty()) delete Components().back();
  if (handle_) {
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    DestroyWindow(handle_);
  }
  platform::UninitializeOle();
}

void TApplication::Initialize() {
  std::vector<void (*)()> procs = std::move(InitProcs());
  InitProcs().clear();
  for (auto proc : procs) proc();
}

std::span<const std::uint8_t> TApplication::FindDescription(std::string_view className) {
  const std::string name = ResourceName(className);
  auto bytes = platform::FindRawDataResource(name);
  if (bytes.empty()) throw FormReadError(FormReadMessage(name, {}, {}, "the program holds no such resource"));
  return bytes;
}

std::string TApplication::ResourceName(std::string_view className) {
  std::string name(className);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return name;
}

void TApplication::AdoptForm(TForm* form) {
  if (!mainForm_) {
    mainForm_ = form;
    form->HandleNeeded();
  }
}

void TApplication::FormDestroyed(TForm* form) noexcept {
  if (mainForm_ == form) mainForm_ = nullptr;
}

void TApplication::Run() {
  running_ = true;
  ApplyStartupShowCommand();
  while (!terminated_) HandleMessage();
  running_ = false;
}

void TApplication::ApplyStartupShowCommand() {
  if (!mainForm_) return;
  switch (platform::StartupShowCommand()) {
    case SW_SHOWMAXIMIZED:
      mainForm_->WindowState = wsMaximized;
      ShowWindow(mainForm_->Handle(), SW_SHOWMAXIMIZED);
      break;
    case SW_SHOWMINNOACTIVE:
      // Minimising the main form hides the forms it owns until it is restored.
      ShowWindow(mainForm_->Handle(), SW_SHOWMINNOACTIVE);
      break;
    default:
      break;
  }
}

void TApplication::Terminate() {
  PostQuitMessage(0);
}

void TApplication::HandleMessage() {
  try {
    MSG msg{};
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      terminated_ = true;
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  } catch (const platform::DisplayUnavailable&) {
    throw;  // no message can come any more: the loop cannot go on
  } catch (...) {
    HandleException(this);
  }
}

void TApplication::ProcessMessages() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      terminated_ = true;
      return;
    }
    try {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    } catch (...) {
      HandleException(this);
    }
  }
}

void TApplication::ModalStarted() {
  ++modalLevel_;
  if (modalLevel_ == 1 && OnModalBegin) OnModalBegin(this);
}

void TApplication::ModalFinished() {
  --modalLevel_;
  if (modalLevel_ == 0 && OnModalEnd) OnModalEnd(this);
}

void TApplication::HandleException(TObject* Sender) noexcept {
  const std::exception_ptr e = std::current_exception();
  try {
    if (HWND holder = GetCapture()) SendMessageW(holder, WM_CANCELMODE, 0, 0);
    if (!e || IsSilentAbort(e)) return;
    if (OnException) {
      OnException(Sender, e);
    } else {
      ShowException(e);
    }
  } catch (...) {
    // Handling must not fail in turn: what cannot be shown is dropped, and the program goes on.
  }
}

void TApplication::ShowException(const std::exception_ptr& e) {
  const std::string message = WithFinalPeriod(InnermostMessage(e));
  HWND owner = mainForm_ && mainForm_->HandleAllocated() ? mainForm_->Handle() : nullptr;
  platform::ShowMessageBox(owner, title_, message, platform::MessageBoxKind::Error, owner == nullptr);
}

LRESULT CALLBACK TApplication::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* app = reinterpret_cast<TApplication*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  try {
    // Closing the application's own window (from a task list) ends the application, like the main form.
    if (app && msg == WM_CLOSE) {
      if (app->mainForm_) {
        app->mainForm_->Close();
      } else {
        app->Terminate();
      }
      return 0;
    }
    // The window went without the application destroying it (another client destroyed it).
    if (app && msg == WM_NCDESTROY) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      app->handle_ = nullptr;
    }
    return DefWindowProcW(window, msg, wParam, lParam);
  } catch (...) {
    if (app) app->HandleException(app);
    return 0;
  }
}

}  // namespace fw
