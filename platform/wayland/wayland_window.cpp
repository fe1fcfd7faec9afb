// SPDX-License-Identifier: MIT
// A form's surface: one xdg_toplevel per visible form with the decorations the compositor draws
// (xdg-decoration) or libdecor draws, its owner, its title and size limits, and what the compositor
// configures: its size, its activation, its close button.
#include "platform/wayland/wayland_display.h"
#include "platform/layer/placement.h"
#include "app/linux/identity.h"
#include "platform/layer/text.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace wayland {
namespace {

const wl_surface_listener kSurfaceListener = {
    [](void* data, wl_surface*, wl_output* output) {
      TheDisplay().Guarded([&] { TheDisplay().OnSurfaceOutput(*static_cast<NativeWindow*>(data), output, true); });
    },
    [](void* data, wl_surface*, wl_output* output) {
      TheDisplay().Guarded([&] { TheDisplay().OnSurfaceOutput(*static_cast<NativeWindow*>(data), output, false); });
    },
};

const wp_fractional_scale_v1_listener kFractionalListener = {
    [](void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
      // In 120ths, so that common fractions are exact.
      TheDisplay().Guarded([&] { TheDisplay().OnPreferredScale(*static_cast<NativeWindow*>(data), scale / 120.0); });
    },
};

const xdg_surface_listener kXdgSurfaceListener = {
    [](void* data, xdg_surface* surface, std::uint32_t serial) {
      xdg_surface_ack_configure(surface, serial);
      TheDisplay().Guarded([&] { TheDisplay().OnConfigured(*static_cast<NativeWindow*>(data)); });
    },
};

const xdg_toplevel_listener kToplevelListener = {
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array* states) {
      bool activated = false;
      bool imposed = false;
      const auto* state = static_cast<const std::uint32_t*>(states->data);
      for (std::size_t i = 0; i < states->size / sizeof *state; ++i) {
        switch (state[i]) {
          case XDG_TOPLEVEL_STATE_ACTIVATED: activated = true; break;
          // A size given while the user resizes (RESIZING) is the user's, not imposed: it stays.
          case XDG_TOPLEVEL_STATE_MAXIMIZED:
          case XDG_TOPLEVEL_STATE_FULLSCREEN:
          case XDG_TOPLEVEL_STATE_TILED_LEFT:
          case XDG_TOPLEVEL_STATE_TILED_RIGHT:
          case XDG_TOPLEVEL_STATE_TILED_TOP:
          case XDG_TOPLEVEL_STATE_TILED_BOTTOM: imposed = true; break;
          default: break;
        }
      }
      TheDisplay().Guarded([&] {
        TheDisplay().OnToplevelConfigure(*static_cast<NativeWindow*>(data), width, height, activated, imposed);
      });
    },
    [](void* data, xdg_toplevel*) { TheDisplay().Guarded([&] { TheDisplay().OnClose(*static_cast<NativeWindow*>(data)); }); },
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

const zxdg_toplevel_decoration_v1_listener kDecorationListener = {
    // Whichever mode the compositor picks, the surface's pixels stay the same.
    [](void*, zxdg_toplevel_decoration_v1*, std::uint32_t) {},
};

}  // namespace

NativeWindow* WaylandDisplay::Native(HWND window) const {
  layer::Window* w = layer::Find(window);
  return w ? static_cast<NativeWindow*>(w->native) : nullptr;
}

NativeWindow* WaylandDisplay::NativeOf(wl_surface* surface) const {
  if (!surface) return nullptr;
  for (const auto& native : natives_) {
    if (native->surface == surface) return native.get();
  }
  return nullptr;
}

std::vector<NativeWindow*> WaylandDisplay::AllNatives() const {
  std::vector<NativeWindow*> all;
  for (const auto& native : natives_) all.push_back(native.get());
  return all;
}

void WaylandDisplay::WindowCreated(layer::Window& window) {
  auto native = std::make_unique<NativeWindow>();
  native->handle = layer::HandleOf(window);
  window.native = native.get();
  natives_.push_back(std::move(native));
}

void WaylandDisplay::WindowDestroyed(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  Unmap(*native);
  window.native = nullptr;
  std::erase_if(natives_, [&](const auto& n) { return n.get() == native; });
}

void WaylandDisplay::SetParentOf(NativeWindow& native, const layer::Window& window) {
  // An owned window's toplevel names its owner's as parent: compositors keep it above the owner
  // and leave it out of their task lists, as Windows does with an owned window.
  // (Frames drawn by libdecor are parented in DecorParents.)
  NativeWindow* owner = window.owner ? Native(window.owner) : nullptr;
  if (native.toplevel) xdg_toplevel_set_parent(native.toplevel, owner ? owner->toplevel : nullptr);
}

void WaylandDisplay::ApplyShellHints(NativeWindow& native, const layer::Window& window) {
  if (!plasmaShell_) return;
  native.plasmaSurface = org_kde_plasma_shell_get_surface(plasmaShell_, native.surface);
  // One entry in the task lists per owner chain, as on Windows; each hint where the version
  // offered has it.
  const std::uint32_t skip = layer::HasOwnTaskEntry(window) ? 0 : 1;
  const std::uint32_t version = org_kde_plasma_surface_get_version(native.plasmaSurface);
  if (version >= ORG_KDE_PLASMA_SURFACE_SET_SKIP_TASKBAR_SINCE_VERSION) {
    org_kde_plasma_surface_set_skip_taskbar(native.plasmaSurface, skip);
  }
  if (version >= ORG_KDE_PLASMA_SURFACE_SET_SKIP_SWITCHER_SINCE_VERSION) {
    org_kde_plasma_surface_set_skip_switcher(native.plasmaSurface, skip);
  }
  // A form goes where Windows would put it, as on X11: KWin would centre a window with a parent
  // over it, and an owned form the size of its owner would hide the owner whole. A dialog is the
  // compositor's to place.
  if (window.dialog) return;
  if (!native.placed && !outputs_.empty()) {
    const Output& output = *outputs_.front();
    const int scale = std::max(output.scale, 1);
    const RECT area{output.x, output.y, output.x + output.width / scale, output.y + output.height / scale};
    const Layout size = LayoutFor(window.clientWidth, window.clientHeight, ScaleOf(native), viewporter_ != nullptr);
    // Logical pixels are 96 DPI ones. The frame is the compositor's, and so is its size: the
    // estimate stands for it, and the position asked for is the frame's.
    const layer::FrameExtents frame = layer::EstimatedFrame(96);
    const layer::Placement at = layer::NextCascade(area, frame, size.width, size.height, 96);
    native.placed = true;
    native.placedAt = POINT{at.at.x - frame.left, at.at.y - frame.top};
  }
  if (native.placed) org_kde_plasma_surface_set_position(native.plasmaSurface, native.placedAt.x, native.placedAt.y);
}

void WaylandDisplay::ApplySizeLimits(NativeWindow& native, const layer::Window& window) {
  // Only a window of fixed size (a dialog) says so; a sizeable form leaves the size free.
  if (!window.dialog) return;
  const Layout layout = LayoutFor(window.content.width ? window.content.width : window.clientWidth,
                                  window.content.height ? window.content.height : window.clientHeight, ScaleOf(native),
                                  viewporter_ != nullptr);
  const int width = layout.width;
  const int height = layout.height;
  if (native.frame) {
    DecorFixedSize(native, width, height);
  } else if (native.toplevel) {
    xdg_toplevel_set_min_size(native.toplevel, width, height);
    xdg_toplevel_set_max_size(native.toplevel, width, height);
  }
}

void WaylandDisplay::Map(NativeWindow& native, const layer::Window& window) {
  native.surface = wl_compositor_create_surface(compositor_);
  wl_surface_add_listener(native.surface, &kSurfaceListener, &native);
  if (viewporter_) native.viewport = wp_viewporter_get_viewport(viewporter_, native.surface);
  if (fractionalScale_ && viewporter_) {
    native.fractional = wp_fractional_scale_manager_v1_get_fractional_scale(fractionalScale_, native.surface);
    wp_fractional_scale_v1_add_listener(native.fractional, &kFractionalListener, &native);
  }
  ApplyShellHints(native, window);
  if (decor_) {
    DecorMap(native, window);
  } else {
    native.xdgSurface = xdg_wm_base_get_xdg_surface(wmBase_, native.surface);
    xdg_surface_add_listener(native.xdgSurface, &kXdgSurfaceListener, &native);
    native.toplevel = xdg_surface_get_toplevel(native.xdgSurface);
    xdg_toplevel_add_listener(native.toplevel, &kToplevelListener, &native);
    xdg_toplevel_set_title(native.toplevel, SentTitle(window.title).c_str());
    // The desktop entry's id, which compositors match to find the program's name and icon.
    xdg_toplevel_set_app_id(native.toplevel, identity::kDesktopId);
    SetParentOf(native, window);
    // Without: a compositor that draws no title bars, where libdecor cannot be had either.
    if (decorations_) {
      native.decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(decorations_, native.toplevel);
      zxdg_toplevel_decoration_v1_add_listener(native.decoration, &kDecorationListener, &native);
      zxdg_toplevel_decoration_v1_set_mode(native.decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
    ApplySizeLimits(native, window);
    if (window.maximized) xdg_toplevel_set_maximized(native.toplevel);
    native.askedMaximized = window.maximized;
    // The first commit carries no buffer: the compositor answers it with the first configure.
    wl_surface_commit(native.surface);
  }
  // The windows it owns lost their parent when it was hidden: give it back.
  for (const auto& other : natives_) {
    layer::Window* w = layer::Find(other->handle);
    if (other.get() == &native || !w || w->owner != native.handle || !other->surface) continue;
    SetParentOf(*other, *w);
  }
}

void WaylandDisplay::Unmap(NativeWindow& native) {
  if (!native.surface) return;
  if (pointerOver_ == native.handle) pointerOver_ = nullptr;
  if (keyboardOn_ == native.handle) keyboardOn_ = nullptr;
  if (native.frame) DecorUnmap(native);
  if (native.decoration) zxdg_toplevel_decoration_v1_destroy(native.decoration);
  if (native.toplevel) xdg_toplevel_destroy(native.toplevel);
  if (native.xdgSurface) xdg_surface_destroy(native.xdgSurface);
  if (native.plasmaSurface) org_kde_plasma_surface_destroy(native.plasmaSurface);
  if (native.fractional) wp_fractional_scale_v1_destroy(native.fractional);
  if (native.viewport) wp_viewport_destroy(native.viewport);
  wl_surface_destroy(native.surface);
  native.buffers.clear();
  native.decoration = nullptr;
  native.toplevel = nullptr;
  native.xdgSurface = nullptr;
  native.plasmaSurface = nullptr;
  native.fractional = nullptr;
  native.viewport = nullptr;
  native.surface = nullptr;
  native.outputs.clear();
  native.preferredScale = 0;
  native.configured = false;
  if (native.frameCallback) wl_callback_destroy(native.frameCallback);
  native.frameCallback = nullptr;
  native.drawWaiting = native.drawWaitingForced = false;
  native.drawnWidth = native.drawnHeight = native.shownWidth = native.shownHeight = 0;
  native.activated = false;
  native.minimizeAsked = false;
  native.askedMaximized = false;
}

void WaylandDisplay::TitleChanged(layer::Window& window) {
  NativeWindow* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  if (native->frame) {
    DecorTitle(*native, window.title);
  } else if (native->toplevel) {
    xdg_toplevel_set_title(native->toplevel, SentTitle(window.title).c_str());
  }
}

void WaylandDisplay::SizeChanged(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  ApplySizeLimits(*native, window);
  DrawAtNextFrame(*native, false);
}

void WaylandDisplay::BackgroundChanged(layer::Window& window) {
  if (auto* native = static_cast<NativeWindow*>(window.native)) Draw(*native, true);
}

void WaylandDisplay::ContentChanged(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  ApplySizeLimits(*native, window);
  Draw(*native, true);
}

void WaylandDisplay::ShowStateChanged(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  if (!window.visible) {
    Unmap(*native);
    return;
  }
  if (!native->surface) Map(*native, window);
  if (window.minimized && !native->minimizeAsked) {
    // The compositor decides what minimised means and never says when it ends; the layer hears
    // of the end when the window is activated again (OnConfigured).
    if (native->frame) {
      DecorMinimize(*native);
    } else if (native->toplevel) {
      xdg_toplevel_set_minimized(native->toplevel);
    }
  }
  native->minimizeAsked = window.minimized;
  if (window.maximized != native->askedMaximized) {
    if (native->frame) {
      DecorMaximize(*native, window.maximized);
    } else if (native->toplevel) {
      window.maximized ? xdg_toplevel_set_maximized(native->toplevel) : xdg_toplevel_unset_maximized(native->toplevel);
    }
    native->askedMaximized = window.maximized;
  }
}

void WaylandDisplay::CompleteLaunch(NativeWindow& native) {
  if (launchToken_.empty()) return;
  const layer::Window* window = layer::Find(native.handle);
  if (!window || !layer::IsMainWindow(*window) || !native.surface) return;
  // Sent after the commit that maps the surface: a compositor acts only on a mapped one. A form
  // started minimised stays so. A token too long for the request cannot be cut, and would end the
  // connection: it is dropped, as a compositor drops one it does not know.
  if (launchToken_.size() > MaxStringBytes(4)) {
    layer::text::WriteProgramLine("the launcher's activation token is " + std::to_string(launchToken_.size()) +
                                  " bytes, more than Wayland can carry (" + std::to_string(MaxStringBytes(4)) +
                                  "): not used");
  } else if (activation_ && !window->minimized) {
    xdg_activation_v1_activate(activation_, launchToken_.c_str(), native.surface);
  }
  launchToken_.clear();
}

// The app id, the desktop entry's, is the program's own: it always fits.
static_assert(sizeof identity::kDesktopId - 1 <= MaxStringBytes(0));

std::string SentTitle(const std::string& title) {
  constexpr std::size_t kLimit = MaxStringBytes(0);
  if (title.size() <= kLimit) return title;
  std::size_t cut = 0;
  for (std::size_t at = 0; at < kLimit;) {
    const std::size_t next = at + platform::utf8::DecodeAt(title, at).length;
    if (next > kLimit) break;
    cut = at = next;
  }
  return title.substr(0, cut);
}

void WaylandDisplay::OnToplevelConfigure(NativeWindow& native, int width, int height, bool activated, bool imposed) {
  native.pendingWidth = width;
  native.pendingHeight = height;
  native.pendingImposed = imposed && width > 0 && height > 0;
  native.pendingUserSize = !imposed && width > 0 && height > 0;
  native.pendingActivated = activated;
}

void WaylandDisplay::OnConfigured(NativeWindow& native) {
  // A tiled, maximised or resized window takes the size the compositor gives it; a floating one
  // keeps the form's own.
  const bool first = !native.configured;
  native.configured = true;
  const HWND handle = native.handle;
  layer::Window* window = layer::Find(handle);
  if (window && !window->dialog && (native.pendingImposed || window->imposed || native.pendingUserSize)) {
    // The layer keeps the form's own size meanwhile; once the compositor lets go, it comes back
    // at the scale in force then. A size in no such state is one the user gave (a resize by the
    // border or the keyboard, a compositor command): it becomes the form's own.
    if (native.pendingImposed) {
      native.imposedWidth = native.pendingWidth;
      native.imposedHeight = native.pendingHeight;
      DeliverImposedSize(native);
    } else if (window->imposed) {
      layer::DeliverOwnSizeBack(handle);
    } else {
      const double scale = ScaleOf(native);
      layer::DeliverClientSize(handle, Round(native.pendingWidth * scale), Round(native.pendingHeight * scale));
    }
    if (Native(handle) != &native) return;  // destroyed by a WM_SIZE handler
  }
  // The acknowledgement takes effect with the next commit, also when nothing needs drawing.
  if (!Draw(native, first) && native.surface) wl_surface_commit(native.surface);
  if (first) CompleteLaunch(native);
  if (native.pendingActivated != native.activated) {
    // Taken before the layer runs handlers, which may destroy the window and its record.
    const bool active = native.activated = native.pendingActivated;
    layer::Window* w = layer::Find(handle);
    // An activated window that the layer thinks minimised has been brought back by the user.
    if (w && active && w->minimized) layer::DeliverMinimized(handle, false);
    if (layer::Find(handle)) layer::DeliverActivation(handle, active);
  }
}

void WaylandDisplay::DeliverImposedSize(NativeWindow& native) {
  const double scale = ScaleOf(native);
  layer::DeliverImposedSize(native.handle, Round(native.imposedWidth * scale), Round(native.imposedHeight * scale));
}

void WaylandDisplay::OnClose(NativeWindow& native) { layer::DeliverCloseRequest(native.handle); }

}  // namespace wayland
