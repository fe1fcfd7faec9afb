// SPDX-License-Identifier: MIT
// The process-level services on Windows: module path, start-up show command, COM and OLE, and
// raw-data resources from the executable's resource section.
#include <ole2.h>
#include <objbase.h>

#include "platform/win32/system_error.h"
#include "platform/window_services.h"

namespace platform {

using win32::Narrow;
using win32::ThrowLastError;
using win32::ThrowSystemError;
using win32::Widen;

std::string ModuleFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) ThrowLastError("GetModuleFileNameW");
    // A full buffer may be a cut path: only a shorter result is known to be whole.
    if (length < path.size()) {
      path.resize(length);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

// The system's accessibility names each window by its own title; the application has no name there.
void SetApplicationTitle(std::string_view) {}

int StartupShowCommand() {
  STARTUPINFOW info{};
  info.cb = sizeof info;
  GetStartupInfoW(&info);
  return (info.dwFlags & STARTF_USESHOWWINDOW) != 0 ? info.wShowWindow : SW_SHOWDEFAULT;
}

void InitializeOle() {
  // S_FALSE (already initialised on this thread) counts too: every success is paired with an uninitialise.
  const HRESULT result = OleInitialize(nullptr);
  if (FAILED(result)) ThrowSystemError("OleInitialize", static_cast<DWORD>(result));
}

void UninitializeOle() { OleUninitialize(); }

void InitializeCom() {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(result)) ThrowSystemError("CoInitializeEx", static_cast<DWORD>(result));
}

void UninitializeCom() { CoUninitialize(); }

std::span<const std::uint8_t> FindRawDataResource(std::string_view name) {
  const HMODULE module = GetModuleHandleW(nullptr);
  const std::wstring wideName = Widen(name);
  const HRSRC info = FindResourceW(module, wideName.c_str(), RT_RCDATA);
  if (info == nullptr) {
    const DWORD error = GetLastError();
    if (error == ERROR_RESOURCE_DATA_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND ||
        error == ERROR_RESOURCE_NAME_NOT_FOUND) {
      return {};
    }
    ThrowSystemError("Finding resource " + std::string(name), error);
  }
  const DWORD size = SizeofResource(module, info);
  const HGLOBAL loaded = LoadResource(module, info);
  if (loaded == nullptr) ThrowLastError("Loading resource " + std::string(name));
  // A module's resources stay mapped while the module is loaded: for the executable, the whole run.
  const void* data = LockResource(loaded);
  if (data == nullptr) ThrowLastError("Locking resource " + std::string(name));
  return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace platform
