// SPDX-License-Identifier: MIT
// The C++ runtime as the Windows build links it (statically, with the framework's own terminate
// handler and the program's own exceptions for the runtime's checks in place of the runtime's):
//   RuntimeProbe.exe names      exception class names as a user reads them, and what the runtime's
//                               checks throw; prints "ok:"/"FAILED:" lines, exit code 0 when all hold
//   RuntimeProbe.exe terminate  std::terminate with an exception in flight: the handler's lines on
//                               stderr, then abort
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "framework/exceptions.h"

namespace probe {
namespace {
struct Hidden : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace
struct Outer {
  struct Inner : std::exception {};
};
template <typename T>
struct Templated : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace probe

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

template <typename E>
void ExpectName(const E& e, const std::string& expected) {
  const std::string name = fw::ExceptionClassName(std::make_exception_ptr(e));
  Check(name == expected, typeid(E).name() + std::string(" reads as ") + name + ", expected " + expected);
}

// What a check of the runtime throws: catchable as std::exception, with the runtime's message and
// the standard class's name as the user reads it.
void ExpectCheck(const std::function<void()>& call, const std::string& name, const std::string& message) {
  try {
    call();
    Check(false, name + " is thrown");
  } catch (const std::exception& e) {
    const std::string shown = fw::ExceptionClassName(std::current_exception());
    Check(shown == name && e.what() == message,
          shown + " \"" + e.what() + "\" is thrown, expected " + name + " \"" + message + "\"");
  }
}

int Names() {
  ExpectName(std::runtime_error("x"), "std::runtime_error");
  ExpectName(std::bad_alloc(), "std::bad_alloc");
  ExpectName(fw::FormReadError("x"), "FormReadError");  // the framework's own say their name
  ExpectName(probe::Hidden("x"), "probe::(anonymous namespace)::Hidden");
  ExpectName(probe::Outer::Inner(), "probe::Outer::Inner");
  // Template arguments are left as the compiler wrote them, untouched.
  ExpectName(probe::Templated<int>("x"), typeid(probe::Templated<int>).name());
  // Whatever the input, a name comes back: cut or odd input is returned as it is.
  for (const char* odd : {"", "N", "St", "N5probeE5", "99x", "N5probe"}) {
    Check(fw::ReadableClassName(odd) == odd, std::string("\"") + odd + "\" is returned as it is");
  }

  ExpectCheck([] { (void)std::string("abc").at(7); }, "std::out_of_range",
              "basic_string::at: __n (which is 7) >= this->size() (which is 3)");
  ExpectCheck([] { (void)std::string_view("abc").substr(4); }, "std::out_of_range",
              "basic_string_view::substr: __pos (which is 4) > __size (which is 3)");
  ExpectCheck([] { std::string("abc").replace(5, 1, "x"); }, "std::out_of_range",
              "basic_string::replace: __pos (which is 5) > this->size() (which is 3)");
  ExpectCheck([] { std::vector<int> v; v.reserve(v.max_size() + 1); }, "std::length_error", "vector::reserve");
  ExpectCheck([] {
        const char* volatile none = nullptr;
        std::string s(none);
      },
              "std::logic_error", "basic_string: construction from null is not valid");
  ExpectCheck([] { std::vector<char> v; v.resize(v.max_size() + 1); }, "std::length_error", "vector::_M_default_append");
  return failures == 0 ? 0 : 1;
}

// An exception whose class the runtime's own handler would name "probe::Templated<int>": the
// framework's names it as the compiler wrote it, which shows whose handler ran.
[[noreturn]] void Terminate() {
  try {
    throw probe::Templated<int>("the probe's uncaught exception");
  } catch (...) {
    std::terminate();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "names") == 0) return Names();
  if (argc == 2 && std::strcmp(argv[1], "terminate") == 0) Terminate();
  std::fprintf(stderr, "usage: RuntimeProbe names|terminate\n");
  return 2;
}
