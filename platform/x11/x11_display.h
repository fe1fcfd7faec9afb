// SPDX-License-Identifier: MIT
// The X11 display backend's inside, shared by its source files: the connection, the record kept
// for each window that has an X window, and the monitors. Only platform/x11 includes this.
#pragma once

#include "platform/layer/layer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_randr.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace x11 {

// The backend's record of a layer window that has an X window.
struct NativeWindow {
  ::Window id = 0;
  HWND handle = nullptr;
  bool mapped = false;     // asked to be on screen (mapped or iconic), as opposed to withdrawn
  bool iconic = false;     // iconified, as we asked or as the window manager last said
  bool maximized = false;  // as last told to the window manager
  bool reparented = false; // framed by a window manager, which makes its real ConfigureNotify frame-relative
  XWMHints hints{};
  int rootX = 0;           // where the window manager last put it, in root coordinates
  int rootY = 0;
  int width = 0;
  int height = 0;
  unsigned dpi = 0;        // the DPI the layer was last told about
  std::vector<char> converted;  // a dialog's content in the visual's own pixel format, where ours is not
  bool activationAsked = false; // a dialog's activation has been asked of the window manager
};

class X11Backend final : public layer::DisplayBackend {
 public:
  X11Backend();
  ~X11Backend() override;

  void Connect() override;
  void Disconnect() override;
  void WindowCreated(layer::Window& window) override;
  void WindowDestroyed(layer::Window& window) override;
  void TitleChanged(layer::Window& window) override;
  void SizeChanged(layer::Window& window) override;
  void ContentChanged(layer::Window& window) override;
  void ShowStateChanged(layer::Window& window) override;
  void EnabledChanged(layer::Window& window) override;
  void CaptureChanged(layer::Window* holder) override;
  void CursorChanged(HCURSOR cursor) override;
  POINT CursorPos() override;
  HWND WindowAt(POINT point) override;
  unsigned Dpi(const layer::Window& window) override;
  void WaitForEvents() override;

  Display* display() const { return display_; }
  int screen() const { return screen_; }
  Visual* visual() const { return visual_; }
  Colormap colormap() const { return colormap_; }
  unsigned long Pixel(COLORREF color);
  NativeWindow* Native(HWND window);
  NativeWindow* Native(const layer::Window& window) const;
  bool pointerGrabbed() const { return pointerGrabbed_; }
  unsigned ScreenDpi() const { return screenDpi_; }

  // Handles what the server sent within timeoutMs (-1: however long that takes); false on timeout.
  bool ReadEvents(int timeoutMs);

 private:
  Atom atom(unsigned index) const { return atoms_[index]; }
  void Translate(XEvent& event);
  void OnWmState(NativeWindow& native);
  void OnMoved(NativeWindow& native, int rootX, int rootY, int width, int height);
  void OnDisplayGeometryChanged();
  void RecheckDpi();
  void MouseMoved(NativeWindow& native, int rootX, int rootY);

  void SetTitle(const NativeWindow& native, const std::string& utf8);
  void SetSizeHints(const NativeWindow& native, int width, int height, bool fixed);
  void SetOwnerWindow(const NativeWindow& native, const NativeWindow& owner);
  void SetIcon(const NativeWindow& native, std::string_view resource);
  void SendNetWmState(const NativeWindow& native, bool add, Atom first, Atom second);
  long ReadWmState(::Window id);
  Cursor CursorFor(HCURSOR cursor);
  unsigned MonitorDpiAt(int x, int y) const;
  // Shows the part of a dialog's content that lies in the rectangle.
  void PutContent(const layer::Window& window, NativeWindow& native, int x, int y, int width, int height);
  void ReadXftDpi(const char* resources);

  Display* display_ = nullptr;
  int screen_ = 0;
  ::Window root_ = 0;
  Visual* visual_ = nullptr;
  Colormap colormap_ = 0;
  std::vector<Atom> atoms_;
  std::map<::Window, std::unique_ptr<NativeWindow>> windows_;
  std::map<std::uintptr_t, Cursor> cursors_;
  Cursor shownCursor_ = 0;
  bool pointerGrabbed_ = false;
  std::string hostName_;

  unsigned xftDpi_ = 0;  // the Xft.dpi resource, 0 when unset
  unsigned screenDpi_ = 96;
  int randrOpcode_ = 0;
  int randrEventBase_ = -1;
  std::vector<Monitor> monitors_;
  std::vector<unsigned long> iconData_;  // _NET_WM_ICON, read once
  bool iconRead_ = false;
};

X11Backend& TheBackend();

// Decodes an icon resource into _NET_WM_ICON's layout (width, height, ARGB rows, for each image).
std::vector<unsigned long> DecodeIcon(const std::uint8_t* data, std::size_t size);

}  // namespace x11
