// SPDX-License-Identifier: MIT
// Opens libwayland-client when the Wayland display is chosen; the libraries that only some sessions
// need (xkbcommon, wayland-cursor, libdecor) are opened where they are first used.
#include "platform/wayland/wayland_api.h"

#include <string>

#include "platform/window_services.h"

namespace wayland {

ClientApi client;

void LoadClient() {
  if (client.wl_display_connect_) return;
  layer::library::Loader load("libwayland-client.so.0");
  ClientApi api;
  PELLISK_WAYLAND_CLIENT_FUNCTIONS(PELLISK_LIBRARY_RESOLVE)
  if (!load.ok()) throw platform::DisplayUnavailable("cannot use Wayland: " + load.why());
  client = api;
}

}  // namespace wayland
