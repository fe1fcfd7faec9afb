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
  layer::library::Loader load("libwayland-client.so.0");
  ClientApi api;
  PELLISK_WAYLAND_CLIENT_FUNCTIONS(PELLISK_LIBRARY_RESOLVE)
  if (!load.ok()) throw platform::DisplayUnavailable("cannot use Wayland: " + load.why());
  client = api;
}

}  // namespace wayland
