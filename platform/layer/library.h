// SPDX-License-Identifier: MIT
// Libraries opened only when a session first needs them (a display's, the text drawing's, the
// keyboard's), so that a program that never needs one neither links nor maps it. Each library is
// one list of entry points, an X macro over their names, and a table of pointers typed by the
// library's own header, one member (the name and an underscore) for each:
//
//   #define PELLISK_FOO_CALLS(X) X(foo_open) X(foo_close)
//   PELLISK_LIBRARY_TABLE(FooApi, PELLISK_FOO_CALLS);
//   FooApi foo;
//   const std::string why = layer::library::Open("libfoo.so.1", foo);  // empty when all is there
//   foo.foo_open_(...);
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
  // Says why the library could not be opened (apart, so that the constructor, on the start's
  // deepest path, keeps a small frame).
  [[gnu::cold, gnu::noinline]] void CannotLoad();

  std::string soname_;
  void* handle_ = nullptr;
  std::string why_;
};

// Opens soname for the rest of the process and fills table with every entry point of its list.
// Returns what was missing, empty when nothing was; only then is the table fit to use. (Filled in
// place: the opening of a display's library is the start's deepest call, and a table held twice
// on the stack would be half a kilobyte more of it.)
template <typename Table>
std::string Open(const char* soname, Table& table) {
  Loader load(soname);
  Table::Resolve(load, table);
  return load.why();
}

// A library's table once opened, and what was missing when it could not be.
template <typename Table>
struct Opened {
  Table table;
  std::string why;  // empty when the table is filled
  explicit operator bool() const { return why.empty(); }
  const Table* operator->() const { return &table; }
};

// A library only some sessions need (the keyboard's, the cursor theme's), opened the first time it
// is asked for, once for the process.
template <typename Table>
const Opened<Table>& OpenOnce(const char* soname) {
  static const Opened<Table> opened = [soname] {
    Opened<Table> o;
    o.why = Open(soname, o.table);
    return o;
  }();
  return opened;
}

[[noreturn]] void ThrowDisplayUnusable(const char* display, const std::string& why);

// A display's own library, opened until it is: anything missing means the display cannot be used,
// and says why.
template <typename Table>
void OpenDisplayLibrary(Table& table, const char* soname, const char* display) {
  static bool opened = false;
  if (opened) return;
  const std::string why = Open(soname, table);
  if (!why.empty()) ThrowDisplayUnusable(display, why);
  opened = true;
}

}  // namespace layer::library

// A table's member for an entry point, typed by the library's declaration of it. (The underscore
// keeps the member apart from the name itself, which a display's header may point at the member.)
#define PELLISK_LIBRARY_ENTRY(name) decltype(&::name) name##_ = nullptr;
// Fills that member of `table` from `load`, or from the library linked into the program.
#define PELLISK_LIBRARY_RESOLVE(name) table.name##_ = reinterpret_cast<decltype(table.name##_)>(load.Find(#name));
#define PELLISK_LIBRARY_LINKED(name) table.name##_ = &::name;

// The table of a library's list of entry points: a member for each, Resolve to fill them from the
// library opened at run time (Open), Link to fill them from the library linked in.
#define PELLISK_LIBRARY_TABLE(Table, CALLS)                                                          \
  struct Table {                                                                                     \
    CALLS(PELLISK_LIBRARY_ENTRY)                                                                     \
    static void Resolve([[maybe_unused]] ::layer::library::Loader& load, Table& table) { CALLS(PELLISK_LIBRARY_RESOLVE) } \
    static void Link(Table& table) { CALLS(PELLISK_LIBRARY_LINKED) }                                 \
  }
