// SPDX-License-Identifier: MIT
#include "platform/layer/library.h"

#include <dlfcn.h>

#include "platform/layer/text.h"

namespace layer::library {

Loader::Loader(const char* soname) : soname_(soname), handle_(dlopen(soname, RTLD_LAZY | RTLD_LOCAL)) {
  if (!handle_) CannotLoad();
}

void Loader::CannotLoad() {
  // The loader's reason names the paths it tried, which LD_LIBRARY_PATH or a file's RUNPATH may
  // give any bytes: quoted, as every value from outside is in a message.
  const char* error = dlerror();
  why_ = "cannot load " + soname_ + (error ? ": " + text::Quoted(error) : std::string());
}

void* Loader::Find(const char* name) {
  if (!handle_) return nullptr;
  void* entry = dlsym(handle_, name);
  // Only the first missing name is recorded, so a whole table can be resolved before ok() is
  // asked.
  if (!entry && why_.empty()) why_ = soname_ + " has no " + name;
  return entry;
}

void ThrowDisplayUnusable(const char* display, const std::string& why) {
  throw platform::DisplayUnavailable(std::string("cannot use ") + display + ": " + why);
}

}  // namespace layer::library
