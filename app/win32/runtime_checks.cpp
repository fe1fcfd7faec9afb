// SPDX-License-Identifier: MIT
// What the C++ runtime's own checks throw (an index past the end, a length past the maximum), for a
// program that links the runtime statically.
//
// The runtime's helpers for them throw std::logic_error, std::runtime_error and their kin, whose
// implementation brings a second, copy-on-write string implementation into the program, and with
// it the runtime's random_device: 80 KB of a 240 KB executable, for errors that only a bug raises.
// Definitions here take the place of the runtime's (the linker then has no reason to fetch its
// copy; should it ever need one we lack, the two collide and the link fails, rather than the
// weight coming back unseen). The exceptions without a message keep their standard classes; those
// with one are a framework exception with the same message that says the standard class's name as
// its ClassName. Code that must catch one of them catches std::exception.
#include <cstdarg>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>

#include "framework/exceptions.h"
#include "framework/scope_guard.h"

namespace pellisk {

class RuntimeCheckFailure : public fw::Exception {
 public:
  RuntimeCheckFailure(const char* standardClass, std::string_view message)
      : fw::Exception(message), standardClass_(standardClass) {}
  const char* ClassName() const override { return standardClass_; }

 private:
  const char* standardClass_;
};

namespace {

[[noreturn]] void Fail(const char* standardClass, const char* message) {
  throw RuntimeCheckFailure(standardClass, message != nullptr ? message : "");
}

// The runtime formats its out-of-range messages with %s, %zu and %%, and nothing else.
std::string Format(const char* format, va_list args) {
  std::string text;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      const char* s = va_arg(args, const char*);
      text += s != nullptr ? s : "(null)";
      ++p;
    } else if (p[0] == '%' && p[1] == 'z' && p[2] == 'u') {
      text += std::to_string(va_arg(args, std::size_t));
      p += 2;
    } else if (p[0] == '%' && p[1] == '%') {
      text += '%';
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

}  // namespace
}  // namespace pellisk

namespace std {

void __throw_bad_exception() { throw bad_exception(); }
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }

void __throw_logic_error(const char* what) { pellisk::Fail("std::logic_error", what); }
void __throw_domain_error(const char* what) { pellisk::Fail("std::domain_error", what); }
void __throw_invalid_argument(const char* what) { pellisk::Fail("std::invalid_argument", what); }
void __throw_length_error(const char* what) { pellisk::Fail("std::length_error", what); }
void __throw_out_of_range(const char* what) { pellisk::Fail("std::out_of_range", what); }
void __throw_runtime_error(const char* what) { pellisk::Fail("std::runtime_error", what); }
void __throw_range_error(const char* what) { pellisk::Fail("std::range_error", what); }
void __throw_overflow_error(const char* what) { pellisk::Fail("std::overflow_error", what); }
void __throw_underflow_error(const char* what) { pellisk::Fail("std::underflow_error", what); }

void __throw_out_of_range_fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fw::ScopeGuard end([&] { va_end(args); });
  throw pellisk::RuntimeCheckFailure("std::out_of_range", pellisk::Format(format, args));
}

}  // namespace std
