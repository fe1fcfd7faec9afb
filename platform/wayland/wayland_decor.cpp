// SPDX-License-Identifier: MIT
// Title bars drawn by libdecor, for compositors that draw none themselves (no xdg-decoration).
// libdecor makes each window's xdg_toplevel and frames it; it is opened with dlopen when the first
// window is shown on such a compositor, and loads its own drawing plugin.
#include "platform/wayland/wayland_display.h"
#include "app/linux/identity.h"

#include <fcntl.h>
#include <libdecor.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace wayland {
namespace {

#define PELLISK_LIBDECOR_CALLS(X)              \
  X(libdecor_new)                              \
  X(libdecor_unref)                            \
  X(libdecor_decorate)                         \
  X(libdecor_frame_unref)                      \
  X(libdecor_frame_set_title)                  \
  X(libdecor_frame_set_app_id)                 \
  X(libdecor_frame_set_parent)                 \
  X(libdecor_frame_set_min_content_size)       \
  X(libdecor_frame_set_max_content_size)       \
  X(libdecor_frame_unset_capabilities)         \
  X(libdecor_frame_set_minimized)              \
  X(libdecor_frame_set_maximized)              \
  X(libdecor_frame_unset_maximized)            \
  X(libdecor_frame_map)                        \
  X(libdecor_frame_commit)                     \
  X(libdecor_state_new)                        \
  X(libdecor_state_free)                       \
  X(libdecor_configuration_get_content_size)   \
  X(libdecor_configuration_get_window_state)
PELLISK_LIBRARY_TABLE(DecorApi, PELLISK_LIBDECOR_CALLS);

// Kept open: its plugin and frames live in it.
const layer::library::Opened<DecorApi>& Decor() { return layer::library::OpenOnce<DecorApi>("libdecor-0.so.0"); }

// stderr kept from the terminal while it lives, and what was written to it meanwhile. libdecor
// says at every start, on stderr, that it found no drawing plugin and draws no title bars: the
// program reads that, and says what it means in its own words.
int realStderr = -1;  // stderr itself while a CapturedStderr lives

void RestoreStderr() {
  if (realStderr < 0) return;
  dup2(realStderr, STDERR_FILENO);
  close(realStderr);
  realStderr = -1;
}

class CapturedStderr {
 public:
  CapturedStderr() {
    file_ = memfd_create("pellisk-libdecor-stderr", MFD_CLOEXEC);
    if (file_ < 0) return;
    realStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (realStderr >= 0 && dup2(file_, STDERR_FILENO) < 0) {
      close(realStderr);
      realStderr = -1;
    }
  }
  ~CapturedStderr() {
    RestoreStderr();
    if (file_ >= 0) close(file_);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // What was written so far (the start of it: a few lines are all there is to read).
  std::string Text() const {
    char text[4096];
    const ssize_t length = file_ >= 0 ? pread(file_, text, sizeof text, 0) : -1;
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
  }

 private:
  int file_ = -1;
};

// libdecor reports what ends its use of the connection; like a protocol error, nothing can be
// shown after it.
libdecor_interface kDecorInterface = [] {
  libdecor_interface callbacks{};
  callbacks.error = [](libdecor*, libdecor_error, const char* message) {
    RestoreStderr();  // this line is ours, also while libdecor starts
    layer::DisplayLost(std::string("libdecor: ") + (message ? message : "error"));
  };
  return callbacks;
}();

NativeWindow& NativeData(void* data) { return *static_cast<NativeWindow*>(data); }

libdecor_frame_interface kFrameInterface = [] {
  libdecor_frame_interface callbacks{};
  callbacks.configure = [](libdecor_frame* frame, libdecor_configuration* configuration, void* data) {
      NativeWindow& native = NativeData(data);
      TheDisplay().Guarded([&] {
        int width = 0, height = 0;
        libdecor_window_state state = LIBDECOR_WINDOW_STATE_NONE;
        const bool sized = Decor()->libdecor_configuration_get_content_size_(configuration, frame, &width, &height);
        Decor()->libdecor_configuration_get_window_state_(configuration, &state);
        const bool imposed = sized && (state & (LIBDECOR_WINDOW_STATE_MAXIMIZED | LIBDECOR_WINDOW_STATE_FULLSCREEN |
                                                LIBDECOR_WINDOW_STATE_TILED_LEFT | LIBDECOR_WINDOW_STATE_TILED_RIGHT |
                                                LIBDECOR_WINDOW_STATE_TILED_TOP | LIBDECOR_WINDOW_STATE_TILED_BOTTOM)) != 0;
        TheDisplay().OnToplevelConfigure(native, width, height, (state & LIBDECOR_WINDOW_STATE_ACTIVE) != 0, imposed);
        // The frame is committed with the content size that Draw settles on (DecorCommitSize);
        // this configuration is acknowledged with it.
        native.decorConfiguration = configuration;
        native.shownWidth = native.shownHeight = 0;  // commit the frame again, also at an unchanged size
        const bool first = !native.configured;
        TheDisplay().OnConfigured(native);
        native.decorConfiguration = nullptr;
        // libdecor makes a frame's toplevel only once its drawing plugin is ready, which may be
        // after the frame was mapped; a parent given before is lost. Here both may exist.
        if (first) TheDisplay().DecorParents();
      });
    };
  callbacks.close = [](libdecor_frame*, void* data) { TheDisplay().Guarded([&] { TheDisplay().OnClose(NativeData(data)); }); };
  callbacks.commit = [](libdecor_frame*, void* data) {
      NativeWindow& native = NativeData(data);
      if (native.surface) wl_surface_commit(native.surface);
    };
  callbacks.dismiss_popup = [](libdecor_frame*, const char*, void*) {};
  return callbacks;
}();

}  // namespace

DecorState::~DecorState() {
  if (context) Decor()->libdecor_unref_(context);
}

void WaylandDisplay::DecorMap(NativeWindow& native, const layer::Window& window) {
  const auto& api = Decor();
  native.frame = api->libdecor_decorate_(decor_->context, native.surface, &kFrameInterface, &native);
  if (!native.frame) throw platform::Error("Error showing window \"" + window.title + "\": libdecor cannot frame it");
  api->libdecor_frame_set_title_(native.frame, SentTitle(window.title).c_str());
  api->libdecor_frame_set_app_id_(native.frame, identity::kDesktopId);
  ApplySizeLimits(native, window);
  if (window.maximized) api->libdecor_frame_set_maximized_(native.frame);
  native.askedMaximized = window.maximized;
  api->libdecor_frame_map_(native.frame);  // parented once its toplevel exists (DecorParents)
}

void WaylandDisplay::DecorStart() {
  const auto& api = Decor();
  if (!api) {
    // As without its plugin: the windows would have no title bar to move or close them by. Unless
    // the user chose Wayland, not a display to take; chosen, the windows are shown without.
    if (undecoratedAllowed_) return;
    throw platform::DisplayUnavailable("Wayland " + name_ + " draws no title bars, and libdecor cannot draw them: " + api.why);
  }
  auto state = std::make_unique<DecorState>();
  int roundtrip = 0;
  std::string said;
  {
    const CapturedStderr captured;
    state->context = api->libdecor_new_(display_, &kDecorInterface);
    // libdecor readies its drawing plugin over a round trip; frames made before it is ready are
    // mapped later, and in the reverse order, which would put the first form above the second.
    if (state->context) roundtrip = wl_display_roundtrip(display_);
    said = captured.Text();
  }
  if (!state->context) throw platform::DisplayUnavailable("cannot use Wayland " + name_ + ": libdecor cannot start");
  // Without a plugin libdecor draws nothing, and says so only on stderr (0.1 has no call that
  // tells). The windows would have no title bar to move or close them by: unless the user chose
  // Wayland, this display is not one to take.
  if (!undecoratedAllowed_ && said.find("No plugins found") != std::string::npos) {
    throw platform::DisplayUnavailable("Wayland " + name_ +
                                       " draws no title bars and libdecor has no plugin to draw them "
                                       "(such as libdecor-0-plugin-1-cairo)");
  }
  decor_ = std::move(state);
  if (roundtrip < 0) ConnectionLost();
  RethrowPending();
}

void WaylandDisplay::DecorUnmap(NativeWindow& native) {
  Decor()->libdecor_frame_unref_(native.frame);
  native.frame = nullptr;
}

void WaylandDisplay::DecorParent(NativeWindow& native, NativeWindow& owner) {
  Decor()->libdecor_frame_set_parent_(native.frame, owner.frame);
}

void WaylandDisplay::DecorParents() {
  for (const auto& native : natives_) {
    layer::Window* w = layer::Find(native->handle);
    NativeWindow* owner = w && w->owner ? Native(w->owner) : nullptr;
    if (native->frame && native->configured && owner && owner->frame && owner->configured) DecorParent(*native, *owner);
  }
}

void WaylandDisplay::DecorTitle(NativeWindow& native, const std::string& title) {
  Decor()->libdecor_frame_set_title_(native.frame, SentTitle(title).c_str());
}

void WaylandDisplay::DecorFixedSize(NativeWindow& native, int width, int height) {
  Decor()->libdecor_frame_set_min_content_size_(native.frame, width, height);
  Decor()->libdecor_frame_set_max_content_size_(native.frame, width, height);
  // A dialog's title bar offers closing and moving only, as a Windows dialog's does.
  Decor()->libdecor_frame_unset_capabilities_(native.frame, static_cast<libdecor_capabilities>(LIBDECOR_ACTION_RESIZE | LIBDECOR_ACTION_MINIMIZE |
                                                                                    LIBDECOR_ACTION_FULLSCREEN));
}

void WaylandDisplay::DecorCommitSize(NativeWindow& native, int width, int height) {
  libdecor_state* state = Decor()->libdecor_state_new_(width, height);
  Decor()->libdecor_frame_commit_(native.frame, state, native.decorConfiguration);
  Decor()->libdecor_state_free_(state);
}

void WaylandDisplay::DecorMinimize(NativeWindow& native) { Decor()->libdecor_frame_set_minimized_(native.frame); }

void WaylandDisplay::DecorMaximize(NativeWindow& native, bool maximized) {
  maximized ? Decor()->libdecor_frame_set_maximized_(native.frame) : Decor()->libdecor_frame_unset_maximized_(native.frame);
}

void WaylandDisplay::DecorRelease() { decor_.reset(); }

}  // namespace wayland
