// SPDX-License-Identifier: MIT
// The X11 display's inside, shared by its source files: the connection, the record kept
// for each window that has an X window, and the monitors. Only platform/x11 includes this.
#pragma once

#include "platform/layer/layer.h"
#include "platform/layer/placement.h"
#include "platform/layer/scale.h"
#include "platform/x11/x11_api.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_extensions.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace x11 {

// The atoms the display names, asked for together at the start (kAtomNames, x11_display.cpp).
enum AtomIndex : unsigned {
  kWmProtocols,
  kWmDeleteWindow,
  kWmTakeFocus,
  kWmState,
  kWmChangeState,
  kUtf8String,
  kNetWmName,
  kNetWmPid,
  kNetWmIcon,
  kNetWmState,
  kNetWmStateSkipTaskbar,
  kNetWmStateMaximizedVert,
  kNetWmStateMaximizedHorz,
  kNetWmStateFullscreen,
  kNetWmWindowType,
  kNetWmWindowTypeNormal,
  kNetWmWindowTypeDialog,
  kNetWorkArea,
  kNetCurrentDesktop,
  kNetFrameExtents,
  kNetStartupId,
  kNetStartupInfoBegin,
  kNetStartupInfo,
  kKdeNetWmDesktopFile,
  kKdeNetWmStateSkipSwitcher,
  kGtkApplicationId,
  kAtomCount
};

// Far more than any desktop's resource database: the root's RESOURCE_MANAGER is read whole in one reply.
inline constexpr std::uint32_t kResourceWords = 1 << 20;

// The 32-bit words of a property reply, or none when it is not of that format.
inline std::span<const std::uint32_t> Words(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 32) return {};
  return {static_cast<const std::uint32_t*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4};
}

// Pixels over millimetres as dots per inch, rounded; 0 when the size in millimetres is unknown.
inline unsigned DpiOf(unsigned pixels, unsigned millimetres) {
  return millimetres > 0 ? static_cast<unsigned>(layer::Round(pixels * 25.4 / millimetres)) : 0;
}

// The display's record of a layer window that has an X window. The X window itself is made only
// when the server must know of it (before the next flush or any request that names it), from the
// layer window's state at that moment: a form whose size, DPI and title are settled one after
// another while it is loaded is still made with one CreateWindow of its final size.
struct NativeWindow {
  xcb_window_t id = 0;
  HWND handle = nullptr;
  bool created = false;    // CreateWindow and the window's properties have been sent
  std::uint32_t createSequence = 0;  // that CreateWindow request
  int cascadeSlot = -1;    // its step in the cascade while it is where the cascade put it

  // What the program asked for.
  bool mapped = false;     // to be on screen (mapped or iconic), as opposed to withdrawn
  bool iconic = false;     // iconified, as we asked or as the window manager last said
  bool maximized = false;  // as last told to the window manager
  bool shownBefore = false;  // mapped at least once: the window manager may have moved it since
  // Withdrawn from a window manager's frame, and the manager has not yet let it go (ICCCM 4.1.4:
  // the window is not mapped again before). The map waits; `mapped` says whether one is wanted.
  bool withdrawing = false;
  unsigned mapSequence = 0;  // our last MapWindow request
  unsigned configureSequence = 0;  // our last ConfigureWindow request (a move or a resize)
  // The size before the window manager's last resize, and when that came: a manager that sets
  // _NET_WM_STATE after resizing for it (fluxbox) maximised a window of that size.
  int sizeBeforeManagerWidth = 0;
  int sizeBeforeManagerHeight = 0;
  std::chrono::steady_clock::time_point managerResizedAt{};
  bool mapLost = false;      // unmapped by someone else since that request was carried out

  // What the server and the window manager last reported, in the order they reported it.
  bool viewable = false;    // mapped on the server (MapNotify, UnmapNotify)
  bool reparented = false;  // framed by a window manager, which makes its real ConfigureNotify frame-relative
  bool gone = false;        // destroyed by another client: nothing is sent for it any more

  std::uint32_t sentInitialState = 1;  // WM_HINTS as last written
  int sentNetWmState = -1;   // _NET_WM_STATE as last written (kState* bits), -1 when not known
  int rootX = 0;             // where the client area is, in root coordinates, as last reported
  int rootY = 0;
  int width = 0;
  int height = 0;
};

using layer::FrameExtents;  // as _NET_FRAME_EXTENTS gives it
using layer::Placement;

class X11Display final : public layer::Display {
 public:
  X11Display();
  ~X11Display() override;

  void Connect() override;
  void Disconnect() override;
  void WindowCreated(layer::Window& window) override;
  void WindowDestroyed(layer::Window& window) override;
  void WindowGone(layer::Window& window) override;
  void TitleChanged(layer::Window& window) override;
  void SizeChanged(layer::Window& window) override;
  void PositionChanged(layer::Window& window) override;
  void PlacementChanged(layer::Window& window, bool moved, bool sized) override;
  void ContentChanged(layer::Window& window) override;
  void ShowStateChanged(layer::Window& window) override;
  void CaptureChanged(layer::Window* holder) override;
  void CursorChanged(HCURSOR cursor) override;
  POINT CursorPos() override;
  HWND WindowAt(POINT point) override;
  unsigned Dpi(const layer::Window& window) override;
  // The server's core font, where no font file can be had (x11_font.cpp).
  std::unique_ptr<layer::text::GlyphSource> ServerFont(int pixelSize) override;
  std::vector<layer::Monitor> Monitors() override;
  // Sends what is waiting to be sent, and names the connection; ready with an event already read.
  layer::WaitFor PrepareWait() override;
  // Handles the events read, and those the server sent when revents say it did.
  void ReadEvents(short revents) override;

  xcb_connection_t* connection() const { return connection_; }
  // The record of a window the server still has; null for one without an X window or one that
  // another client destroyed.
  NativeWindow* Native(HWND window);
  NativeWindow* Native(const layer::Window& window) const;
  bool pointerGrabbed() const { return pointerGrabbed_; }

  // Sends what is waiting to be sent: windows not yet made, the buffer.
  void Flush();
  // The X window of a layer window, made now if it was waiting.
  xcb_window_t Realized(HWND window);

  // WM_STATE's state of a window, Withdrawn when it has none or is gone.
  std::uint32_t ReadWmState(xcb_window_t id);

  // Ends the process with one line on stderr naming the display when the connection is gone.
  void CheckConnection() const;
  [[noreturn]] void ConnectionLost() const;

 private:
  // Ends the launcher's startup feedback once the first window without an owner is on screen
  // (the startup-notification protocol's "remove" message).
  void CompleteStartup(const NativeWindow& native);

  xcb_atom_t atom(unsigned index) {
    FinishStart();
    return atoms_[index];
  }
  // Reads the answers to Connect's batch, and asks for the monitors and the work area.
  void FinishStart();
  void ReadSetup(int screenNumber);
  void Translate(const xcb_generic_event_t& event);
  void OnWmState(NativeWindow& native);
  void OnNetWmState(NativeWindow& native);
  // Whether the window manager maximises the window or shows it fullscreen (_NET_WM_STATE).
  bool ReadImposed(const NativeWindow& native);
  void OnConfigured(NativeWindow& native, const xcb_configure_notify_event_t& notice, bool synthetic,
                    std::uint32_t sequence);
  void OnTakeFocus(NativeWindow& native, xcb_timestamp_t time);
  void OnDisplayGeometryChanged();
  void RecheckDpi();
  void KeyEvent(NativeWindow& native, const xcb_key_press_event_t& key, bool down);
  std::uint32_t KeysymOf(std::uint8_t keycode);

  // Errors: one that names a window of ours that the server no longer has means another client
  // destroyed it; it is taken as that news (true), any other is not (false).
  bool WindowGoneError(const xcb_generic_error_t& error);
  // An error that refused one of our CreateWindow requests: that window is taken as gone.
  void WindowNotCreated(const xcb_generic_error_t& error);
  // Throws for an error that is not such news.
  void CheckError(const xcb_generic_error_t* error);
  void MarkGone(NativeWindow& native);
  // Tells the layer of the windows found destroyed by others (DeliverDestroyed), once each.
  void DeliverGone();

  void Create(NativeWindow& native, layer::Window& window);
  void EnsureCreated(NativeWindow& native);
  void RealizePending();
  void Map(NativeWindow& native, const layer::Window& window);
  void Withdraw(NativeWindow& native);
  // After each batch of events: maps what a window manager has let go since it was withdrawn, and
  // what it unmapped after our map had made it mapped.
  void SettleMaps();
  void WriteHints(NativeWindow& native, std::uint32_t initialState);
  void WriteNetWmState(NativeWindow& native, int state);
  void SetTitle(const NativeWindow& native, const std::string& utf8);
  void SetSizeHints(const NativeWindow& native, const layer::Window& window);
  void SetOwnerWindow(const NativeWindow& native, const NativeWindow& owner);
  void SetIcon(const NativeWindow& native, std::string_view resource);
  // The icons of the windows made since the last flush, queued after everything else.
  void SendIcons();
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

  // Monitors, the work area and where new windows go (x11_monitors.cpp).
  unsigned MonitorDpi(const Monitor& monitor) const;
  std::size_t MonitorIndexFor(const RECT& window) const;
  unsigned MonitorDpiFor(const RECT& window) const;
  unsigned PrimaryMonitorDpi() const;
  void ReadResources(xcb_get_property_cookie_t cookie);
  void ReadXftDpi(std::string_view resources);
  // Asks for the monitors (RandR) and the work area, and reads the answers: one round trip.
  void ReadMonitorsAndWorkArea();
  void ReadWorkArea(xcb_get_property_cookie_t area, xcb_get_property_cookie_t desktop);
  layer::Monitor PrimaryMonitor();
  FrameExtents KnownFrame(unsigned dpi);
  // Where a new window the program has not placed goes, at the cascade's next step down and right
  // from the primary monitor's work area; or, given the slot it has, where it goes now that it has
  // its size (an earlier step where it would leave the work area).
  Placement Cascaded(int width, int height, unsigned dpi, std::optional<unsigned> slot);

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
  std::vector<HWND> iconsToSend_;       // windows made whose icon is not sent yet
  std::vector<xcb_window_t> goneIds_;   // our windows that others destroyed: errors naming them are expected
  std::vector<HWND> goneToDeliver_;
  XcbPtr<xcb_generic_event_t> held_;    // read while preparing the wait, handled first after it
  std::map<std::uintptr_t, xcb_cursor_t> cursors_;  // XCB_CURSOR_NONE for a shape the server refused
  bool cursorFontMissingSaid_ = false;
  std::map<COLORREF, std::uint32_t> colors_;  // allocated on a display without TrueColor
  xcb_cursor_t shownCursor_ = 0;
  xcb_gcontext_t gc_ = 0;  // for drawing dialogs' pixels, made with the first
  bool pointerGrabbed_ = false;
  std::string hostName_;
  std::uint32_t pid_ = 0;
  // The launcher's startup id (DESKTOP_STARTUP_ID), until the main window is on screen.
  std::string startupId_;

  std::uint8_t minKeycode_ = 8;
  std::uint8_t keysymsPerKeycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;  // the keyboard's mapping, read at the first key
  bool detectableRepeatAsked_ = false;  // AskDetectableAutoRepeat, at the first key

  unsigned xftDpi_ = 0;  // the Xft.dpi resource, 0 when unset
  unsigned screenWidthPx_ = 0;
  unsigned screenHeightPx_ = 0;
  unsigned screenWidthMm_ = 0;
  unsigned screenDpi_ = 96;
  Randr randr_;
  bool randrStarted_ = false;  // the version we speak has been announced
  std::vector<Monitor> monitors_;
  bool hasWorkArea_ = false;   // _NET_WORKAREA was there when last read
  bool workAreaStale_ = false;  // it changed since: read again when next needed
  RECT workArea_{0, 0, 0, 0};
  FrameExtents frame_;          // what a window manager's frame added to one of our windows
  bool frameKnown_ = false;
  xcb_window_t frameToRead_ = 0;  // a window whose _NET_FRAME_EXTENTS changed since last read
};

X11Display& TheDisplay();

// Whether an icon resource holds _NET_WM_ICON's words as they are sent (app/linux/window_icon.h):
// for each image its width, its height and its pixels, to the last word.
bool IsIconLayout(std::span<const std::uint8_t> resource);

}  // namespace x11
