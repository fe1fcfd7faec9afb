// SPDX-License-Identifier: MIT
// Turning Win32 error codes into exceptions, and the text conversions every Win32 call here needs.
#pragma once

#include <string>
#include <string_view>

#include "platform/window_services.h"

namespace platform::win32 {

// Throws platform::Error "<what> failed: <the system's text for code>".
// code is a Win32 error code or an HRESULT.
[[noreturn]] void ThrowSystemError(std::string_view what, DWORD code);
// The same for the calling thread's last error.
[[noreturn]] void ThrowLastError(std::string_view what);

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD: text on its way to an error box must not fail.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace platform::win32
