// SPDX-License-Identifier: MIT
// Opens libwayland-client when the Wayland display is chosen; the libraries that only some sessions
// need (xkbcommon, wayland-cursor, libdecor) are opened where they are first used.
#include "platform/wayland/wayland_api.h"

#include <string>

namespace wayland {

ClientApi client;

void LoadClient() {
  layer::library::OpenDisplayLibrary(client, "libwayland-client.so.0", "Wayland");
}

}  // namespace wayland
