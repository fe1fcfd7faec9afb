// SPDX-License-Identifier: MIT
// Our window layer's inside, for the display backends that draw it and the tests that drive it.
// The layer keeps every window's state (owner, visibility, enabled state, capture, messages) and
// tells a DisplayBackend what to show; the backend tells the layer what the display did.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_services.h"

namespace layer {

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
  int clientWidth = 0;
  int clientHeight = 0;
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
  bool destroying = false;

  // A dialog the layer draws itself (a message box): fixed size, the dialog window type, no icon
  // of its own; the display shows `content` and shows it again whenever it is exposed.
  bool dialog = false;
  Image content;

  void* native = nullptr;  // the display backend's own record
};

class DisplayBackend {
 public:
  DisplayBackend() = default;
  DisplayBackend(const DisplayBackend&) = delete;
  DisplayBackend& operator=(const DisplayBackend&) = delete;
  virtual ~DisplayBackend() = default;

  // Throws platform::DisplayUnavailable naming the display it tried.
  virtual void Connect() = 0;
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
  virtual void EnabledChanged(Window& window) = 0;
  // The capture moved to holder, or was released (null).
  virtual void CaptureChanged(Window* holder) = 0;
  virtual void CursorChanged(HCURSOR cursor) = 0;

  virtual POINT CursorPos() = 0;
  virtual HWND WindowAt(POINT point) = 0;
  virtual unsigned Dpi(const Window& window) = 0;

  // Blocks until the display has handed the layer something (the Deliver functions below), or
  // throws when nothing could ever arrive.
  virtual void WaitForEvents() = 0;
};

// Defined by the one display backend linked into the program.
std::unique_ptr<DisplayBackend> CreateDisplayBackend();
DisplayBackend& Backend();

// A hidden top-level window with dialog set, whose face the layer paints (a message box).
HWND CreateDialogWindow(const platform::WindowParams& params);

// The record behind a handle, or null for a destroyed or made-up one.
Window* Find(HWND window);
HWND HandleOf(const Window& window);
// Every live window, in creation order.
std::vector<HWND> AllWindows();
// How many messages have been queued so far (PostMessageW, PostQuitMessage). A display backend's
// WaitForEvents waits until this moves.
std::uint64_t PostedMessageCount();

// ---- What the display did ---------------------------------------------------------------------
// Mouse and keyboard input; dropped for a disabled window. Mouse input goes to the capture holder
// while there is one.
void DeliverInput(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// The user asked to close the window (title-bar close button): queues WM_CLOSE.
void DeliverCloseRequest(HWND window);
// The window manager minimised or restored the window.
void DeliverMinimized(HWND window, bool minimized);
void DeliverActivation(HWND window, bool active);
// The window moved to a monitor of another DPI: sends WM_DPICHANGED.
void DeliverDpiChange(HWND window, unsigned dpi);

// Shows or hides the owned windows of an owner being minimised or restored (WM_SHOWWINDOW with
// SW_PARENTCLOSING / SW_PARENTOPENING).
void ShowOwnedPopups(HWND owner, bool show);

// Sees every message the layer delivers to a window procedure, before the procedure does: for
// tests that watch what windows receive. Null to stop.
using MessageSpy = void (*)(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, void* context);
void SetMessageSpy(MessageSpy spy, void* context);

// Forgets every window and queued message: for tests that start each case afresh.
void ResetForTesting();

}  // namespace layer
