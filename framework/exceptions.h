// SPDX-License-Identifier: MIT
// The framework's exceptions and the rules for turning any exception into the text a user sees.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace fw {

// The base of the framework's exceptions. It may wrap the exception that caused it; the user is
// shown the innermost one's message.
class Exception : public platform::Error {
 public:
  explicit Exception(std::string_view message, std::exception_ptr inner = nullptr)
      : platform::Error(message), inner_(std::move(inner)) {}
  virtual const char* ClassName() const { return "Exception"; }
  const std::exception_ptr& Inner() const { return inner_; }

 private:
  std::exception_ptr inner_;
};

// Unwinds without a word: the application's exception handling drops it.
class SilentAbort : public Exception {
 public:
  SilentAbort() : Exception("Operation aborted") {}
  const char* ClassName() const override { return "SilentAbort"; }
};

// A form description that cannot be read.
class FormReadError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "FormReadError"; }
};

// A window-system call that failed.
class WindowError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "WindowError"; }
};

// The message of the innermost exception that e wraps (e itself when it wraps none).
std::string InnermostMessage(const std::exception_ptr& e);
// The name of e's class, as a user may read it.
std::string ExceptionClassName(const std::exception_ptr& e);
// A class's name in C++ from the one its type_info gives, in the mangling GCC uses on every target:
// "St13runtime_error" is "std::runtime_error", "N2fw9ExceptionE" "fw::Exception". A name with
// template arguments, substitutions or a local class is returned as it is: the runtime's full
// demangler would cost the executable 50 KB for the rare exception class that has one.
std::string ReadableClassName(std::string_view mangled);
// A message as a message box shows it: "." appended when its last character sorts after ".".
std::string WithFinalPeriod(std::string message);
bool IsSilentAbort(const std::exception_ptr& e);

}  // namespace fw
