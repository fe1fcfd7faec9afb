// SPDX-License-Identifier: MIT
// The window layer drawn on Wayland: one xdg_toplevel per visible form, its pixels in a wl_shm
// buffer at the surface's scale, the decorations the compositor draws (xdg-decoration) or libdecor
// draws, and the event loop that turns what the compositor sends into the layer's messages.
#include "platform/wayland/wayland_display.h"
#include "platform/layer/text.h"
#include "platform/wayland/wayland_testing.h"
#include "app/linux/identity.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace wayland {
namespace {

// What libwayland last logged: the text of a protocol error, which it reports no other way. Kept
// off stderr, where a lost compositor gets one line of ours.
std::string& LastLog() {
  static std::string text;
  return text;
}

void OnLog(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string& last = LastLog();
  last = text;
  while (!last.empty() && (last.back() == '\n' || last.back() == ' ')) last.pop_back();
}

WaylandBackend* Self(void* data) { return static_cast<WaylandBackend*>(data); }

// The backend that listeners of windows and outputs report to. Not the layer's Backend(): the
// choice of display connects this one before the layer has it.
WaylandBackend* instance = nullptr;

// ---- Listeners: each hands on to the backend, which catches what the layer throws -------------------

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
      Self(data)->Guarded([&] { Self(data)->OnGlobal(registry, name, interface, version); });
    },
    [](void* data, wl_registry*, std::uint32_t name) { Self(data)->Guarded([&] { Self(data)->OnGlobalRemoved(name); }); },
};

const xdg_wm_base_listener kWmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

const wl_output_listener kOutputListener = {
    [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t, const char*,
       const char*, std::int32_t) {
      auto* output = static_cast<Output*>(data);
      output->x = x;
      output->y = y;
    },
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
      if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
      auto* output = static_cast<Output*>(data);
      output->width = width;
      output->height = height;
    },
    [](void* data, wl_output*) {
      auto* output = static_cast<Output*>(data);
      TheBackend().Guarded([&] { TheBackend().OnOutputDone(*output); });
    },
    [](void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->pendingScale = factor > 0 ? factor : 1; },
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

const wl_surface_listener kSurfaceListener = {
    [](void* data, wl_surface*, wl_output* output) {
      TheBackend().Guarded([&] { TheBackend().OnSurfaceOutput(*static_cast<NativeWindow*>(data), output, true); });
    },
    [](void* data, wl_surface*, wl_output* output) {
      TheBackend().Guarded([&] { TheBackend().OnSurfaceOutput(*static_cast<NativeWindow*>(data), output, false); });
    },
};

const wp_fractional_scale_v1_listener kFractionalListener = {
    [](void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
      // In 120ths, so that common fractions are exact.
      TheBackend().Guarded([&] { TheBackend().OnPreferredScale(*static_cast<NativeWindow*>(data), scale / 120.0); });
    },
};

const xdg_surface_listener kXdgSurfaceListener = {
    [](void* data, xdg_surface* surface, std::uint32_t serial) {
      xdg_surface_ack_configure(surface, serial);
      TheBackend().Guarded([&] { TheBackend().OnConfigured(*static_cast<NativeWindow*>(data)); });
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
      TheBackend().Guarded([&] {
        TheBackend().OnToplevelConfigure(*static_cast<NativeWindow*>(data), width, height, activated, imposed);
      });
    },
    [](void* data, xdg_toplevel*) { TheBackend().Guarded([&] { TheBackend().OnClose(*static_cast<NativeWindow*>(data)); }); },
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

const zxdg_toplevel_decoration_v1_listener kDecorationListener = {
    // Whichever mode the compositor picks, the surface's pixels stay the same.
    [](void*, zxdg_toplevel_decoration_v1*, std::uint32_t) {},
};

const wl_callback_listener kFrameListener = {
    [](void* data, wl_callback*, std::uint32_t) {
      TheBackend().Guarded([&] { TheBackend().OnFrame(*static_cast<NativeWindow*>(data)); });
    },
};

const wl_buffer_listener kBufferListener = {
    [](void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; },
};

}  // namespace

Buffer::~Buffer() {
  if (proxy) wl_buffer_destroy(proxy);
}

// ---- Connection -------------------------------------------------------------------------------------

WaylandBackend::WaylandBackend(bool undecoratedAllowed) : undecoratedAllowed_(undecoratedAllowed) { instance = this; }

WaylandBackend::~WaylandBackend() {
  // Every proxy goes before the connection that owns it.
  Disconnect();
  if (instance == this) instance = nullptr;
}

void WaylandBackend::Connect() {
  if (display_) return;
  LoadClient();
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  name_ = layer::text::Quoted(socket && *socket ? socket : "wayland-0");
  wl_log_set_handler_client(&OnLog);
  display_ = wl_display_connect(nullptr);
  if (!display_) {
    const int error = errno;
    const char* passed = std::getenv("WAYLAND_SOCKET");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string why = std::strerror(error);
    if (passed && *passed) {
      why = "WAYLAND_SOCKET is set but is not the number of an open socket";  // libwayland leaves errno as it was
    } else if (name_[0] != '/' && (!runtime || !*runtime)) {
      why = "XDG_RUNTIME_DIR, where its socket would be, is not set";
    }
    throw platform::DisplayUnavailable("cannot connect to Wayland display \"" + name_ + "\": " + why);
  }
  // Until the connection is set up, a compositor that closes it or answers nonsense is a display
  // that does not answer, not one that was lost.
  connecting_ = true;
  struct Connected {
    bool& connecting;
    ~Connected() { connecting = false; }
  } connected{connecting_};
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  if (wl_display_roundtrip(display_) < 0) ConnectionLost();
  RethrowPending();
  auto require = [&](const void* global, const char* interface) {
    if (!global) throw platform::DisplayUnavailable("Wayland display \"" + name_ + "\" offers no " + interface);
  };
  require(compositor_, "wl_compositor");
  require(shm_, "wl_shm");
  require(wmBase_, "xdg_wm_base");
  // The outputs' scales answer the bindings: a second round trip, so that the first windows are
  // made at the scale they will be shown at.
  if (!outputs_.empty() && wl_display_roundtrip(display_) < 0) ConnectionLost();
  RethrowPending();
  // Where the compositor draws no title bars, libdecor draws them; its start is part of the
  // connection's.
  if (decoratedByUs()) DecorStart();
  // The token is this launch's alone: unset, so that nothing the program starts uses it again.
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token && *token) launchToken_ = token;
  unsetenv("XDG_ACTIVATION_TOKEN");
}

void WaylandBackend::OnGlobal(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto bind = [&](const wl_interface& type, std::uint32_t highest) {
    return wl_registry_bind(registry, name, &type, std::min(version, highest));
  };
  const std::string_view id = interface;
  if (id == wl_compositor_interface.name) {
    compositorVersion_ = std::min(version, 4u);
    compositor_ = static_cast<wl_compositor*>(bind(wl_compositor_interface, 4));
  } else if (id == wl_shm_interface.name) {
    shm_ = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
  } else if (id == xdg_wm_base_interface.name) {
    wmBase_ = static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface, 2));
    xdg_wm_base_add_listener(wmBase_, &kWmBaseListener, this);
  } else if (id == zxdg_decoration_manager_v1_interface.name) {
    decorations_ = static_cast<zxdg_decoration_manager_v1*>(bind(zxdg_decoration_manager_v1_interface, 1));
  } else if (id == wp_viewporter_interface.name) {
    viewporter_ = static_cast<wp_viewporter*>(bind(wp_viewporter_interface, 1));
  } else if (id == wp_fractional_scale_manager_v1_interface.name) {
    fractionalScale_ = static_cast<wp_fractional_scale_manager_v1*>(bind(wp_fractional_scale_manager_v1_interface, 1));
  } else if (id == xdg_activation_v1_interface.name) {
    activation_ = static_cast<xdg_activation_v1*>(bind(xdg_activation_v1_interface, 1));
  } else if (id == org_kde_plasma_shell_interface.name) {
    // Version 5 has the switcher's hint; placing works from the first.
    plasmaShell_ = static_cast<org_kde_plasma_shell*>(bind(org_kde_plasma_shell_interface, 5));
  } else if (id == wl_seat_interface.name && !seat_) {
    seat_ = static_cast<wl_seat*>(bind(wl_seat_interface, 4));
    static const wl_seat_listener listener = {
        [](void* data, wl_seat*, std::uint32_t capabilities) {
          Self(data)->Guarded([&] { Self(data)->OnSeatCapabilities(capabilities); });
        },
        [](void*, wl_seat*, const char*) {},
    };
    wl_seat_add_listener(seat_, &listener, this);
  } else if (id == wl_output_interface.name) {
    auto output = std::make_unique<Output>();
    output->name = name;
    output->proxy = static_cast<wl_output*>(bind(wl_output_interface, 2));
    wl_output_add_listener(output->proxy, &kOutputListener, output.get());
    outputs_.push_back(std::move(output));
  }
}

void WaylandBackend::OnGlobalRemoved(std::uint32_t name) {
  auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->name == name; });
  if (it == outputs_.end()) return;
  Output* gone = it->get();
  for (auto& native : natives_) std::erase(native->outputs, gone);
  wl_output_destroy(gone->proxy);
  outputs_.erase(it);
  RecheckDpi(AllNatives());
}

void WaylandBackend::Disconnect() {
  if (!display_) return;
  for (auto& native : natives_) Unmap(*native);
  natives_.clear();
  DecorRelease();
  ReleaseInput();
  for (auto& output : outputs_) wl_output_destroy(output->proxy);
  outputs_.clear();
  if (seat_) wl_seat_destroy(seat_);
  if (activation_) xdg_activation_v1_destroy(activation_);
  if (plasmaShell_) org_kde_plasma_shell_destroy(plasmaShell_);
  if (fractionalScale_) wp_fractional_scale_manager_v1_destroy(fractionalScale_);
  if (viewporter_) wp_viewporter_destroy(viewporter_);
  if (decorations_) zxdg_decoration_manager_v1_destroy(decorations_);
  if (wmBase_) xdg_wm_base_destroy(wmBase_);
  if (shm_) wl_shm_destroy(shm_);
  if (compositor_) wl_compositor_destroy(compositor_);
  if (registry_) wl_registry_destroy(registry_);
  seat_ = nullptr;
  activation_ = nullptr;
  plasmaShell_ = nullptr;
  fractionalScale_ = nullptr;
  viewporter_ = nullptr;
  decorations_ = nullptr;
  wmBase_ = nullptr;
  shm_ = nullptr;
  compositor_ = nullptr;
  registry_ = nullptr;
  wl_display_flush(display_);
  wl_display_disconnect(display_);
  display_ = nullptr;
}

void WaylandBackend::ConnectionLost() {
  std::string line;
  if (display_ && wl_display_get_error(display_) == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
    // libwayland logs "interface@id: error code: message"; that line names all there is to know.
    const std::string& logged = LastLog();
    line = "Wayland protocol error on display \"" + name_ + "\": " +
           (logged.empty() ? std::string(interface ? interface->name : "unknown interface") + "@" + std::to_string(id) +
                                 ": error " + std::to_string(code)
                           : logged);
  } else {
    const int error = display_ ? wl_display_get_error(display_) : 0;
    line = "lost the connection to Wayland display \"" + name_ + "\"" + (error ? std::string(": ") + std::strerror(error) : "");
  }
  if (connecting_) throw platform::DisplayUnavailable(line);
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
  _exit(1);
}

void WaylandBackend::RethrowPending() {
  if (!pending_) return;
  std::exception_ptr e = std::exchange(pending_, nullptr);
  std::rethrow_exception(e);
}

// ---- Windows ------------------------------------------------------------------------------------------

NativeWindow* WaylandBackend::Native(HWND window) const {
  layer::Window* w = layer::Find(window);
  return w ? static_cast<NativeWindow*>(w->native) : nullptr;
}

NativeWindow* WaylandBackend::NativeOf(wl_surface* surface) const {
  if (!surface) return nullptr;
  for (const auto& native : natives_) {
    if (native->surface == surface) return native.get();
  }
  return nullptr;
}

std::vector<NativeWindow*> WaylandBackend::AllNatives() const {
  std::vector<NativeWindow*> all;
  for (const auto& native : natives_) all.push_back(native.get());
  return all;
}

void WaylandBackend::WindowCreated(layer::Window& window) {
  // The application object's own window is a Win32 bookkeeping window: no desktop ever shows it.
  if (window.kind == platform::WindowKind::Application) return;
  auto native = std::make_unique<NativeWindow>();
  native->handle = layer::HandleOf(window);
  native->dpi = static_cast<unsigned>(Round(96 * GuessedScale()));
  window.native = native.get();
  natives_.push_back(std::move(native));
}

void WaylandBackend::WindowDestroyed(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  Unmap(*native);
  window.native = nullptr;
  std::erase_if(natives_, [&](const auto& n) { return n.get() == native; });
}

void WaylandBackend::SetParentOf(NativeWindow& native, const layer::Window& window) {
  // An owned window's toplevel names its owner's as parent: compositors keep it above the owner
  // and leave it out of their task lists, as Windows does with an owned window.
  // (Frames drawn by libdecor are parented in DecorParents.)
  NativeWindow* owner = window.owner ? Native(window.owner) : nullptr;
  if (native.toplevel) xdg_toplevel_set_parent(native.toplevel, owner ? owner->toplevel : nullptr);
}

void WaylandBackend::ApplyShellHints(NativeWindow& native, const layer::Window& window) {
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
    const layer::Placement at = layer::Cascade(area, frame, size.width, size.height, 96, cascadeStep_);
    cascadeStep_ = at.slot + 1;
    native.placed = true;
    native.placedAt = POINT{at.at.x - frame.left, at.at.y - frame.top};
  }
  if (native.placed) org_kde_plasma_surface_set_position(native.plasmaSurface, native.placedAt.x, native.placedAt.y);
}

void WaylandBackend::ApplySizeLimits(NativeWindow& native, const layer::Window& window) {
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

void WaylandBackend::Map(NativeWindow& native, const layer::Window& window) {
  native.surface = wl_compositor_create_surface(compositor_);
  wl_surface_add_listener(native.surface, &kSurfaceListener, &native);
  if (viewporter_) native.viewport = wp_viewporter_get_viewport(viewporter_, native.surface);
  if (fractionalScale_ && viewporter_) {
    native.fractional = wp_fractional_scale_manager_v1_get_fractional_scale(fractionalScale_, native.surface);
    wp_fractional_scale_v1_add_listener(native.fractional, &kFractionalListener, &native);
  }
  ApplyShellHints(native, window);
  if (decoratedByUs()) {
    DecorMap(native, window);
  } else {
    native.xdgSurface = xdg_wm_base_get_xdg_surface(wmBase_, native.surface);
    xdg_surface_add_listener(native.xdgSurface, &kXdgSurfaceListener, &native);
    native.toplevel = xdg_surface_get_toplevel(native.xdgSurface);
    xdg_toplevel_add_listener(native.toplevel, &kToplevelListener, &native);
    xdg_toplevel_set_title(native.toplevel, window.title.c_str());
    // The desktop entry's id, which compositors match to find the program's name and icon.
    xdg_toplevel_set_app_id(native.toplevel, identity::kDesktopId);
    SetParentOf(native, window);
    native.decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(decorations_, native.toplevel);
    zxdg_toplevel_decoration_v1_add_listener(native.decoration, &kDecorationListener, &native);
    zxdg_toplevel_decoration_v1_set_mode(native.decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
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

void WaylandBackend::Unmap(NativeWindow& native) {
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

Layout LayoutFor(int width, int height, double scale, bool viewport) {
  Layout layout;
  layout.bufferWidth = std::max(width, 1);
  layout.bufferHeight = std::max(height, 1);
  if (viewport) {
    layout.width = std::max(1, Round(layout.bufferWidth / scale));
    layout.height = std::max(1, Round(layout.bufferHeight / scale));
    return layout;
  }
  layout.bufferScale = std::max(1, static_cast<int>(scale));
  layout.width = (layout.bufferWidth + layout.bufferScale - 1) / layout.bufferScale;
  layout.height = (layout.bufferHeight + layout.bufferScale - 1) / layout.bufferScale;
  layout.bufferWidth = layout.width * layout.bufferScale;
  layout.bufferHeight = layout.height * layout.bufferScale;
  return layout;
}

bool WaylandBackend::Draw(NativeWindow& native, bool force) {
  layer::Window* window = layer::Find(native.handle);
  if (!window || !native.surface || !native.configured) return false;
  const double scale = ScaleOf(native);
  const bool content = window->dialog && window->content.width > 0 && window->content.height > 0;
  // The form keeps its size in pixels; the surface shows it at that size divided by the scale.
  int width = content ? window->content.width : window->clientWidth;
  int height = content ? window->content.height : window->clientHeight;
  const Layout layout = LayoutFor(width, height, scale, viewporter_ != nullptr);
  width = layout.bufferWidth;
  height = layout.bufferHeight;
  const int shownWidth = layout.width;
  const int shownHeight = layout.height;
  if (!force && width == native.drawnWidth && height == native.drawnHeight && shownWidth == native.shownWidth &&
      shownHeight == native.shownHeight) {
    return false;
  }

  // A pool's size and a buffer's stride are 32-bit signed on the wire.
  if (width <= 0 || height <= 0 || std::int64_t{width} * height * 4 > std::numeric_limits<std::int32_t>::max()) {
    throw std::runtime_error("Error drawing a window: " + std::to_string(width) + "x" + std::to_string(height) +
                             " pixels at scale " + std::to_string(scale) + " is more than a Wayland buffer can hold");
  }
  auto buffer = std::make_unique<Buffer>();
  const int stride = width * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const int fd = memfd_create("pellisk-window", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("Error drawing a window: memfd_create: ") + std::strerror(errno));
  struct CloseFd {
    int fd;
    ~CloseFd() { close(fd); }
  } closeFd{fd};
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    throw std::runtime_error(std::string("Error drawing a window: no room for its pixels: ") + std::strerror(errno));
  }
  // Its pages made at once rather than on first touch: half the time of filling them (1.2 against
  // 2.3 ms for 635x299, best of 200).
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) throw std::runtime_error(std::string("Error drawing a window: mmap: ") + std::strerror(errno));
  // Unmapped once drawn: the pixels stay with the compositor's copy of the file, and a window
  // is drawn anew into a new buffer, so the program's memory does not hold them.
  struct Unmap {
    void* data;
    std::size_t size;
    ~Unmap() { munmap(data, size); }
  } unmap{data, size};
  auto* pixels = static_cast<std::uint32_t*>(data);
  if (content) {
    // Padding (only without a viewport) takes the content's last column and row colour: none is
    // ever seen at a whole scale, where the sizes divide.
    const auto& image = window->content;
    for (int y = 0; y < height; ++y) {
      const int sy = std::min(y, image.height - 1);
      for (int x = 0; x < width; ++x) {
        pixels[y * width + x] = image.pixels[static_cast<std::size_t>(sy * image.width + std::min(x, image.width - 1))];
      }
    }
  } else {
    const COLORREF c = window->background;
    const std::uint32_t rgb = 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    std::fill(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height), rgb);
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size));
  buffer->proxy = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  wl_buffer_add_listener(buffer->proxy, &kBufferListener, buffer.get());

  // Those the compositor is done with go; the one just attached stays until it is released.
  std::erase_if(native.buffers, [](const auto& b) { return !b->busy; });
  buffer->busy = true;
  if (native.frame) DecorCommitSize(native, shownWidth, shownHeight);
  wl_surface_set_buffer_scale(native.surface, layout.bufferScale);
  if (native.viewport) wp_viewport_set_destination(native.viewport, shownWidth, shownHeight);
  wl_surface_attach(native.surface, buffer->proxy, 0, 0);
  if (compositorVersion_ >= 4) {
    wl_surface_damage_buffer(native.surface, 0, 0, width, height);
  } else {
    wl_surface_damage(native.surface, 0, 0, shownWidth, shownHeight);
  }
  if (!native.frameCallback) {
    native.frameCallback = wl_surface_frame(native.surface);
    wl_callback_add_listener(native.frameCallback, &kFrameListener, &native);
  }
  wl_surface_commit(native.surface);
  native.buffers.push_back(std::move(buffer));
  native.drawnWidth = width;
  native.drawnHeight = height;
  native.shownWidth = shownWidth;
  native.shownHeight = shownHeight;
  return true;
}

void WaylandBackend::TitleChanged(layer::Window& window) {
  NativeWindow* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  if (native->frame) {
    DecorTitle(*native, window.title);
  } else if (native->toplevel) {
    xdg_toplevel_set_title(native->toplevel, window.title.c_str());
  }
}

void WaylandBackend::SizeChanged(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  ApplySizeLimits(*native, window);
  DrawAtNextFrame(*native, false);
}

void WaylandBackend::DrawAtNextFrame(NativeWindow& native, bool force) {
  if (native.frameCallback) {
    native.drawWaiting = true;
    native.drawWaitingForced |= force;
    return;
  }
  Draw(native, force);
}

void WaylandBackend::OnFrame(NativeWindow& native) {
  wl_callback_destroy(native.frameCallback);
  native.frameCallback = nullptr;
  if (!std::exchange(native.drawWaiting, false)) return;
  Draw(native, std::exchange(native.drawWaitingForced, false));
}

void WaylandBackend::BackgroundChanged(layer::Window& window) {
  if (auto* native = static_cast<NativeWindow*>(window.native)) Draw(*native, true);
}

void WaylandBackend::ContentChanged(layer::Window& window) {
  auto* native = static_cast<NativeWindow*>(window.native);
  if (!native) return;
  ApplySizeLimits(*native, window);
  Draw(*native, true);
}

void WaylandBackend::ShowStateChanged(layer::Window& window) {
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

void WaylandBackend::EnabledChanged(layer::Window&) {
  // Nothing to tell the compositor: the layer drops a disabled window's input, and Wayland has no
  // way to say that a window takes no focus.
}

void WaylandBackend::CompleteLaunch(NativeWindow& native) {
  if (launchToken_.empty()) return;
  const layer::Window* window = layer::Find(native.handle);
  if (!window || window->owner || window->dialog || !native.surface) return;
  // Sent after the commit that maps the surface: a compositor acts only on a mapped one. A form
  // started minimised stays so.
  if (activation_ && !window->minimized) xdg_activation_v1_activate(activation_, launchToken_.c_str(), native.surface);
  launchToken_.clear();
}

// ---- Configure, close, scale --------------------------------------------------------------------------

void WaylandBackend::OnToplevelConfigure(NativeWindow& native, int width, int height, bool activated, bool imposed) {
  native.pendingWidth = width;
  native.pendingHeight = height;
  native.pendingImposed = imposed && width > 0 && height > 0;
  native.pendingUserSize = !imposed && width > 0 && height > 0;
  native.pendingActivated = activated;
}

void WaylandBackend::OnConfigured(NativeWindow& native) {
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

void WaylandBackend::DeliverImposedSize(NativeWindow& native) {
  const double scale = ScaleOf(native);
  layer::DeliverImposedSize(native.handle, Round(native.imposedWidth * scale), Round(native.imposedHeight * scale));
}

void WaylandBackend::OnClose(NativeWindow& native) { layer::DeliverCloseRequest(native.handle); }

double WaylandBackend::GuessedScale() const {
  int best = 0;
  for (const auto& output : outputs_) best = std::max(best, output->scale);
  return best > 0 ? best : 1;
}

double WaylandBackend::ScaleOf(const NativeWindow& native) const {
  if (native.preferredScale > 0) return native.preferredScale;
  int best = 0;
  for (const Output* output : native.outputs) best = std::max(best, output->scale);
  return best > 0 ? best : GuessedScale();
}

unsigned WaylandBackend::Dpi(const layer::Window& window) {
  const auto* native = static_cast<const NativeWindow*>(window.native);
  return static_cast<unsigned>(Round(96 * (native ? ScaleOf(*native) : GuessedScale())));
}

void WaylandBackend::RecheckDpi(const std::vector<NativeWindow*>& natives) {
  // By handle: the layer's handlers may resize or destroy windows.
  std::vector<HWND> handles;
  for (NativeWindow* native : natives) handles.push_back(native->handle);
  for (HWND handle : handles) {
    layer::Window* w = layer::Find(handle);
    NativeWindow* native = w ? static_cast<NativeWindow*>(w->native) : nullptr;
    if (!native) continue;
    const unsigned dpi = Dpi(*w);
    if (dpi != native->dpi) {
      native->dpi = dpi;
      layer::DeliverDpiChange(handle, dpi);
      // The size the compositor imposes is the same in its units: in pixels, it follows the scale.
      // It is drawn when the compositor configures the window for the new scale, at the size it
      // gives then: drawn now, it would take the old size times the new scale.
      if ((w = layer::Find(handle)) != nullptr && w->imposed && (native = Native(handle)) != nullptr) {
        DeliverImposedSize(*native);
        continue;
      }
    }
    // A form that keeps its own size is drawn at the new scale, once per frame.
    if (layer::Find(handle) && (native = Native(handle)) != nullptr) DrawAtNextFrame(*native, false);
  }
}

void WaylandBackend::OnOutputDone(Output& output) {
  if (output.pendingScale == output.scale) return;
  output.scale = output.pendingScale;
  RecheckDpi(AllNatives());
}

void WaylandBackend::OnSurfaceOutput(NativeWindow& native, wl_output* proxy, bool entered) {
  auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->proxy == proxy; });
  if (it == outputs_.end()) return;
  std::erase(native.outputs, it->get());
  if (entered) native.outputs.push_back(it->get());
  RecheckDpi({&native});
}

void WaylandBackend::OnPreferredScale(NativeWindow& native, double scale) {
  native.preferredScale = scale;
  RecheckDpi({&native});
}

// ---- Events -----------------------------------------------------------------------------------------

bool WaylandBackend::ReadEvents(int timeoutMs) {
  // Events already read come first; with none, sleep in the kernel on the connection until the
  // compositor speaks: an idle program is never woken.
  if (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) ConnectionLost();
    RethrowPending();
    return true;
  }
  // The read this thread prepared is done or given up on every way out, a failed wait's too.
  struct PreparedRead {
    wl_display* display;
    bool pending = true;
    ~PreparedRead() { Cancel(); }
    void Cancel() {
      if (std::exchange(pending, false)) wl_display_cancel_read(display);
    }
    int Read() {
      pending = false;
      return wl_display_read_events(display);
    }
  } prepared{display_};
  constexpr const char* kWaitingFor = "the Wayland compositor";
  const int fd = wl_display_get_fd(display_);
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) {
      prepared.Cancel();
      ConnectionLost();
    }
    pollfd writable{fd, POLLOUT, 0};
    layer::WaitReady(&writable, 1, -1, kWaitingFor);
  }
  pollfd ready[2] = {{fd, POLLIN, 0}, {repeatTimer(), POLLIN, 0}};
  const int count = layer::WaitReady(ready, repeatTimer() >= 0 ? 2 : 1, timeoutMs, kWaitingFor);
  if (count == 0 || ready[0].revents == 0) {
    prepared.Cancel();
    if (count > 0) OnRepeatDue();
    RethrowPending();
    return count > 0;
  }
  if (prepared.Read() < 0) ConnectionLost();
  if (wl_display_dispatch_pending(display_) < 0) ConnectionLost();
  RethrowPending();
  return true;
}

void WaylandBackend::WaitForEvents() {
  if (!display_) throw platform::DisplayUnavailable("GetMessageW would wait forever: there is no display connection");
  RethrowPending();
  const auto posted = layer::PostedMessageCount();
  while (layer::PostedMessageCount() == posted) ReadEvents(-1);
}

WaylandBackend& TheBackend() { return *instance; }

std::unique_ptr<layer::DisplayBackend> CreateBackend(bool chosen) { return std::make_unique<WaylandBackend>(chosen); }

}  // namespace wayland

// ---- For tests ----------------------------------------------------------------------------------------

namespace wayland::testing {

bool PumpEvents(int timeoutMs) { return TheBackend().ReadEvents(timeoutMs); }

bool Configured(HWND window) {
  NativeWindow* native = TheBackend().Native(window);
  return native && native->configured && native->drawnWidth > 0;
}

SurfaceSize Shown(HWND window) {
  NativeWindow* native = TheBackend().Native(window);
  if (!native) return {};
  return SurfaceSize{native->drawnWidth, native->drawnHeight, native->shownWidth, native->shownHeight};
}

bool DecoratedByUs() { return TheBackend().decoratedByUs(); }

void SendBadRequest() {
  // wl_shm refuses a pool of negative size: the compositor ends the connection with an error.
  auto& backend = TheBackend();
  const int fd = memfd_create("pellisk-bad-request", MFD_CLOEXEC);
  wl_shm_pool* pool = wl_shm_create_pool(backend.shm(), fd, -1);
  close(fd);
  wl_shm_pool_destroy(pool);
  wl_display_flush(backend.display());
}

}  // namespace wayland::testing
