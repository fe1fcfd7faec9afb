// SPDX-License-Identifier: MIT
// Our window layer's inside, for the displays that draw it and the tests that drive it.
// The layer keeps every window's state (owner, visibility, enabled state, capture, messages) and
// tells a Display what to show; the display tells the layer what the display did.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/layer/wait.h"
#include "platform/window_services.h"

namespace layer {

namespace text {
class GlyphSource;
}

// Pixels the layer draws itself (a message box's face), for the display to show as they are.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // rows top-down, each pixel 0xFFRRGGBB (opaque)
};

struct Window {
  std::uintptr_t handle = 0;  // the HWND's value: set by the layer's registry
  Window* createdBefore = nullptr;  // the live windows, chained in creation order
  Window* createdAfter = nullptr;
  DWORD thread = 0;
  platform::WindowKind kind = platform::WindowKind::Form;
  std::string title;
  int clientWidth = 0;   // 0 to kMaxClientSize
  int clientHeight = 0;
  // Where the client area's top-left is on screen, as the display last reported it (DeliverMoved)
  // or the program last placed it (SetWindowPos); within a 16-bit signed coordinate.
  int x = 0;
  int y = 0;
  unsigned dpi = 96;  // what the window was last told: GetWindowDpi answers it; kMinDpi to kMaxDpi
  HWND owner = nullptr;
  bool taskbarButton = false;
  COLORREF background = 0;
  std::string iconResource;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  HCURSOR classCursor = nullptr;

  bool visible = false;
  bool enabled = true;
  bool minimized = false;
  bool maximized = false;
  bool hiddenWithOwner = false;  // hidden because its owner was minimised; shown again on restore
  // The desktop imposes the client size (maximised, fullscreen, tiled): meanwhile the window's own
  // size is kept, with the DPI it had then, for when the desktop lets go (DeliverImposedSize).
  bool imposed = false;
  int ownWidth = 0;
  int ownHeight = 0;
  unsigned ownDpi = 96;
  bool destroying = false;
  // The display destroyed the window itself (DeliverDestroyed): the layer asks it nothing more
  // about this window, not even to destroy it, and only tells it to forget its record (WindowGone).
  bool goneFromDisplay = false;

  // A dialog the layer draws itself (a message box): fixed size, the dialog window type, no icon
  // of its own; the display shows `content` and shows it again whenever it is exposed.
  bool dialog = false;
  Image content;

  void* native = nullptr;  // the display's own record
};

// Whether the window has an entry of its own in the desktop's task lists (taskbar, window
// switcher): as on Windows, an unowned window with a taskbar button; an owned window is reached
// through its owner.
inline bool HasOwnTaskEntry(const Window& window) { return !window.owner && window.taskbarButton; }
// Whether the window is the program's main window: the form with the taskbar button, whose
// launch a desktop's startup feedback is for and which a box of no other owner belongs to.
inline bool IsMainWindow(const Window& window) {
  return window.kind == platform::WindowKind::Form && !window.dialog && HasOwnTaskEntry(window);
}

// Two values in a message parameter's words; one that does not fit its 16 bits wraps, as in
// Windows' own messages.
inline LPARAM PackWords(int low, int high) { return MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high)); }

// What window systems can show: X's sizes and coordinates are 16-bit fields. The layer keeps every
// client size within 0 to kMaxClientSize and every position within kMinCoordinate to kMaxCoordinate,
// and every DPI within kMinDpi to kMaxDpi, whatever the program or the display asks for.
inline constexpr int kMaxClientSize = 32767;
inline constexpr int kMinCoordinate = -32768;
inline constexpr int kMaxCoordinate = 32767;
inline constexpr unsigned kMinDpi = 48;
inline constexpr unsigned kMaxDpi = 960;

// One monitor as the display sees it, in screen coordinates (the same ones as window positions).
struct Monitor {
  RECT bounds{0, 0, 0, 0};
  RECT work{0, 0, 0, 0};  // bounds less what panels and docks keep for themselves
  bool primary = false;
  unsigned dpi = 0;  // 0 when the display does not know it
};

// The display is the first source of the layer's one wait (layer/wait.h): PrepareWait handles what
// it has read and sends what it queued, and gives its connection's descriptor; ReadEvents reads
// what came and reports it through the Deliver functions below. A display that is not connected
// gives no descriptor.
class Display : public EventSource {
 public:

  // Throws platform::DisplayUnavailable naming the display it tried.
  virtual void Connect() = 0;
  // The windows the display hears of are the ones a desktop shows: never the application
  // object's own window, a Win32 bookkeeping window.
  virtual void Disconnect() = 0;

  virtual void WindowCreated(Window& window) = 0;
  virtual void WindowDestroyed(Window& window) = 0;
  virtual void TitleChanged(Window& window) = 0;
  virtual void SizeChanged(Window& window) = 0;
  virtual void BackgroundChanged(Window& window) { (void)window; }
  // A dialog's content changed: show window.content now and on every later exposure.
  virtual void ContentChanged(Window& window) = 0;
  // visible, minimized or maximized changed.
  virtual void ShowStateChanged(Window& window) = 0;
  // The layer drops a disabled window's input itself: a display whose window system has no use for
  // the news keeps the default.
  virtual void EnabledChanged(Window& window) { (void)window; }
  // The capture moved to holder, or was released (null): the pointer grabbed for it where the
  // window system lets a client grab it; the default, for one that does not, does nothing.
  virtual void CaptureChanged(Window* holder) { (void)holder; }
  virtual void CursorChanged(HCURSOR cursor) = 0;

  virtual POINT CursorPos() = 0;
  virtual HWND WindowAt(POINT point) = 0;
  virtual unsigned Dpi(const Window& window) = 0;
  // A font of the window system's own, near pixelSize, for text where no font file can be had
  // (layer/text.h); the default, for a display with none, is null.
  virtual std::unique_ptr<text::GlyphSource> ServerFont(int pixelSize);

  // ---- Monitors, positions and windows the display destroyed ----------------------------------
  // Each has a default that is right for a display that knows nothing of these, so a display may
  // take them on one at a time. What a display must do for each:
  //
  // Monitors(): every monitor, in an order that stays the same until the set of monitors changes
  //   (the layer's HMONITOR is a position in this list). Mark exactly one primary; if none is, the
  //   layer takes the first. dpi is what Dpi() answers for a window on that monitor. The default,
  //   an empty list, makes the layer act as if there were one primary monitor that every window
  //   is on, so that nothing is ever moved between monitors.
  virtual std::vector<Monitor> Monitors() { return {}; }
  //
  // MonitorOf(window): for a display that never tells a client where its windows are (Wayland),
  //   the index in Monitors() of the monitor the window is shown on (the one it entered last, say),
  //   or -1 when it does not know. While it answers -1 the layer picks the monitor from the
  //   window's position (Window::x, y and its client size), as Windows does: the monitor with the
  //   largest part of the window. A display that reports positions (X11) keeps the default.
  virtual int MonitorOf(const Window& window) {
    (void)window;
    return -1;
  }
  //
  // PositionChanged(window): the program moved the window (SetWindowPos): put its client area's
  //   top-left at window.x, window.y in screen coordinates, as well as the window manager allows
  //   (on X11: a configure request for the client window; ask for StaticGravity in WM_NORMAL_HINTS
  //   so that the manager reads the position as the client's and not its frame's). Where the
  //   window really lands comes back through DeliverMoved. A display on which clients cannot
  //   place windows (Wayland) keeps the default and does nothing. A resize comes as SizeChanged.
  virtual void PositionChanged(Window& window) { (void)window; }
  //
  // PlacementChanged(window, moved, sized): the program moved and/or resized the window at once
  //   (SetWindowPos). The default is SizeChanged, then PositionChanged. A display whose window
  //   manager acts on each request in turn (X11) sends one request for both, so that no notice
  //   in between reports a window half moved and half resized.
  virtual void PlacementChanged(Window& window, bool moved, bool sized) {
    if (sized) SizeChanged(window);
    if (moved) PositionChanged(window);
  }
  //
  // KnowsScreenPositions(): whether Window::x, y are where the windows are on screen, as the window
  //   system tells the display (X11). A display whose clients are never told where their windows
  //   are (Wayland) answers false: positions there are only the program's own bookkeeping.
  virtual bool KnowsScreenPositions() const { return true; }
  //
  // WindowGone(window): the display destroyed the window (it called DeliverDestroyed):
  //   forget the display's own record of it (window.native) and ask the display nothing about it,
  //   since nothing of it is left there. WindowDestroyed is not called for such a window.
  virtual void WindowGone(Window& window) { (void)window; }
  //
  // And the display reports, through the Deliver functions below: where the window manager placed
  // or moved a window (DeliverMoved: the client area's top-left in root coordinates, on X11 from
  // a ConfigureNotify, translated when the window is reparented, or a synthetic one); a client
  // size the window manager or the user gave it (DeliverClientSize, never for a size the layer
  // itself asked for through SizeChanged, since the layer already has that one); a DPI change
  // (DeliverDpiChange); and a window destroyed by someone else (DeliverDestroyed, on X11 from a
  // DestroyNotify for a window the display did not destroy itself).
};

// Defined by the one display linked into the program.
std::unique_ptr<Display> CreateDisplay();
Display& TheDisplay();

// A hidden top-level window with dialog set, whose face the layer paints (a message box).
HWND CreateDialogWindow(const platform::WindowParams& params);

// The record behind a handle, or null for a destroyed or made-up one.
Window* Find(HWND window);
HWND HandleOf(const Window& window);
// Every live window, in creation order.
std::vector<HWND> AllWindows();

// Where the focus goes that the desktop offers a disabled window, as Windows activates a disabled
// owner's popup: the last made of the visible, enabled, not minimised windows it owns (through
// their owners too); else, for a task-modal box, the thread's last such dialog; else null.
HWND FocusTargetFor(HWND disabled);

// The display is lost (its connection closed, or ended by the server with an error): nothing can
// be shown or closed any more. Writes "<program>: <line>" to stderr as one escaped line, and ends
// the process with exit code 1 at once, rather than let a destructor wait on a dead connection.
[[noreturn]] void DisplayLost(std::string_view line);

// ---- What the display did ---------------------------------------------------------------------
// A mouse or keyboard message as it is; dropped for a disabled window. Mouse input goes to the
// capture holder while there is one. A display reports input through layer/input.h, which builds
// the messages and hands them here.
void DeliverInput(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// The user asked to close the window (title-bar close button): queues WM_CLOSE.
void DeliverCloseRequest(HWND window);
// The window manager minimised or restored the window.
void DeliverMinimized(HWND window, bool minimized);
void DeliverActivation(HWND window, bool active);
// The window is now shown at this DPI (it moved to a monitor of another DPI, or the desktop's DPI
// changed): the display says so for each window whose DPI may have changed, and the layer keeps
// dpi within kMinDpi to kMaxDpi and, if that differs from what the window was told last (returning
// whether it did), sends WM_DPICHANGED with the DPI in both words of wParam and, in lParam,
// the window rectangle it suggests: the present one with its size scaled by new DPI / old DPI,
// its top-left where it is; with keepOn (the bounds of the monitor whose DPI it took), moved as
// little as puts its centre on that monitor, so that the scaled window stays on the monitor that
// decided its DPI instead of changing it again. While the desktop imposes the size, the suggested
// rectangle is the present one: the desktop sizes the window, and its own size is scaled when it
// comes back (DeliverOwnSizeBack).
bool DeliverDpiChange(HWND window, unsigned dpi, const RECT* keepOn = nullptr);
// The window manager or the user resized the client area: the layer updates its record and, on a
// change, sends WM_SIZE. The display is not asked to resize again. Kept within kMaxClientSize.
void DeliverClientSize(HWND window, int width, int height);
// The desktop imposes this client size (it maximised, tiled or made the window fullscreen). The
// first such size keeps the window's own size and its DPI (ownWidth and ownHeight when the display
// knows better, -1 for the size the window has); then it is as DeliverClientSize.
void DeliverImposedSize(HWND window, int width, int height, int ownWidth = -1, int ownHeight = -1);
// The desktop no longer imposes a size: the window takes its own size back, scaled to the DPI it
// has now, and the display is asked to show that size (SizeChanged) when it differs from the one
// the window has; then WM_SIZE. Nothing when no size was imposed.
void DeliverOwnSizeBack(HWND window);
// The window manager placed or moved the window: its client area's top-left is now at position,
// in screen coordinates. The layer updates its record and, on a change, sends WM_MOVE.
void DeliverMoved(HWND window, POINT position);
// The display chose where a window the program left at the default position goes, before the
// window is on screen: the layer takes it as the window's position with no WM_MOVE, as Windows
// gives a window created at CW_USEDEFAULT its place.
void DeliverDefaultPosition(HWND window, POINT position);
// The window no longer exists on the display (another client destroyed it). The window gets what a
// destroyed window gets (the windows it owns are destroyed first, then WM_DESTROY, WM_NCDESTROY),
// and its handle is dead; the display is never asked to draw, change or destroy it again, and
// hears of it once more through WindowGone.
void DeliverDestroyed(HWND window);

// Shows or hides the owned windows of an owner being minimised or restored (WM_SHOWWINDOW with
// SW_PARENTCLOSING / SW_PARENTOPENING).
void ShowOwnedPopups(HWND owner, bool show);

}  // namespace layer
