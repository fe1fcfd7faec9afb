// SPDX-License-Identifier: MIT
// The Wayland display's inside, shared by its source files: the connection, its globals,
// the record kept for each window that has a surface, and the input devices. Only
// platform/wayland includes this.
#pragma once

#include "platform/layer/input.h"
#include "platform/layer/layer.h"
#include "platform/layer/scale.h"
#include "platform/wayland/wayland_api.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct libdecor;
struct libdecor_frame;
struct libdecor_configuration;
struct wl_cursor_theme;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace wayland {

using layer::Ceil;
using layer::Floor;
using layer::Round;

// How a window of width x height pixels is shown at a scale: its buffer (padded, where only
// whole scales can be shown, to a multiple of the buffer scale) and its logical size.
struct Layout {
  int bufferWidth = 0;
  int bufferHeight = 0;
  int width = 0;  // logical
  int height = 0;
  int bufferScale = 1;
};
// With a viewport any scale is shown exactly; without one, only the whole part of it.
Layout LayoutFor(int width, int height, double scale, bool viewport);

// libwayland-client fails the whole connection on a message of more than 4,096 bytes. A string
// argument is a length word, its bytes, a NUL and padding to 4, after the 8 bytes of the header:
// the longest string a request can carry beside `others` bytes of other arguments (4 an object).
constexpr std::size_t MaxStringBytes(std::size_t others) { return 4096 - 8 - 4 - others - 1; }
// The title as sent (xdg_toplevel's, libdecor's): cut at a character's end, as a title bar would
// show it, where it is longer than a request can carry.
std::string SentTitle(const std::string& title);

struct Output {
  wl_output* proxy = nullptr;
  std::uint32_t name = 0;
  int scale = 1;        // as last announced
  int pendingScale = 1;  // announced, applied on the next done event
  int x = 0;            // its place in the compositor's space and its current mode's size
  int y = 0;
  int width = 0;
  int height = 0;
};

// Pixels shared with the compositor; freed when the compositor releases them (or with the window).
struct Buffer {
  wl_buffer* proxy = nullptr;
  bool busy = false;  // attached and not yet released
  ~Buffer();
};

// The display's record of a layer window that can be shown. Its surface and role objects exist
// only while the window is visible: hiding a toplevel is destroying it.
struct NativeWindow {
  HWND handle = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  zxdg_toplevel_decoration_v1* decoration = nullptr;
  wp_viewport* viewport = nullptr;
  wp_fractional_scale_v1* fractional = nullptr;
  libdecor_frame* frame = nullptr;  // instead of xdgSurface and toplevel where decorations are ours
  libdecor_configuration* decorConfiguration = nullptr;  // the one being answered, within its callback
  org_kde_plasma_surface* plasmaSurface = nullptr;  // where the compositor offers KDE's shell protocol

  // Where the program placed the window, in the compositor's space (logical), where it can:
  // the window comes back there each time it is shown.
  bool placed = false;
  POINT placedAt{0, 0};

  std::vector<Output*> outputs;  // those the surface is on
  double preferredScale = 0;     // from fractional-scale-v1; 0 until the compositor says

  bool configured = false;        // the first configure was acknowledged: buffers may be attached
  // The size the compositor imposes (tiled, maximised, fullscreen, resized), logical: a scale
  // change meanwhile gives the layer that size in the new scale's pixels.
  int imposedWidth = 0;
  int imposedHeight = 0;
  wl_callback* frameCallback = nullptr;  // a frame asked for after the last buffer attached
  bool drawWaiting = false;              // a draw held back until that frame
  bool drawWaitingForced = false;
  bool activated = false;
  bool minimizeAsked = false;     // set_minimized sent while the layer thinks it minimised

  std::vector<std::unique_ptr<Buffer>> buffers;  // those the compositor has not released
  int drawnWidth = 0;   // the buffer last attached, pixels, and the size it was shown at, logical
  int drawnHeight = 0;
  int shownWidth = 0;
  int shownHeight = 0;

  // From the toplevel's configure, applied with the surface's configure that follows.
  int pendingWidth = 0;
  int pendingHeight = 0;
  bool pendingImposed = false;
  bool pendingUserSize = false;  // a size in no imposing state: the user's
  bool pendingActivated = false;
  bool askedMaximized = false;
};

// The keymap once compiled (wayland_input.cpp).
struct KeyboardState {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  ~KeyboardState();
};

// The cursor theme at the scale it was loaded for, and the surface that shows the cursor.
struct CursorState {
  wl_cursor_theme* theme = nullptr;
  int themeScale = 0;
  wl_surface* surface = nullptr;
  ~CursorState();
};

// libdecor's context, made when the first window needs decorations (wayland_decor.cpp).
struct DecorState {
  libdecor* context = nullptr;
  ~DecorState();
};

class WaylandDisplay final : public layer::Display {
 public:
  // undecoratedAllowed: where the compositor draws no title bars and libdecor has no plugin to
  // draw them, the windows are shown without; else the display is unavailable (DecorStart).
  explicit WaylandDisplay(bool undecoratedAllowed);
  ~WaylandDisplay() override;

  void Connect() override;
  void Disconnect() override;
  void WindowCreated(layer::Window& window) override;
  void WindowDestroyed(layer::Window& window) override;
  void TitleChanged(layer::Window& window) override;
  void SizeChanged(layer::Window& window) override;
  void BackgroundChanged(layer::Window& window) override;
  void ContentChanged(layer::Window& window) override;
  void ShowStateChanged(layer::Window& window) override;
  void CursorChanged(HCURSOR cursor) override;
  POINT CursorPos() override;
  HWND WindowAt(POINT point) override;
  unsigned Dpi(const layer::Window& window) override;
  std::vector<layer::Monitor> Monitors() override;
  int MonitorOf(const layer::Window& window) override;
  bool KnowsScreenPositions() const override { return false; }  // a client is never told where its windows are
  // Handles what was read, prepares the read of what comes next and sends what is queued.
  layer::WaitFor PrepareWait() override;
  // Reads what came (or gives up the prepared read) and dispatches it.
  void ReadEvents(short revents) override;

  wl_display* display() const { return display_; }
  NativeWindow* Native(HWND window) const;
  NativeWindow* NativeOf(wl_surface* surface) const;  // null for a surface not ours (a decoration's)
  wl_shm* shm() const { return shm_; }
  wl_compositor* compositor() const { return compositor_; }
  double ScaleOf(const NativeWindow& native) const;
  // The largest scale of all outputs: where the compositor is likeliest to put a new window.
  double GuessedScale() const;
  const std::string& name() const { return name_; }
  bool decoratedByUs() const { return decorations_ == nullptr; }
  bool decoratedWithLibdecor() const { return decor_ != nullptr; }
  bool hasViewporter() const { return viewporter_ != nullptr; }
  bool hasFractionalScale() const { return fractionalScale_ != nullptr; }

  // ---- For listeners, which run inside libwayland and so must not throw ----------------------------
  // Runs fn; an exception is kept and raised once libwayland has returned.
  template <typename Fn>
  void Guarded(Fn&& fn) noexcept {
    try {
      fn();
    } catch (...) {
      if (!pending_) pending_ = std::current_exception();
    }
  }
  // The connection is gone, or the compositor ended it with a protocol error: nothing can be shown
  // or closed any more. One line on stderr, exit 1; while connecting, DisplayUnavailable, so that
  // the choice of display can take another.
  [[noreturn]] void ConnectionLost();

  void OnGlobal(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
  void OnGlobalRemoved(std::uint32_t name);
  void OnOutputDone(Output& output);
  void OnSurfaceOutput(NativeWindow& native, wl_output* output, bool entered);
  void OnPreferredScale(NativeWindow& native, double scale);
  void OnToplevelConfigure(NativeWindow& native, int width, int height, bool activated, bool imposed);
  void OnFrame(NativeWindow& native);
  // The size the compositor imposes, in the pixels of the window's scale now.
  void DeliverImposedSize(NativeWindow& native);
  void OnConfigured(NativeWindow& native);
  void OnClose(NativeWindow& native);

  // ---- Input (wayland_input.cpp) ---------------------------------------------------------------------
  void OnSeatCapabilities(std::uint32_t capabilities);
  void OnPointerEnter(std::uint32_t serial, wl_surface* surface, double x, double y);
  void OnPointerLeave(wl_surface* surface);
  layer::Modifiers MouseModifiers() const;
  void OnPointerMotion(double x, double y);
  void OnPointerButton(std::uint32_t button, bool down);
  void OnPointerAxis(std::uint32_t axis, double value);
  void OnKeymap(std::uint32_t format, int fd, std::uint32_t size);
  void OnKeyboardEnter(wl_surface* surface);
  void OnKeyboardLeave(wl_surface* surface);
  void OnKey(std::uint32_t key, bool down);
  // The keymap, compiled at the first key; null when it cannot be (no xkbcommon, a keymap that
  // cannot be read or compiled, none sent), and keys are then read by their codes alone.
  const KeyboardState* Keyboard();
  void OnRepeatInfo(std::int32_t rate, std::int32_t delay);
  void OnModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
  void ApplyCursor();
  void ReleaseInput();

  // ---- Decorations drawn by libdecor (wayland_decor.cpp) --------------------------------------------
  void DecorMap(NativeWindow& native, const layer::Window& window);
  void DecorUnmap(NativeWindow& native);
  void DecorStart();
  void DecorParent(NativeWindow& native, NativeWindow& owner);
  void DecorParents();
  void DecorTitle(NativeWindow& native, const std::string& title);
  void DecorFixedSize(NativeWindow& native, int width, int height);
  void DecorCommitSize(NativeWindow& native, int width, int height);
  void DecorMinimize(NativeWindow& native);
  void DecorMaximize(NativeWindow& native, bool maximized);
  void DecorRelease();

 private:
  void Map(NativeWindow& native, const layer::Window& window);
  void Unmap(NativeWindow& native);
  void SetParentOf(NativeWindow& native, const layer::Window& window);
  // KDE's hints, where the compositor offers them: the window's place and its task-list entries.
  void ApplyShellHints(NativeWindow& native, const layer::Window& window);
  void ApplySizeLimits(NativeWindow& native, const layer::Window& window);
  // Shows the window's pixels at its size and scale (force: also when neither changed); false
  // when nothing was committed.
  bool Draw(NativeWindow& native, bool force);
  // Draws now if the compositor has shown the last buffer, else once it asks for the next frame:
  // a storm of changes (scale changes, say) is drawn once per frame, not once per change.
  void DrawAtNextFrame(NativeWindow& native, bool force);
  void RecheckDpi(const std::vector<NativeWindow*>& natives);
  void RethrowPending();
  // A launcher (a dock, a menu) gave a token: the first window without an owner asks with it to be
  // activated once the compositor has it, which ends the launch feedback and lets it take focus.
  void CompleteLaunch(NativeWindow& native);
  std::vector<NativeWindow*> AllNatives() const;

  wl_display* display_ = nullptr;
  const bool undecoratedAllowed_;
  // What it connects to, as a message names it: display "NAME" or socket WAYLAND_SOCKET="N", escaped.
  std::string name_;
  bool connecting_ = false;  // in Connect: no window has been shown yet
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  std::uint32_t compositorVersion_ = 0;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* wmBase_ = nullptr;
  zxdg_decoration_manager_v1* decorations_ = nullptr;
  wp_viewporter* viewporter_ = nullptr;
  wp_fractional_scale_manager_v1* fractionalScale_ = nullptr;
  xdg_activation_v1* activation_ = nullptr;
  // The launcher's token (XDG_ACTIVATION_TOKEN), until the main window is shown with it.
  std::string launchToken_;
  org_kde_plasma_shell* plasmaShell_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<std::unique_ptr<NativeWindow>> natives_;
  std::exception_ptr pending_;

  // Input: the devices of the one seat, the surfaces they are on.
  wl_pointer* pointer_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  HWND pointerOver_ = nullptr;
  std::uint32_t pointerSerial_ = 0;
  double pointerX_ = 0;  // logical, on pointerOver_'s surface
  double pointerY_ = 0;
  double wheel_ = 0;     // scroll not yet delivered as a whole notch
  HWND keyboardOn_ = nullptr;
  int keymapFd_ = -1;    // compiled only when the first key arrives
  std::uint32_t keymapSize_ = 0;
  bool keymapFailed_ = false;  // this keymap could not be compiled: not tried again
  std::uint32_t modifiers_[4] = {};
  std::unique_ptr<KeyboardState> xkb_;
  std::unique_ptr<CursorState> cursors_;
  HCURSOR shownCursor_ = nullptr;
  bool cursorSet_ = false;  // whether the layer has chosen a cursor yet (else the arrow)

  std::unique_ptr<DecorState> decor_;
  bool readPrepared_ = false;  // a read prepared for the wait, read or given up after it
};

WaylandDisplay& TheDisplay();

}  // namespace wayland
