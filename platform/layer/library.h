// SPDX-License-Identifier: MIT
// Libraries opened only when a session first needs them (a display's, the text drawing's), so that
// a program that never needs one neither links nor maps it. Each library is one list of entry
// points, an X macro over their names, and a table of pointers typed by the library's own header:
//
//   struct Api { MY_LIBRARY_CALLS(PELLISK_LIBRARY_ENTRY) };
//   layer::library::Loader load("libfoo.so.1");
//   Api api;
//   MY_LIBRARY_CALLS(PELLISK_LIBRARY_RESOLVE)   // with `load` and `api` in scope
//   if (!load.ok()) ... load.why() ...
#pragma once

#include <string>

#include "platform/window_services.h"

namespace layer::library {

class Loader {
 public:
  // Opens the library for the rest of the process: what it makes (proxies, frames, fonts) lives
  // on in it.
  explicit Loader(const char* soname);
  // The entry point; null, and the loader no longer ok, when the library or the name is missing.
  void* Find(const char* name);
  bool ok() const { return why_.empty(); }
  // What was missing: "cannot load libfoo.so.1: ..." or "libfoo.so.1 has no foo_bar".
  const std::string& why() const { return why_; }

 private:
  std::string soname_;
  void* handle_ = nullptr;
  std::string why_;
};

// Fills one entry point of a table whose members have their own names; false when it is missing.
template <typename Fn>
bool Resolve(Loader& load, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(load.Find(name));
  return fn != nullptr;
}

// A display's own library: table filled once from soname, fill(load, api) resolving the entry
// points. Anything missing means the display cannot be used, and says why.
template <typename Api, typename Fill>
void OpenDisplayLibrary(Api& table, bool filled, const char* soname, const char* display, Fill fill) {
  if (filled) return;
  Loader load(soname);
  Api api;
  fill(load, api);
  if (!load.ok()) throw platform::DisplayUnavailable(std::string("cannot use ") + display + ": " + load.why());
  table = api;
}

}  // namespace layer::library

// A table's member for an entry point, typed by the library's declaration of it.
#define PELLISK_LIBRARY_ENTRY(name) decltype(&::name) name##_ = nullptr;
// Fills that member of `api` from `load`.
#define PELLISK_LIBRARY_RESOLVE(name) api.name##_ = reinterpret_cast<decltype(api.name##_)>(load.Find(#name));
