// SPDX-License-Identifier: MIT
// Opens libwayland-client when the Wayland display is chosen, and the other libraries when a
// session first needs them.
#include "platform/wayland/wayland_api.h"

#include <dlfcn.h>

#include <string>

#include "platform/window_services.h"

namespace wayland {

ClientApi client;

void* OpenLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void* Symbol(void* library, const char* name) { return dlsym(library, name); }

void LoadClient() {
  if (client.wl_display_connect_) return;
  // Kept open for the rest of the process: proxies and listeners live in it.
  void* library = OpenLibrary("libwayland-client.so.0");
  if (!library) {
    const char* why = dlerror();
    throw platform::DisplayUnavailable(std::string("cannot use Wayland: ") + (why ? why : "libwayland-client.so.0 cannot be loaded"));
  }
  ClientApi api;
#define PELLISK_RESOLVE(name)                                                                              \
  if (!Resolve(library, #name, api.name##_)) {                                                             \
    throw platform::DisplayUnavailable("cannot use Wayland: libwayland-client.so.0 has no " #name);        \
  }
  PELLISK_WAYLAND_CLIENT_FUNCTIONS(PELLISK_RESOLVE)
#undef PELLISK_RESOLVE
  client = api;
}

}  // namespace wayland
