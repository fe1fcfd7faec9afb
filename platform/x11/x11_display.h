// SPDX-License-Identifier: MIT
// The X11 display backend's inside, shared by its source files: the connection, the record kept
// for each window that has an X window, and the monitors. Only platform/x11 includes this.
#pragma once

#include "platform/layer/layer.h"

#include <xcb/xcb.h>

#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_randr.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace x11 {

// The backend's record of a layer window that has an X window. The X window itself is made only
// when the server must know of it (before the next flush or any request that names it), from the
// layer window's state at that moment: a form whose size, DPI and title are settled one after
// another while it is loaded is still made with one CreateWindow of its final size.
struct NativeWindow {
  xcb_window_t id = 0;
  HWND handle = nullptr;
  bool created = false;    // CreateWindow and the window's properties have been sent
  bool mapped = false;     // asked to be on screen (mapped or iconic), as opposed to withdrawn
  bool iconic = false;     // iconified, as we asked or as the window manager last said
  bool maximized = false;  // as last told to the window manager
  bool reparented = false; // framed by a window manager, which makes its real ConfigureNotify frame-relative
  bool hintsQueued = false;  // on the list of windows whose WM_HINTS may need writing
  bool sentInput = true;     // WM_HINTS as last written
  std::uint32_t sentInitialState = 1;
  int sentNetWmState = -1;   // _NET_WM_STATE as last written (kState* bits), -1 when not known
  bool activationAsked = false;  // a dialog's activation has been asked of the window manager
  int rootX = 0;             // where the window manager last put it, in root coordinates
  int rootY = 0;
  int width = 0;
  int height = 0;
  unsigned dpi = 0;          // the DPI the layer was last told about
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

  xcb_connection_t* connection() const { return connection_; }
  NativeWindow* Native(HWND window);
  NativeWindow* Native(const layer::Window& window) const;
  bool pointerGrabbed() const { return pointerGrabbed_; }

  // Handles what the server sent within timeoutMs (-1: however long that takes); false on timeout.
  bool ReadEvents(int timeoutMs);
  // Sends what is waiting to be sent: windows not yet made, WM_HINTS not yet written, the buffer.
  void Flush();
  // The X window of a layer window, made now if it was waiting.
  xcb_window_t Realized(HWND window);

  // WM_STATE's state of a window, Withdrawn when it has none or is gone.
  std::uint32_t ReadWmState(xcb_window_t id);

  // Ends the process with one line on stderr naming the display when the connection is gone.
  void CheckConnection() const;
  [[noreturn]] void ConnectionLost() const;

 private:
  xcb_atom_t atom(unsigned index) {
    FinishStart();
    return atoms_[index];
  }
  // Reads the answers to Connect's batch, and asks RandR for the monitors.
  void FinishStart();
  void ReadSetup(int screenNumber);
  void Translate(const xcb_generic_event_t& event);
  void OnWmState(NativeWindow& native);
  void OnMoved(NativeWindow& native, int rootX, int rootY, int width, int height);
  void OnDisplayGeometryChanged();
  void RecheckDpi();
  void MouseMoved(NativeWindow& native, int rootX, int rootY);
  void KeyEvent(NativeWindow& native, const xcb_key_press_event_t& key, bool down);
  std::uint32_t KeysymOf(std::uint8_t keycode);

  void Create(NativeWindow& native, const layer::Window& window);
  void EnsureCreated(NativeWindow& native);
  void RealizePending();
  void WriteQueuedHints();
  void WriteHints(NativeWindow& native, bool input, std::uint32_t initialState);
  void WriteNetWmState(NativeWindow& native, int state);
  void SetTitle(const NativeWindow& native, const std::string& utf8);
  void SetSizeHints(const NativeWindow& native, int width, int height, bool fixed);
  void SetOwnerWindow(const NativeWindow& native, const NativeWindow& owner);
  void SetIcon(const NativeWindow& native, std::string_view resource);
  void SendToRoot(const xcb_client_message_event_t& message);
  void SendNetWmState(const NativeWindow& native, bool add, xcb_atom_t first, xcb_atom_t second);
  // Shows the part (x, y, width, height) of a dialog's pixels, in the server's pixel format.
  void PutContent(const NativeWindow& native, const layer::Image& image, int x, int y, int width, int height);
  void PutContent(const NativeWindow& native, const layer::Image& image) {
    PutContent(native, image, 0, 0, image.width, image.height);
  }
  void AllocateColors(const std::vector<COLORREF>& colors);
  xcb_cursor_t CursorFor(HCURSOR cursor);
  std::uint32_t Pixel(COLORREF color);
  bool TrueColor() const;
  unsigned MonitorDpiAt(int x, int y) const;
  void ReadResources(xcb_get_property_cookie_t cookie);
  void ReadXftDpi(std::string_view resources);
  void StartRandr();

  xcb_connection_t* connection_ = nullptr;
  std::string displayName_;
  xcb_window_t root_ = 0;
  std::uint8_t rootDepth_ = 0;
  xcb_visualid_t rootVisual_ = 0;
  const xcb_visualtype_t* visualType_ = nullptr;  // the root visual's, in the connection's setup data
  xcb_colormap_t colormap_ = 0;
  std::uint32_t blackPixel_ = 0;
  bool started_ = true;                  // Connect's answers have been read
  std::vector<unsigned> startSequences_;  // Connect's requests: the atoms, then RESOURCE_MANAGER
  std::vector<xcb_atom_t> atoms_;
  std::map<xcb_window_t, std::unique_ptr<NativeWindow>> windows_;
  std::vector<HWND> pending_;           // windows to make, in creation order
  std::vector<xcb_window_t> hintsQueue_;  // windows whose enabled state changed since the last flush
  std::map<std::uintptr_t, xcb_cursor_t> cursors_;
  std::map<COLORREF, std::uint32_t> colors_;  // allocated on a display without TrueColor
  xcb_cursor_t shownCursor_ = 0;
  xcb_gcontext_t gc_ = 0;  // for drawing dialogs' pixels, made with the first
  bool pointerGrabbed_ = false;
  std::string hostName_;
  std::uint32_t pid_ = 0;

  std::uint8_t minKeycode_ = 8;
  std::uint8_t keysymsPerKeycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;  // the keyboard's mapping, read at the first key

  unsigned xftDpi_ = 0;  // the Xft.dpi resource, 0 when unset
  unsigned screenWidthPx_ = 0;
  unsigned screenWidthMm_ = 0;
  unsigned screenDpi_ = 96;
  bool randrStarted_ = false;
  Randr randr_;
  std::vector<Monitor> monitors_;
};

X11Backend& TheBackend();

// Whether an icon resource holds _NET_WM_ICON's words as they are sent (app/linux/window_icon.h):
// for each image its width, its height and its pixels, to the last word.
bool IsIconLayout(std::span<const std::uint8_t> resource);

}  // namespace x11
