// SPDX-License-Identifier: MIT
// Where windows are and at what density: the monitors (RandR), the desktop's work area
// (_NET_WORKAREA), each window's DPI (the desktop's Xft.dpi, else its monitor's), and where a
// window goes that the program has not placed.
#include "platform/x11/x11_display.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace x11 {
namespace {

// A frame reported beyond this is another client's nonsense, not a frame.
constexpr int kMaxFrame = 1024;
// _NET_WORKAREA has four words per desktop: far more desktops than anyone keeps.
constexpr std::uint32_t kWorkAreaWords = 4 * 64;

int ToCoordinate(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, layer::kMinCoordinate, layer::kMaxCoordinate)); }

// A window's client area as a rectangle, where the layer has it.
RECT RectOf(const layer::Window& w) { return RECT{w.x, w.y, w.x + w.clientWidth, w.y + w.clientHeight}; }

RECT Bounds(const Monitor& m) {
  return RECT{ToCoordinate(m.x), ToCoordinate(m.y), ToCoordinate(std::int64_t{m.x} + m.width), ToCoordinate(std::int64_t{m.y} + m.height)};
}

RECT Intersection(const RECT& a, const RECT& b) {
  const RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return r.left < r.right && r.top < r.bottom ? r : RECT{0, 0, 0, 0};
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

// ---- The desktop's DPI setting ---------------------------------------------------------------------

void X11Display::ReadResources(xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, &error));
  XcbPtr<xcb_generic_error_t> failed(error);
  if (failed) ThrowProtocolError(*failed, randr_.opcode);
  if (!reply) ConnectionLost();
  std::string_view text;
  if (reply->format == 8) {
    text = std::string_view(static_cast<const char*>(xcb_get_property_value(reply.get())),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }
  ReadXftDpi(text);
}

void X11Display::ReadXftDpi(std::string_view resources) {
  xftDpi_ = 0;
  // The resource database is a list of "name:\tvalue" lines; only this one line matters here.
  // A value that is no positive number (0, -96, nan) counts as none; a huge one saturates, and the
  // layer keeps whatever comes of it within its DPI range.
  constexpr std::string_view key = "Xft.dpi:";
  while (!resources.empty()) {
    const std::size_t end = resources.find('\n');
    const std::string_view line = resources.substr(0, end);
    if (line.starts_with(key)) {
      const std::string value(line.substr(key.size()));
      xftDpi_ = static_cast<unsigned>(std::max(0, layer::Round(std::strtod(value.c_str(), nullptr))));
    }
    if (end == std::string_view::npos) break;
    resources.remove_prefix(end + 1);
  }
}

// ---- Monitors and the work area -------------------------------------------------------------------

void X11Display::ReadMonitorsAndWorkArea() {
  // All asked at once, so that the answers take one round trip.
  unsigned monitorsSequence = 0;
  if (randr_.present) {
    if (!randrStarted_) {
      randrStarted_ = true;
      // The version we speak must be announced first; its answer says nothing we need. A server
      // too old for a request answers it with an error, which is dropped with its reply.
      xcb_discard_reply(connection_, RandrQueryVersion(connection_, 1, 5));
      xcb_discard_reply(connection_, RandrSelectScreenChanges(connection_, root_));
    }
    monitorsSequence = RandrGetMonitors(connection_, root_);
  }
  const xcb_get_property_cookie_t area =
      xcb_get_property(connection_, 0, root_, atoms_[kNetWorkArea], XCB_ATOM_CARDINAL, 0, kWorkAreaWords);
  const xcb_get_property_cookie_t desktop =
      xcb_get_property(connection_, 0, root_, atoms_[kNetCurrentDesktop], XCB_ATOM_CARDINAL, 0, 1);
  if (randr_.present) monitors_ = RandrMonitorsReply(connection_, monitorsSequence);
  ReadWorkArea(area, desktop);
}

void X11Display::ReadWorkArea(xcb_get_property_cookie_t area, xcb_get_property_cookie_t desktop) {
  xcb_generic_error_t* error = nullptr;
  XcbPtr<xcb_get_property_reply_t> areaReply(xcb_get_property_reply(connection_, area, &error));
  XcbPtr<xcb_generic_error_t> areaError(error);
  error = nullptr;
  XcbPtr<xcb_get_property_reply_t> desktopReply(xcb_get_property_reply(connection_, desktop, &error));
  XcbPtr<xcb_generic_error_t> desktopError(error);
  if (areaError) ThrowProtocolError(*areaError, randr_.opcode);
  if (desktopError) ThrowProtocolError(*desktopError, randr_.opcode);
  if (!areaReply || !desktopReply) ConnectionLost();
  workAreaStale_ = false;
  hasWorkArea_ = false;
  // One rectangle per desktop; the current desktop's, or the first when that is not said.
  const auto words = Words(areaReply.get());
  const auto current = Words(desktopReply.get());
  std::size_t index = current.empty() ? 0 : current[0];
  if (words.size() < 4) return;
  if (index >= words.size() / 4) index = 0;
  const std::int64_t x = static_cast<std::int32_t>(words[4 * index]);
  const std::int64_t y = static_cast<std::int32_t>(words[4 * index + 1]);
  const RECT r{ToCoordinate(x), ToCoordinate(y), ToCoordinate(x + words[4 * index + 2]), ToCoordinate(y + words[4 * index + 3])};
  if (Empty(r)) return;
  workArea_ = r;
  hasWorkArea_ = true;
}

unsigned X11Display::MonitorDpi(const Monitor& monitor) const {
  if (xftDpi_) return xftDpi_;  // the desktop's chosen DPI wins over any measured one
  // With one monitor the core screen's size is the one to trust: it is what the server's -dpi
  // option and the desktop's DPI setting adjust, while a monitor's own size stays as measured.
  if (monitors_.size() <= 1 || monitor.dpi == 0) return screenDpi_;
  return monitor.dpi;
}

std::size_t X11Display::MonitorIndexFor(const RECT& window) const {
  // The monitor MonitorFromWindow names for the window; off every monitor, the nearest.
  std::vector<layer::Monitor> bounds;
  for (const Monitor& m : monitors_) bounds.push_back(layer::Monitor{Bounds(m), RECT{}, m.primary, 0});
  const int index = layer::MonitorHolding(bounds, window);
  return index >= 0 ? static_cast<std::size_t>(index) : layer::MonitorNearest(bounds, window);
}

unsigned X11Display::MonitorDpiFor(const RECT& window) const {
  if (xftDpi_ || monitors_.size() <= 1) return xftDpi_ ? xftDpi_ : screenDpi_;
  return MonitorDpi(monitors_[MonitorIndexFor(window)]);
}

unsigned X11Display::PrimaryMonitorDpi() const {
  if (xftDpi_ || monitors_.size() <= 1) return xftDpi_ ? xftDpi_ : screenDpi_;
  const Monitor* chosen = nullptr;
  for (const Monitor& m : monitors_) {
    if (m.primary || !chosen) chosen = &m;
  }
  return MonitorDpi(*chosen);
}

std::vector<layer::Monitor> X11Display::Monitors() {
  FinishStart();
  if (workAreaStale_) {
    ReadWorkArea(xcb_get_property(connection_, 0, root_, atoms_[kNetWorkArea], XCB_ATOM_CARDINAL, 0, kWorkAreaWords),
                 xcb_get_property(connection_, 0, root_, atoms_[kNetCurrentDesktop], XCB_ATOM_CARDINAL, 0, 1));
  }
  // The desktop's work area spans every monitor, and lies on the screen: a monitor may be listed
  // partly or wholly beyond the screen's edge, where nothing is shown.
  const RECT screen{0, 0, ToCoordinate(screenWidthPx_), ToCoordinate(screenHeightPx_)};
  RECT desktop = hasWorkArea_ ? Intersection(screen, workArea_) : screen;
  if (Empty(desktop)) desktop = screen;
  std::vector<layer::Monitor> list;
  auto add = [&](const Monitor& m) {
    layer::Monitor out;
    out.bounds = Bounds(m);
    // Each monitor's work area is the part of the desktop's on that monitor.
    out.work = Intersection(out.bounds, desktop);
    if (Empty(out.work)) out.work = out.bounds;
    out.primary = m.primary;
    out.dpi = MonitorDpi(m);
    list.push_back(out);
  };
  if (monitors_.empty()) {
    // No RandR, or no monitor listed: the screen is the one monitor.
    add(Monitor{0, 0, static_cast<int>(screenWidthPx_), static_cast<int>(screenHeightPx_), 0, true});
  } else {
    for (const Monitor& m : monitors_) add(m);
  }
  // A layout with no primary monitor: the one that holds the most of the desktop stands for it
  // (the first listed may be one beyond the screen's edge).
  if (std::none_of(list.begin(), list.end(), [](const layer::Monitor& m) { return m.primary; })) {
    auto shown = [&](const layer::Monitor& m) {
      const RECT r = Intersection(m.bounds, desktop);
      return std::int64_t{r.right - r.left} * (r.bottom - r.top);
    };
    std::max_element(list.begin(), list.end(), [&](const auto& a, const auto& b) { return shown(a) < shown(b); })->primary = true;
  }
  return list;
}

layer::Monitor X11Display::PrimaryMonitor() {
  const std::vector<layer::Monitor> list = Monitors();
  for (const layer::Monitor& m : list) {
    if (m.primary) return m;
  }
  return list.front();
}

// ---- Each window's DPI -----------------------------------------------------------------------------

unsigned X11Display::Dpi(const layer::Window& window) {
  FinishStart();
  // Where the layer has the window: where the window manager put it, or where it will go.
  return MonitorDpiFor(RectOf(window));
}

void X11Display::RecheckDpi() {
  // Told from a copy of the list: the layer's handlers may resize or destroy windows.
  std::vector<HWND> handles;
  for (auto& [id, native] : windows_) {
    if (!native->gone) handles.push_back(native->handle);
  }
  for (HWND handle : handles) {
    const layer::Window* w = layer::Find(handle);
    if (!w || !Native(*w)) continue;
    // Scaled, a window stays on the monitor that gave it its DPI: scaled about its top-left it
    // could move most of itself onto another monitor, whose DPI would scale it back.
    const bool perMonitor = !xftDpi_ && monitors_.size() > 1;
    const RECT monitor = perMonitor ? Bounds(monitors_[MonitorIndexFor(RectOf(*w))]) : RECT{};
    layer::DeliverDpiChange(handle, Dpi(*w), perMonitor ? &monitor : nullptr);
  }
}

void X11Display::OnDisplayGeometryChanged() {
  if (const unsigned dpi = DpiOf(screenWidthPx_, screenWidthMm_)) screenDpi_ = dpi;
  if (randr_.present) monitors_ = RandrMonitorsReply(connection_, RandrGetMonitors(connection_, root_));
  CheckConnection();
  RecheckDpi();
}

// ---- Where a new window goes ----------------------------------------------------------------------

FrameExtents X11Display::KnownFrame(unsigned dpi) {
  if (const xcb_window_t id = std::exchange(frameToRead_, 0)) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, id, atom(kNetFrameExtents), XCB_ATOM_CARDINAL, 0, 4), &error));
    XcbPtr<xcb_generic_error_t> failed(error);
    CheckError(failed.get());  // the window may have gone meanwhile: then its frame stays unknown
    const auto words = Words(reply.get());
    if (words.size() == 4 && std::all_of(words.begin(), words.end(), [](std::uint32_t w) { return w <= kMaxFrame; })) {
      frame_ = FrameExtents{static_cast<int>(words[0]), static_cast<int>(words[1]), static_cast<int>(words[2]),
                            static_cast<int>(words[3])};
      frameKnown_ = true;
    }
  }
  // Until a window manager has framed a window of ours, an estimate.
  return frameKnown_ ? frame_ : layer::EstimatedFrame(dpi);
}

Placement X11Display::Cascaded(int width, int height, unsigned dpi, std::optional<unsigned> slot) {
  dpi = std::clamp(dpi, layer::kMinDpi, layer::kMaxDpi);
  const RECT area = PrimaryMonitor().work;
  const FrameExtents frame = KnownFrame(dpi);
  return slot ? layer::CascadeAgain(area, frame, width, height, dpi, *slot) : layer::NextCascade(area, frame, width, height, dpi);
}

}  // namespace x11
