// SPDX-License-Identifier: MIT
// The Linux program's display: Wayland when WAYLAND_DISPLAY names a compositor that answers and
// windows there can have title bars, else X11. PELLISK_DISPLAY=wayland or PELLISK_DISPLAY=x11
// forces one; forced, Wayland is taken also where its windows can have no title bars. The display
// not chosen costs nothing: its libraries are opened only by the one that is.
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/layer/layer.h"
#include "platform/layer/text.h"
#include "platform/select/displays.h"

std::unique_ptr<layer::DisplayBackend> layer::CreateDisplayBackend() {
  const char* forced = std::getenv("PELLISK_DISPLAY");
  if (forced && *forced) {
    const std::string_view name = forced;
    if (name == "x11") return x11::CreateBackend();
    if (name == "wayland") return wayland::CreateBackend();
    throw platform::DisplayUnavailable("PELLISK_DISPLAY is \"" + layer::text::Quoted(name) + "\": it must be \"wayland\" or \"x11\"");
  }
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  const char* passed = std::getenv("WAYLAND_SOCKET");  // a socket handed down by the compositor
  std::string waylandFailure;
  if ((socket && *socket) || (passed && *passed)) {
    auto backend = wayland::CreateBackend(false);
    try {
      backend->Connect();
      return backend;
    } catch (const platform::DisplayUnavailable& e) {
      waylandFailure = e.what();
    }
  }
  auto backend = x11::CreateBackend();
  if (!waylandFailure.empty()) {
    // Neither answers: say why for both.
    try {
      backend->Connect();
    } catch (const platform::DisplayUnavailable& e) {
      throw platform::DisplayUnavailable(std::string(e.what()) + "; " + waylandFailure);
    }
  }
  return backend;
}
