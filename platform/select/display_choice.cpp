// SPDX-License-Identifier: MIT
// The Linux program's display, from those it carries (a test or benchmark of one display carries
// that one alone): Wayland when WAYLAND_DISPLAY names a compositor that answers and windows there
// can have title bars, else X11. PELLISK_DISPLAY=wayland or PELLISK_DISPLAY=x11 forces one; forced,
// or the only one carried, Wayland is taken also where its windows can have no title bars. The
// display not chosen costs nothing: its libraries are opened only by the one that is.
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/layer/layer.h"
#include "platform/layer/text.h"
#include "platform/select/displays.h"

namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

struct Choice {
  std::string_view name;
  // chosen: the user's choice or the program's only display (see wayland::CreateDisplay).
  std::unique_ptr<layer::Display> (*create)(bool chosen);
  // Whether the session names one: the displays are tried in the table's order.
  bool (*named)();
};

// The displays this program carries, by the definitions each display's library gives the programs
// that link it.
constexpr Choice kDisplays[] = {
#if PELLISK_WITH_WAYLAND
    {"wayland", [](bool chosen) { return wayland::CreateDisplay(chosen); },
     [] { return Set("WAYLAND_DISPLAY") || Set("WAYLAND_SOCKET"); }},  // or a socket handed down
#endif
#if PELLISK_WITH_X11
    {"x11", [](bool) { return x11::CreateDisplay(); }, [] { return true; }},  // DISPLAY is read on connecting
#endif
};

}  // namespace

std::unique_ptr<layer::Display> layer::CreateDisplay() {
  if (Set("PELLISK_DISPLAY")) {
    const std::string_view name = std::getenv("PELLISK_DISPLAY");
    for (const Choice& display : kDisplays) {
      if (display.name == name) return display.create(true);
    }
    if (name == "wayland" || name == "x11") {
      throw platform::DisplayUnavailable("PELLISK_DISPLAY is \"" + std::string(name) + "\": this program is built without it");
    }
    throw platform::DisplayUnavailable("PELLISK_DISPLAY is \"" + layer::text::Quoted(name) + "\": it must be \"wayland\" or \"x11\"");
  }
  // The only display connects when first used, and says then why it cannot.
  if (std::size(kDisplays) == 1) return kDisplays[0].create(true);
  std::string failures;
  for (std::size_t i = 0; i < std::size(kDisplays); ++i) {
    const Choice& display = kDisplays[i];
    if (!display.named()) continue;
    auto chosen = display.create(false);
    if (i + 1 == std::size(kDisplays) && failures.empty()) return chosen;  // the last resort connects when first used
    try {
      chosen->Connect();
      return chosen;
    } catch (const platform::DisplayUnavailable& e) {
      // None answers: say why for each, the last tried first.
      failures = failures.empty() ? e.what() : std::string(e.what()) + "; " + failures;
    }
  }
  throw platform::DisplayUnavailable(failures);
}
