// SPDX-License-Identifier: MIT
// The window layer drawn on Wayland: the connection, the globals the compositor offers, and the
// end. The other parts: wayland_window.cpp (one xdg_toplevel per visible form, and what the
// compositor configures), wayland_buffers.cpp (its pixels in wl_shm buffers at the surface's scale),
// wayland_events.cpp (the event loop), wayland_input.cpp (pointer, keyboard, cursor),
// wayland_outputs.cpp (outputs, scale and monitors), wayland_decor.cpp (title bars libdecor draws).
// README.md beside this file lists what Wayland does not let a client do, and what the layer does then.
#include "platform/wayland/wayland_display.h"
#include "platform/layer/text.h"
#include "platform/wayland/wayland_testing.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace wayland {
namespace {

// What libwayland last logged: the text of a protocol error, which it reports no other way (as
// "interface@id: error code: text"). Kept off stderr, where a lost compositor gets one line of ours.
std::string& LastLog() {
  static std::string text;
  return text;
}

void OnLog(const char* format, va_list args) {
  // A compositor's text may be as long as a message can carry.
  char text[4200];
  std::vsnprintf(text, sizeof text, format, args);
  std::string& last = LastLog();
  last = text;
  if (!last.empty() && last.back() == '\n') last.pop_back();  // libwayland's, not the compositor's
}

// The compositor's text in what libwayland logged of its error: what follows the error's own
// "interface@id: error code: " (or "[destroyed object]: error code: "); empty when the log holds no
// such line.
std::string CompositorText(const wl_interface* interface, std::uint32_t id, std::uint32_t code) {
  const std::string prefix = (interface ? std::string(interface->name) + "@" + std::to_string(id) : "[destroyed object]") +
                             ": error " + std::to_string(static_cast<int>(code)) + ": ";
  const std::string& logged = LastLog();
  return logged.starts_with(prefix) ? logged.substr(prefix.size()) : std::string();
}

// Why a WAYLAND_SOCKET libwayland would take is refused, or null: it takes the descriptor as its
// connection and closes it when the connection fails, so one of the standard streams, or a file
// that is no socket, would be lost to the program (stderr then becoming the X connection, say).
const char* RefusedSocket(const char* value) {
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0' || fd < 0 || fd > INT_MAX) return "it is not the number of a descriptor";
  if (fd <= STDERR_FILENO) {
    static const char* const kStreams[] = {"it is standard input, not a socket", "it is standard output, not a socket",
                                           "it is standard error, not a socket"};
    return kStreams[fd];
  }
  struct stat status {};
  if (fstat(static_cast<int>(fd), &status) != 0) return "it is not an open descriptor";
  if (!S_ISSOCK(status.st_mode)) return "it is an open descriptor but not a socket";
  return nullptr;
}

WaylandDisplay* Self(void* data) { return static_cast<WaylandDisplay*>(data); }

// The display that listeners of windows and outputs report to. Not the layer's TheDisplay(): the
// choice of display connects this one before the layer has it.
WaylandDisplay* instance = nullptr;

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
      TheDisplay().Guarded([&] { TheDisplay().OnOutputDone(*output); });
    },
    [](void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->pendingScale = factor > 0 ? factor : 1; },
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

}  // namespace

WaylandDisplay::WaylandDisplay(bool undecoratedAllowed) : undecoratedAllowed_(undecoratedAllowed) { instance = this; }

WaylandDisplay::~WaylandDisplay() {
  // Every proxy goes before the connection that owns it.
  Disconnect();
  if (instance == this) instance = nullptr;
}

void WaylandDisplay::Connect() {
  if (display_) return;
  LoadClient();
  // libwayland takes a socket handed down before the one WAYLAND_DISPLAY names (wayland-0 where
  // it is unset); the messages name the one it takes.
  const char* passed = std::getenv("WAYLAND_SOCKET");
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  name_ = passed ? "socket WAYLAND_SOCKET=\"" + layer::text::Quoted(passed) + "\""
                 : "display \"" + layer::text::Quoted(socket && *socket ? socket : "wayland-0") + "\"";
  if (passed) {
    if (const char* refused = RefusedSocket(passed)) {
      throw platform::DisplayUnavailable("cannot connect to Wayland " + name_ + ": " + refused);
    }
  }
  wl_log_set_handler_client(&OnLog);
  display_ = wl_display_connect(nullptr);
  if (!display_) {
    const int error = errno;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool relative = socket && *socket ? socket[0] != '/' : true;
    const std::string why = !passed && relative && (!runtime || !*runtime)
                                ? "XDG_RUNTIME_DIR, where its socket would be, is not set"
                                : std::strerror(error);
    throw platform::DisplayUnavailable("cannot connect to Wayland " + name_ + ": " + why);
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
    if (!global) throw platform::DisplayUnavailable("Wayland " + name_ + " offers no " + interface);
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

void WaylandDisplay::OnGlobal(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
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

void WaylandDisplay::OnGlobalRemoved(std::uint32_t name) {
  auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->name == name; });
  if (it == outputs_.end()) return;
  Output* gone = it->get();
  for (auto& native : natives_) std::erase(native->outputs, gone);
  wl_output_destroy(gone->proxy);
  outputs_.erase(it);
  RecheckDpi(AllNatives());
}

void WaylandDisplay::Disconnect() {
  if (!display_) return;
  if (std::exchange(readPrepared_, false)) wl_display_cancel_read(display_);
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

void WaylandDisplay::ConnectionLost() {
  std::string line;
  const wl_interface* interface = nullptr;
  std::uint32_t id = 0;
  const int error = display_ ? wl_display_get_error(display_) : 0;
  const std::uint32_t code = display_ ? wl_display_get_protocol_error(display_, &interface, &id) : 0;
  // A protocol error is EPROTO, but one on the display object itself (a request of an object that
  // is gone, say) takes the errno of its code: the interface it names tells them apart.
  if (error == EPROTO || interface) {
    // The compositor's text is quoted as any value from outside: it may hold any bytes.
    const std::string text = CompositorText(interface, id, code);
    line = "Wayland protocol error on " + name_ + ": " +
           (interface ? std::string(interface->name) + "@" + std::to_string(id) : std::string("a destroyed object")) +
           ": error " + std::to_string(code) + (text.empty() ? std::string() : ": \"" + layer::text::Quoted(text) + "\"");
  } else {
    line = "lost the connection to Wayland " + name_ + (error ? std::string(": ") + std::strerror(error) : "");
  }
  if (connecting_) throw platform::DisplayUnavailable(line);
  layer::DisplayLost(line);
}

void WaylandDisplay::RethrowPending() {
  if (!pending_) return;
  std::exception_ptr e = std::exchange(pending_, nullptr);
  std::rethrow_exception(e);
}

WaylandDisplay& TheDisplay() { return *instance; }

std::unique_ptr<layer::Display> CreateDisplay(bool chosen) { return std::make_unique<WaylandDisplay>(chosen); }

}  // namespace wayland

// ---- For tests ----------------------------------------------------------------------------------------

namespace wayland::testing {

bool Configured(HWND window) {
  NativeWindow* native = TheDisplay().Native(window);
  return native && native->configured && native->drawnWidth > 0;
}

SurfaceSize Shown(HWND window) {
  NativeWindow* native = TheDisplay().Native(window);
  if (!native) return {};
  return SurfaceSize{native->drawnWidth, native->drawnHeight, native->shownWidth, native->shownHeight};
}

const char* Decorations() {
  const WaylandDisplay& display = TheDisplay();
  return !display.decoratedByUs() ? "compositor's" : display.decoratedWithLibdecor() ? "ours" : "none";
}

void SendBadRequest() {
  // wl_shm refuses a pool of negative size: the compositor ends the connection with an error.
  auto& display = TheDisplay();
  const int fd = memfd_create("pellisk-bad-request", MFD_CLOEXEC);
  wl_shm_pool* pool = wl_shm_create_pool(display.shm(), fd, -1);
  close(fd);
  wl_shm_pool_destroy(pool);
  wl_display_flush(display.display());
}

}  // namespace wayland::testing
