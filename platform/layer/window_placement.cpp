// SPDX-License-Identifier: MIT
// Placement and DPI: where windows are and at what size, the monitors they are on, the cascade of
// windows nobody placed, and a window's DPI as the display reports it.
#include "platform/layer/placement.h"
#include "platform/layer/scale.h"
#include "platform/layer/state.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace layer {
namespace {

// MulDiv rounds to nearest and works in 64 bits inside: 201 from 96 to 144 DPI is 301.5 and gives
// 302. The clamp then keeps the result within the client size limit on both sides of zero.
int Scale(int value, unsigned numerator, unsigned denominator) {
  return std::clamp(MulDiv(value, static_cast<int>(numerator), static_cast<int>(denominator)), -kMaxClientSize, kMaxClientSize);
}

// The handler may destroy the window, so callers must look it up again before using it after this
// call.
void SendSize(HWND window, const Window& w) {
  SendMessageW(window, WM_SIZE, w.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, PackWords(w.clientWidth, w.clientHeight));
}

void SendMove(HWND window, const Window& w) { SendMessageW(window, WM_MOVE, 0, PackWords(w.x, w.y)); }

// r moved as little as puts its centre a pixel within bounds (on each axis where bounds are not
// empty), so that bounds hold strictly more of it than of either side: no tie with a neighbour.
RECT CentredOn(RECT r, const RECT& bounds) {
  auto shift = [](std::int64_t low, std::int64_t high, std::int64_t min, std::int64_t max) -> std::int64_t {
    // The centre may lie from min + 1 to max - 2, a range that is empty below three pixels. With
    // bounds 0 to 1920, a centre of -50 moves by 51 to 1, and one of 1930 moves by -12 to 1918.
    if (max - min < 3) return 0;
    const std::int64_t centre = (low + high) / 2;
    if (centre < min + 1) return min + 1 - centre;
    if (centre > max - 2) return max - 2 - centre;
    return 0;
  };
  const std::int64_t dx = shift(r.left, r.right, bounds.left, bounds.right);
  const std::int64_t dy = shift(r.top, r.bottom, bounds.top, bounds.bottom);
  const int width = r.right - r.left, height = r.bottom - r.top;
  // Only the corner is clamped; the far edges are rebuilt from the saved width and height, so the
  // size survives even at the coordinate limits.
  r.left = static_cast<int>(std::clamp<std::int64_t>(r.left + dx, kMinCoordinate, kMaxCoordinate));
  r.top = static_cast<int>(std::clamp<std::int64_t>(r.top + dy, kMinCoordinate, kMaxCoordinate));
  r.right = r.left + width;
  r.bottom = r.top + height;
  return r;
}

// The monitors as the display reports them; one that holds everything when it reports none.
struct MonitorList {
  std::vector<Monitor> list;
  // Set when the single entry is a placeholder. Its bounds are empty, so no overlap test could
  // ever find it, and Holding has to answer for it directly.
  bool implicit = false;

  static MonitorList Now() {
    MonitorList m{TheDisplay().Monitors(), false};
    if (m.list.empty()) {
      m.list.push_back(Monitor{RECT{0, 0, 0, 0}, RECT{0, 0, 0, 0}, true, 0});
      m.implicit = true;
    }
    return m;
  }

  // A handle is the list index plus one, so the first monitor's handle is not null. It names a
  // place in the list and not a device: after the monitors change, an old handle may mean another
  // monitor or none.
  static HMONITOR Handle(std::size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

  // With no monitor marked primary the first one stands in. Now() never leaves the list empty, so
  // that handle is valid.
  HMONITOR Primary() const {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].primary) return Handle(i);
    }
    return Handle(0);
  }

  HMONITOR Fallback(const RECT& r, DWORD flags) const {
    switch (flags) {
      case MONITOR_DEFAULTTOPRIMARY: return Primary();
      case MONITOR_DEFAULTTONEAREST: return Handle(MonitorNearest(list, r));
      default: return nullptr;
    }
  }

  HMONITOR Holding(const RECT& r, DWORD flags) const {
    if (implicit) return Handle(0);
    const int index = MonitorHolding(list, r);
    return index >= 0 ? Handle(static_cast<std::size_t>(index)) : Fallback(r, flags);
  }
};

}  // namespace

// Picks the monitor that shares the largest area with r, or returns -1 if none does. An empty r is
// tested as the point at its top left corner, with right and bottom edges exclusive, so a point on
// a shared edge belongs to one monitor only.
int MonitorHolding(std::span<const Monitor> monitors, const RECT& r) {
  const bool empty = r.right <= r.left || r.bottom <= r.top;
  auto area = [](const RECT& b) { return (std::int64_t{b.right} - b.left) * (std::int64_t{b.bottom} - b.top); };
  std::int64_t bestPart = 0;
  int best = -1;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const RECT& b = monitors[i].bounds;
    std::int64_t part = 0;
    if (empty) {
      part = r.left >= b.left && r.left < b.right && r.top >= b.top && r.top < b.bottom ? 1 : 0;
    } else {
      const std::int64_t w = std::int64_t{std::min(r.right, b.right)} - std::max(r.left, b.left);
      const std::int64_t h = std::int64_t{std::min(r.bottom, b.bottom)} - std::max(r.top, b.top);
      part = w > 0 && h > 0 ? w * h : 0;
    }
    if (part == 0) continue;
    // Equal parts go to the smaller monitor. With 1920x1080 and 1280x720 both at the origin, an
    // 800x600 window inside both scores 480000 twice, and the 1280x720 one wins. If the areas are
    // equal too, the earlier entry stays.
    if (best < 0 || part > bestPart || (part == bestPart && area(b) < area(monitors[static_cast<std::size_t>(best)].bounds))) {
      bestPart = part;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Compares squared gaps between edges, where an axis on which the two overlap or touch counts as
// zero. The first of equally near monitors wins. An empty list gives 0, which is then no valid
// index.
std::size_t MonitorNearest(std::span<const Monitor> monitors, const RECT& r) {
  std::size_t best = 0;
  std::int64_t bestDistance = -1;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const RECT& b = monitors[i].bounds;
    const std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{b.left} - r.right, std::int64_t{r.left} - b.right});
    const std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{b.top} - r.bottom, std::int64_t{r.top} - b.bottom});
    const std::int64_t distance = dx * dx + dy * dy;
    if (bestDistance < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

FrameExtents EstimatedFrame(unsigned dpi) {
  // At 96 DPI; the title bar is KWin's (Breeze, 37 measured), the tallest seen.
  constexpr int kTitleBarEstimate = 37;
  constexpr int kBorderEstimate = 5;
  const int border = ScaledForDpi(kBorderEstimate, dpi);
  return FrameExtents{border, border, ScaledForDpi(kTitleBarEstimate, dpi), border};
}

// Each slot lies one title bar further right and down. The result is the client area's corner, so
// the frame's left and top are added. Take an area of 1000x800, a frame of 5 at the sides and
// bottom and 37 on top, and a 600x400 client: slot 9 ends at 943 by 775 and gives (338, 370).
Placement Cascade(const RECT& area, const FrameExtents& frame, int width, int height, unsigned dpi, unsigned slot) {
  const std::int64_t step = frame.top > 0 ? frame.top : EstimatedFrame(dpi).top;
  const std::int64_t outerWidth = std::int64_t{width} + frame.left + frame.right;
  const std::int64_t outerHeight = std::int64_t{height} + frame.top + frame.bottom;
  std::int64_t n = slot;
  // A slot that would cross the right or bottom edge starts over at 0: in the same example, slot
  // 10 would end at 812, below 800. Slot 0 is taken even when the window is too large for the
  // area.
  if (n > 0 && (area.left + n * step + outerWidth > area.right || area.top + n * step + outerHeight > area.bottom)) n = 0;
  auto coordinate = [](std::int64_t c) { return static_cast<int>(std::clamp<std::int64_t>(c, kMinCoordinate, kMaxCoordinate)); };
  return Placement{POINT{coordinate(area.left + n * step + frame.left), coordinate(area.top + n * step + frame.top)},
                   static_cast<unsigned>(n)};
}

Placement NextCascade(const RECT& area, const FrameExtents& frame, int width, int height, unsigned dpi) {
  const Placement placed = Cascade(area, frame, width, height, dpi, S().cascadeStep);
  // Continues from the slot really used, not the one asked for, so the window after a restart gets
  // slot 1 and not the corner again.
  S().cascadeStep = placed.slot + 1;
  return placed;
}

// Places a window again in the slot it already has, for instance with other frame extents. The
// shared counter moves only if that slot no longer fits and the cascade started over.
Placement CascadeAgain(const RECT& area, const FrameExtents& frame, int width, int height, unsigned dpi, unsigned slot) {
  const Placement placed = Cascade(area, frame, width, height, dpi, slot);
  if (placed.slot != slot) S().cascadeStep = placed.slot + 1;
  return placed;
}

void testing::RestartCascade() { S().cascadeStep = 0; }

// Returns true once WM_DPICHANGED has been sent, and false for an unknown window or an unchanged
// DPI. Only the DPI is stored here; applying the suggested rectangle is left to the window
// procedure. The window may be gone afterwards.
bool DeliverDpiChange(HWND window, unsigned dpi, const RECT* keepOn) {
  Window* w = Find(window);
  if (!w) return false;
  dpi = ClampDpi(dpi);
  if (dpi == w->dpi) return false;
  // The new DPI is stored before the message goes out, so a handler that asks GetWindowDpi gets
  // the new value.
  const unsigned old = std::exchange(w->dpi, dpi);
  RECT suggested = WindowRect(*w);
  // While the size is imposed, the current rectangle is suggested unscaled; the window's own size
  // is scaled later, in DeliverOwnSizeBack. Otherwise 800 wide at 96 DPI becomes 1200 at 144.
  if (!w->imposed) {
    suggested.right = suggested.left + ClampSize(Scale(w->clientWidth, dpi, old));
    suggested.bottom = suggested.top + ClampSize(Scale(w->clientHeight, dpi, old));
    if (keepOn) suggested = CentredOn(suggested, *keepOn);
  }
  SendMessageW(window, WM_DPICHANGED, static_cast<WPARAM>(PackWords(static_cast<int>(dpi), static_cast<int>(dpi))),
               reinterpret_cast<LPARAM>(&suggested));
  return true;
}

void DeliverImposedSize(HWND window, int width, int height, int ownWidth, int ownHeight) {
  Window* w = Find(window);
  if (!w || w->kind == platform::WindowKind::Application) return;
  // Only the first imposed size saves the window's own size and DPI. Saving again on later ones
  // would overwrite it with a size the desktop chose. A negative ownWidth or ownHeight means that
  // the current client size is to be kept.
  if (!w->imposed) {
    w->imposed = true;
    w->ownWidth = ownWidth >= 0 ? ClampSize(ownWidth) : w->clientWidth;
    w->ownHeight = ownHeight >= 0 ? ClampSize(ownHeight) : w->clientHeight;
    w->ownDpi = w->dpi;
  }
  DeliverClientSize(window, width, height);
}

void DeliverOwnSizeBack(HWND window) {
  Window* w = Find(window);
  if (!w || !w->imposed) return;
  // Cleared before the display and the window are told, so a DPI change delivered from either call
  // already scales the size normally.
  w->imposed = false;
  // Kept in the DPI it had when the desktop took over: a form keeps its size in points.
  const int width = ClampSize(Scale(w->ownWidth, w->dpi, w->ownDpi));
  const int height = ClampSize(Scale(w->ownHeight, w->dpi, w->ownDpi));
  if (w->clientWidth == width && w->clientHeight == height) return;
  w->clientWidth = width;
  w->clientHeight = height;
  // The display is told before the window gets WM_SIZE, and the window is looked up afresh between
  // the two.
  if (Display* d = DisplayOf(*w)) d->SizeChanged(*w);
  if ((w = Find(window)) != nullptr) SendSize(window, *w);
}

// Takes a size as already in effect: it is recorded and announced, but the display isn't called
// back. An unchanged size sends nothing, so a report that merely repeats a SetWindowPos ends here.
void DeliverClientSize(HWND window, int width, int height) {
  Window* w = Find(window);
  if (!w || w->kind == platform::WindowKind::Application) return;  // that one keeps its zero size
  width = ClampSize(width);
  height = ClampSize(height);
  if (w->clientWidth == width && w->clientHeight == height) return;
  w->clientWidth = width;
  w->clientHeight = height;
  SendSize(window, *w);
}

void DeliverMoved(HWND window, POINT position) {
  Window* w = Find(window);
  if (!w) return;
  const int x = ClampCoordinate(position.x);
  const int y = ClampCoordinate(position.y);
  if (w->x == x && w->y == y) return;
  w->x = x;
  w->y = y;
  SendMove(window, *w);
}

// Records the position without WM_MOVE, unlike DeliverMoved.
void DeliverDefaultPosition(HWND window, POINT position) {
  Window* w = Find(window);
  if (!w) return;
  w->x = ClampCoordinate(position.x);
  w->y = ClampCoordinate(position.y);
}

}  // namespace layer

BOOL GetClientRect(HWND hWnd, RECT* rect) {
  Window* w = Find(hWnd);
  if (!w) return FALSE;
  *rect = RECT{0, 0, w->clientWidth, w->clientHeight};
  return TRUE;
}

BOOL GetWindowRect(HWND hWnd, RECT* rect) {
  Window* w = Find(hWnd);
  if (!w) return FALSE;
  *rect = layer::WindowRect(*w);
  return TRUE;
}

// cx and cy are stored as the client size, with no frame taken off. The insert-after window is
// ignored.
BOOL SetWindowPos(HWND hWnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  Window* w = Find(hWnd);
  if (!w) return FALSE;
  x = layer::ClampCoordinate(x);
  y = layer::ClampCoordinate(y);
  cx = layer::ClampSize(cx);
  cy = layer::ClampSize(cy);
  const bool move = !(flags & SWP_NOMOVE) && (w->x != x || w->y != y);
  const bool size = !(flags & SWP_NOSIZE) && w->kind != platform::WindowKind::Application &&
                    (w->clientWidth != cx || w->clientHeight != cy);
  if (move) {
    w->x = x;
    w->y = y;
  }
  if (size) {
    w->clientWidth = cx;
    w->clientHeight = cy;
  }
  // Both changes are stored before this single call, so the display finds position and size
  // already up to date.
  if (Display* d = DisplayOf(*w); d && (size || move)) d->PlacementChanged(*w, move, size);
  // As Windows' default handling of the position change does: the move first, then the size.
  if (move) layer::SendMove(hWnd, *w);
  // The WM_MOVE handler may have destroyed the window, so it is looked up again here, and once
  // more after WM_SIZE.
  if (size && (w = Find(hWnd)) != nullptr) layer::SendSize(hWnd, *w);
  if ((w = Find(hWnd)) == nullptr) return TRUE;
  // Activation doesn't depend on a move or resize: a call that changes neither still activates a
  // visible, enabled form unless SWP_NOACTIVATE is set.
  if (!(flags & SWP_NOACTIVATE) && w->visible && w->enabled && w->kind == platform::WindowKind::Form) {
    layer::SetActive(hWnd);
  }
  return TRUE;
}

HMONITOR MonitorFromWindow(HWND hWnd, DWORD flags) {
  Window* w = Find(hWnd);
  const layer::MonitorList monitors = layer::MonitorList::Now();
  // An unknown window is on no monitor, so the flags alone decide; the nearest one is then
  // measured from the origin.
  if (!w) return monitors.Fallback(RECT{0, 0, 0, 0}, flags);
  const int index = layer::DisplayOf(*w) ? layer::TheDisplay().MonitorOf(*w) : -1;
  // The display's own answer comes first, but only if it fits the list just read; otherwise the
  // window's rectangle decides.
  if (index >= 0 && static_cast<std::size_t>(index) < monitors.list.size()) {
    return layer::MonitorList::Handle(static_cast<std::size_t>(index));
  }
  return monitors.Holding(layer::WindowRect(*w), flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  // An empty rectangle makes MonitorHolding test the point itself.
  return layer::MonitorList::Now().Holding(RECT{point.x, point.y, point.x, point.y}, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  // The caller must set cbSize beforehand. A larger structure is accepted, but only the
  // MONITORINFO fields are filled in.
  if (!info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  const layer::MonitorList monitors = layer::MonitorList::Now();
  const auto index = reinterpret_cast<std::uintptr_t>(monitor);
  if (index == 0 || index > monitors.list.size()) return FALSE;
  const layer::Monitor& m = monitors.list[index - 1];
  info->rcMonitor = m.bounds;
  info->rcWork = m.work;
  info->dwFlags = monitors.Primary() == monitor ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  *point = layer::TheDisplay().CursorPos();
  return TRUE;
}

HWND WindowFromPoint(POINT point) { return layer::TheDisplay().WindowAt(point); }

namespace platform {

void SetClientSize(HWND window, int width, int height) {
  // The zero position is ignored because of SWP_NOMOVE, and SWP_NOACTIVATE keeps a resize from
  // activating the window.
  SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

unsigned GetWindowDpi(HWND window) {
  Window* w = Find(window);
  // An unknown window gets 96, the unscaled DPI, so the result can still be used for scaling.
  return w ? w->dpi : 96;
}

void ScaleRestoreSize(HWND, unsigned, unsigned) {}

}  // namespace platform
