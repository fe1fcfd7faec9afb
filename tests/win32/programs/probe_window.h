// SPDX-License-Identifier: MIT
// A plain window of a probe's own, beside the framework's: its class registered on first use.
#pragma once

#include "platform/window_services.h"

inline HWND CreateProbeWindow(WNDPROC proc, const wchar_t* className, const wchar_t* title, DWORD style,
                              DWORD exStyle, RECT place) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = proc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className;
  RegisterClassW(&windowClass);
  return CreateWindowExW(exStyle, className, title, style, place.left, place.top, place.right - place.left,
                         place.bottom - place.top, nullptr, nullptr, windowClass.hInstance, nullptr);
}
