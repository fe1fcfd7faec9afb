// SPDX-License-Identifier: MIT
// The application object: creates the forms, runs the message loop, brackets modal phases and
// handles the exceptions that reach it.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/component.h"
#include "framework/exceptions.h"
#include "framework/form.h"
#include "platform/window_services.h"

namespace fw {

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception_ptr& e)>;

// The title the application takes from its executable: the file name after the last path
// separator, cut at its first ".", every character after the first in lower case.
std::string TitleFromFileName(std::string_view path);

// Registers a hook for TApplication::Initialize to run (once).
void AddInitProc(void (*proc)());

class TApplication : public TComponent {
 public:
  // Creates the application's own window and initialises OLE for this thread.
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  // Runs the deferred initialisation hooks.
  void Initialize();

  // True: the main form's own window carries the taskbar button.
  bool MainFormOnTaskBar = false;

  template <class T>
  void CreateForm(T*& reference) {
    CreateFormFrom(reference, FindDescription(T::Class.name), ResourceName(T::Class.name));
  }
  // As CreateForm, from a description given as bytes.
  template <class T>
  void CreateFormFrom(T*& reference, std::span<const std::uint8_t> description, std::string_view resourceName) {
    auto form = std::make_unique<T>(this);
    form->ReadDescription(description, resourceName);
    AdoptForm(form.get());
    reference = form.release();
  }

  // Runs the message loop until the application terminates.
  void Run();
  // Ends the message loop once it has handled what is queued.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles one message, waiting for it; exceptions from its handling go to HandleException.
  void HandleMessage();
  // Handles every message already queued, without waiting.
  void ProcessMessages();

  TForm* MainForm() const { return mainForm_; }
  HWND Handle() const { return handle_; }
  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) {
    title_ = std::move(title);
    platform::SetApplicationTitle(title_);
  }

  int ModalLevel() const { return modalLevel_; }
  // Raises ModalLevel, then OnModalBegin when it went from 0 to 1.
  void ModalStarted();
  // Lowers ModalLevel, then OnModalEnd when it went from 1 to 0.
  void ModalFinished();
  TNotifyEvent OnModalBegin;
  TNotifyEvent OnModalEnd;

  // Unassigned by default: then ShowException shows the message.
  TExceptionEvent OnException;
  // Handles the exception in flight: cancels any mouse capture, drops a SilentAbort, and otherwise
  // hands it to OnException or ShowException. Call it from a catch block.
  void HandleException(TObject* Sender) noexcept;
  void ShowException(const std::exception_ptr& e);

 private:
  friend class TForm;
  static std::span<const std::uint8_t> FindDescription(std::string_view className);
  static std::string ResourceName(std::string_view className);
  void AdoptForm(TForm* form);
  void FormDestroyed(TForm* form) noexcept;
  void ApplyStartupShowCommand();
  static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND handle_ = nullptr;
  TForm* mainForm_ = nullptr;
  std::string title_;
  bool terminated_ = false;
  bool running_ = false;
  int modalLevel_ = 0;
};

extern TApplication* Application;

}  // namespace fw
