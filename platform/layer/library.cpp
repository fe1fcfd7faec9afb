// SPDX-License-Identifier: MIT
#include "platform/layer/library.h"

#include <dlfcn.h>

namespace layer::library {

Loader::Loader(const char* soname) : soname_(soname), handle_(dlopen(soname, RTLD_LAZY | RTLD_LOCAL)) {
  if (!handle_) CannotLoad();
}

void Loader::CannotLoad() {
  const char* error = dlerror();
  why_ = "cannot load " + soname_ + (error ? std::string(": ") + error : std::string());
}

void* Loader::Find(const char* name) {
  if (!handle_) return nullptr;
  void* entry = dlsym(handle_, name);
  if (!entry && why_.empty()) why_ = soname_ + " has no " + name;
  return entry;
}

void ThrowDisplayUnusable(const char* display, const std::string& why) {
  throw platform::DisplayUnavailable(std::string("cannot use ") + display + ": " + why);
}

}  // namespace layer::library
