// SPDX-License-Identifier: MIT
// The one place where Win32 error codes become exception messages.
#include "platform/win32/system_error.h"

#include <cstddef>

namespace platform::win32 {

namespace {

std::string SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  // HRESULTs read better in hex, plain Win32 codes in decimal, as the documentation lists them.
  // Written out by hand: snprintf would link MinGW's C99 printf, 29 KB of the executable.
  std::string number;
  if (code > 0xFFFF) {
    number = "0x00000000";
    for (std::size_t i = number.size(); code != 0; code >>= 4) number[--i] = "0123456789ABCDEF"[code & 0xF];
  } else {
    number = std::to_string(code);
  }
  if (text.empty()) return std::string("error ") + number;
  return Narrow(text) + " (error " + number + ")";
}

}  // namespace

void ThrowSystemError(std::string_view what, DWORD code) {
  throw Error(std::string(what) + " failed: " + SystemText(code));
}

void ThrowLastError(std::string_view what) { ThrowSystemError(what, GetLastError()); }

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (length <= 0) ThrowLastError("MultiByteToWideChar");
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) ThrowLastError("WideCharToMultiByte");
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace platform::win32
