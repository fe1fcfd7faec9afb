// SPDX-License-Identifier: MIT
// Starts a program with a given show command in its startup information, waits for it and
// returns its exit code: StartShown.exe <show command> <program>. Wine's own `start` offers
// only some show commands (its /min passes SW_SHOWMINIMIZED, not SW_SHOWMINNOACTIVE).
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

#include "platform/window_services.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || !std::iswdigit(argv[1][0])) {
    std::fprintf(stderr, "usage: StartShown <show command> <program>\n");
    return 120;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(std::wcstol(argv[1], nullptr, 10));
  std::wstring commandLine = L"\"" + std::wstring(argv[2]) + L"\"";
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "StartShown: CreateProcessW failed with error %lu\n", GetLastError());
    return 121;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 122;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
