// SPDX-License-Identifier: MIT
// What std::terminate prints before it aborts, in a program that links the C++ runtime statically.
//
// The runtime's own handler says which exception was left uncaught, with its class name run
// through the runtime's full demangler: 45 KB of the Linux executable and 49 KB of the Windows one
// (of a 300 KB budget), for a message that only a bug ever prints. A definition here takes the place
// of the runtime's (the linker then has no reason to fetch its copy) and prints the same lines, with
// the class name as ReadableClassName gives it.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>

#include "framework/exceptions.h"

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  static bool terminating = false;
  if (terminating) {
    std::fputs("terminate called recursively\n", stderr);
    std::abort();
  }
  terminating = true;
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    std::string text = "terminate called after throwing an instance of '" + fw::ReadableClassName(type->name()) + "'\n";
    try {
      throw;
    } catch (const std::exception& e) {
      text += std::string("  what():  ") + e.what() + "\n";
    } catch (...) {
    }
    std::fputs(text.c_str(), stderr);
  } else {
    std::fputs("terminate called without an active exception\n", stderr);
  }
  std::abort();
}

}  // namespace __gnu_cxx
