// SPDX-License-Identifier: MIT
// Our window layer: the Win32 window services with their documented effect, kept in a handle
// registry and drawn by whichever Display is linked in.
#include "platform/layer/layer.h"
#include "platform/layer/atspi.h"
#include "platform/layer/cursors.h"
#include "platform/layer/input.h"
#include "platform/layer/scale.h"
#include "platform/layer/state.h"
#include "platform/layer/wait.h"

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>

namespace layer {
namespace {

// Turns what the display reports and what the program asks for into changes of window records and
// messages to window procedures. Input and close requests are posted to one queue, which
// GetMessageW empties and DispatchMessageW hands to the procedure; changes of size, position, DPI
// and activation are sent at once. The records, the queue, the capture, the focus and the
// activation share one state, reached through S(). A procedure may destroy windows while it runs,
// so a record is best held by handle across a message and looked up again. Startup connects the
// display, and Shutdown destroys the windows before disconnecting it.
static_assert(sizeof(std::uintptr_t) >= 8, "a handle holds a slot number and a generation");

// The window records by handle. A handle is a slot number and that slot's generation: slots are
// reused, but a destroyed window's handle never finds the window that takes its slot later. The
// live windows are also chained in creation order, the order EnumThreadWindows keeps. Finding,
// adding and removing a window cost the same however many windows there are or were.
class Registry {
 public:
  // The low 32 bits hold the slot number plus one, the high 32 bits the generation:
  // 0x0000000200000003 is slot 2 in generation 2. For a null handle the subtraction wraps to the
  // largest value, which fails the range check.
  Window* Find(std::uintptr_t handle) const {
    const std::uintptr_t slot = (handle & 0xFFFFFFFFu) - 1;
    if (slot >= slots_.size()) return nullptr;
    const Slot& s = slots_[slot];
    return s.window && s.generation == (handle >> 32) ? s.window.get() : nullptr;
  }

  // Takes ownership and chains the window last. The freed slot used most recently is taken first,
  // and the table grows when none is free. The returned reference outlives later growth, since the
  // slots move but the records they point to do not.
  Window& Add(std::unique_ptr<Window> window) {
    std::size_t slot;
    if (free_.empty()) {
      // Keeps slot + 1 within the handle's low 32 bits, so that it cannot spill into the
      // generation.
      if (slots_.size() >= 0xFFFFFFFEu) throw std::runtime_error("Error creating window: no window handles are left");
      slots_.emplace_back();
      slot = slots_.size() - 1;
    } else {
      slot = free_.back();
      free_.pop_back();
    }
    Window& w = *window;
    // Counting slots from one keeps the first window's handle, slot 0 in generation 0, at 1 rather
    // than null.
    w.handle = (static_cast<std::uintptr_t>(slots_[slot].generation) << 32) | (slot + 1);
    slots_[slot].window = std::move(window);
    w.createdBefore = last_;
    w.createdAfter = nullptr;
    (last_ ? last_->createdAfter : first_) = &w;
    last_ = &w;
    ++size_;
    return w;
  }

  // Unlinks the window from its neighbours, or from the chain's ends where it has none, and frees
  // its record. No message is sent and the display is not told: that is the caller's part.
  void Remove(Window& w) {
    (w.createdBefore ? w.createdBefore->createdAfter : first_) = w.createdAfter;
    (w.createdAfter ? w.createdAfter->createdBefore : last_) = w.createdBefore;
    const std::size_t slot = (w.handle & 0xFFFFFFFFu) - 1;
    --size_;
    // The step that makes old handles stale: after handle 1 is removed, the next window in slot 0
    // gets 0x100000001, and a lookup of 1 fails on the generation.
    ++slots_[slot].generation;
    free_.push_back(static_cast<std::uint32_t>(slot));
    // Comes last because w refers to the record freed here.
    slots_[slot].window.reset();
  }

  // Each removal moves first_ on to the next window, which ends the loop. The slots keep their
  // generations, so handles from before the clearing stay stale.
  void Clear() {
    while (first_) Remove(*first_);
  }

  Window* First() const { return first_; }
  std::size_t Size() const { return size_; }

 private:
  // A slot without a window is free and its number is in free_; its generation already belongs to
  // the next window that takes it.
  struct Slot {
    std::unique_ptr<Window> window;
    std::uint32_t generation = 0;
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  // The ends of the creation-order chain, both null when there are no windows. The slots own the
  // records; the chain only points at them.
  Window* first_ = nullptr;
  Window* last_ = nullptr;
  std::size_t size_ = 0;
};

// What the whole layer shares. A pending quit is kept beside the queue, not in it, so that it can
// wait until no message is left to hand out.
struct State {
  Registry windows;
  std::deque<MSG> queue;
  bool quitPosted = false;
  int quitCode = 0;
  HWND capture = nullptr;
  HWND focus = nullptr;
  HWND active = nullptr;
  HCURSOR cursor = nullptr;
  MessageSpy spy = nullptr;
  void* spyContext = nullptr;
  // Only counts up, even across ResetForTesting. The wait compares it before and after preparing
  // its sources, to notice a message queued meanwhile.
  std::uint64_t posted = 0;
};

// Nearly every call reaches the state, many times over: the made state is found through a
// constant-initialised pointer, which costs a load, where a function's static costs a guard check
// that the compiler wraps in a call saving five registers.
[[gnu::noinline, gnu::cold]] State& MakeState() {
  static State state;
  return state;
}
std::atomic<State*> made{nullptr};

// Threads that find the pointer null at the same moment all get the one static from MakeState and
// store the same address. The release store paired with the acquire load lets a thread that sees
// the pointer see the finished state too.
State& S() {
  State* s = made.load(std::memory_order_acquire);
  if (!s) made.store(s = &MakeState(), std::memory_order_release);
  return *s;
}

std::unique_ptr<Display>& DisplaySlot() {
  static std::unique_ptr<Display> display;
  return display;
}

bool IsMouseMessage(UINT msg) { return msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL; }
// The range takes in WM_CHAR as well as the key messages, so typed characters follow the focus in
// DeliverInput too.
bool IsKeyboardMessage(UINT msg) { return msg >= WM_KEYDOWN && msg <= WM_SYSKEYUP; }

// A null hWnd accepts messages for any window and those for none; a filter of 0 to 0 accepts all
// message numbers. Otherwise both ends of the range count.
bool Matches(const MSG& m, HWND hWnd, UINT min, UINT max) {
  if (hWnd != nullptr && m.hwnd != hWnd) return false;
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

// Takes the oldest message that matches; those passed over keep their place in the queue. When
// nothing matches, out is left as it was.
bool TakeMessage(MSG* out, HWND hWnd, UINT min, UINT max, bool remove) {
  auto& q = S().queue;
  auto it = std::find_if(q.begin(), q.end(), [&](const MSG& m) { return Matches(m, hWnd, min, max); });
  if (it == q.end()) return false;
  *out = *it;
  if (remove) q.erase(it);
  return true;
}

// The display's part in a window, or null once the display has destroyed the window itself.
Display* DisplayOf(const Window& w) { return w.goneFromDisplay ? nullptr : &TheDisplay(); }

int ClampSize(int size) { return std::clamp(size, 0, kMaxClientSize); }
int ClampCoordinate(int c) { return std::clamp(c, kMinCoordinate, kMaxCoordinate); }
unsigned ClampDpi(unsigned dpi) { return std::clamp(dpi, kMinDpi, kMaxDpi); }

// Clamped in 64 bits before it is narrowed to int. A length of 300 taken from 96 to 144 DPI
// becomes 450.
int Scale(int value, unsigned numerator, unsigned denominator) {
  return static_cast<int>(std::clamp<std::int64_t>(MulDivRounded(value, numerator, denominator), -kMaxClientSize, kMaxClientSize));
}

void SendSize(HWND window, const Window& w) {
  SendMessageW(window, WM_SIZE, w.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, PackWords(w.clientWidth, w.clientHeight));
}

void SendMove(HWND window, const Window& w) { SendMessageW(window, WM_MOVE, 0, PackWords(w.x, w.y)); }

// The position plus the client size, with no frame added; GetWindowRect answers with this same
// rectangle.
RECT WindowRect(const Window& w) { return RECT{w.x, w.y, w.x + w.clientWidth, w.y + w.clientHeight}; }

// r moved as little as puts its centre a pixel within bounds (on each axis where bounds are not
// empty), so that bounds hold strictly more of it than of either side: no tie with a neighbour.
RECT CentredOn(RECT r, const RECT& bounds) {
  // Works on one axis and returns the distance to move. With bounds 0 to 1920, a span of 1900 to
  // 2100 has its centre at 2000, beyond 1918, so it moves by -82 to 1818 to 2018: 102 pixels
  // inside and 98 outside. Bounds shorter than 3 have no pixel with a neighbour on both sides, so
  // the span stays.
  auto shift = [](std::int64_t low, std::int64_t high, std::int64_t min, std::int64_t max) -> std::int64_t {
    if (max - min < 3) return 0;
    const std::int64_t centre = (low + high) / 2;
    if (centre < min + 1) return min + 1 - centre;
    if (centre > max - 2) return max - 2 - centre;
    return 0;
  };
  const std::int64_t dx = shift(r.left, r.right, bounds.left, bounds.right);
  const std::int64_t dy = shift(r.top, r.bottom, bounds.top, bounds.bottom);
  const int width = r.right - r.left, height = r.bottom - r.top;
  // The clamp applies to the corner alone; right and bottom are then rebuilt from it, so the
  // rectangle keeps its size even at the coordinate limit.
  r.left = static_cast<int>(std::clamp<std::int64_t>(r.left + dx, kMinCoordinate, kMaxCoordinate));
  r.top = static_cast<int>(std::clamp<std::int64_t>(r.top + dy, kMinCoordinate, kMaxCoordinate));
  r.right = r.left + width;
  r.bottom = r.top + height;
  return r;
}

// The monitors as the display reports them; one that holds everything when it reports none.
struct MonitorList {
  std::vector<Monitor> list;
  bool implicit = false;

  static MonitorList Now() {
    MonitorList m{TheDisplay().Monitors(), false};
    if (m.list.empty()) {
      m.list.push_back(Monitor{RECT{0, 0, 0, 0}, RECT{0, 0, 0, 0}, true, 0});
      m.implicit = true;
    }
    return m;
  }

  // A monitor handle is its place in the list plus one, which leaves null for no monitor. It is
  // read against the list of the moment, so it may name another monitor once the monitors change.
  static HMONITOR Handle(std::size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

  // The first monitor stands in when none is marked primary.
  HMONITOR Primary() const {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].primary) return Handle(i);
    }
    return Handle(0);
  }

  // The answer for a rectangle on no monitor, or for a window that does not exist. Flags that name
  // neither default give null.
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

// The state changes before any message goes out, so a handler that asks GetForegroundWindow sees
// the new window. The deactivated window's handler may destroy the new one, hence the second
// lookup. A null window only deactivates: the focus stays where it is.
void SetActive(HWND window) {
  State& s = S();
  if (s.active == window) return;
  HWND previous = s.active;
  s.active = window;
  if (previous && Find(previous)) SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
  if (window && Find(window)) {
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    SetFocus(window);
  }
}

}  // namespace

// Picks the monitor that shows the largest part of r, or -1 when none shows any. Among equal parts
// the smaller monitor wins, then the earlier: a window lying wholly on both a 1920x1080 and a
// 3840x2160 monitor that start at the same corner goes to the first of these.
int MonitorHolding(std::span<const Monitor> monitors, const RECT& r) {
  const bool empty = r.right <= r.left || r.bottom <= r.top;
  auto area = [](const RECT& b) { return (std::int64_t{b.right} - b.left) * (std::int64_t{b.bottom} - b.top); };
  std::int64_t bestPart = 0;
  int best = -1;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const RECT& b = monitors[i].bounds;
    std::int64_t part = 0;
    if (empty) {
      // An empty rectangle has no area to compare, so its top left corner is tested as a point.
      // Right and bottom edges are outside: x = 1920 belongs to the monitor that starts there, not
      // to the one that ends there.
      part = r.left >= b.left && r.left < b.right && r.top >= b.top && r.top < b.bottom ? 1 : 0;
    } else {
      const std::int64_t w = std::int64_t{std::min(r.right, b.right)} - std::max(r.left, b.left);
      const std::int64_t h = std::int64_t{std::min(r.bottom, b.bottom)} - std::max(r.top, b.top);
      // Both sides must be positive on their own: for a monitor that lies apart on both axes, two
      // negative lengths would multiply to a positive area.
      part = w > 0 && h > 0 ? w * h : 0;
    }
    if (part == 0) continue;
    if (best < 0 || part > bestPart || (part == bestPart && area(b) < area(monitors[static_cast<std::size_t>(best)].bounds))) {
      bestPart = part;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Compares squared gaps between the edges, which order as the distances do without a root. An axis
// on which the two overlap counts 0: the point (2000, 500) is 80 to the right of a 1920x1080
// monitor at the origin, giving 6400. Ties keep the earlier monitor, and an empty list gives 0 as
// well, so the caller must have at least one.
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

// Places the outer frame slot steps down and right from the area's corner and returns the client
// area's position with the slot really used. With a 1920x1080 area at the origin, borders of 5, a
// title bar of 37 and an 800x600 client, slot 2 puts the client at (79, 111). Slot 12 would end at
// 444 + 642 = 1086, below the area, so it becomes slot 0 at (5, 37).
Placement Cascade(const RECT& area, const FrameExtents& frame, int width, int height, unsigned dpi, unsigned slot) {
  // One step is the height of the title bar, so that a window leaves the title of the one beneath
  // it in view. A frame without a top takes the estimate, as a step of 0 would stack the windows
  // exactly.
  const std::int64_t step = frame.top > 0 ? frame.top : EstimatedFrame(dpi).top;
  const std::int64_t outerWidth = std::int64_t{width} + frame.left + frame.right;
  const std::int64_t outerHeight = std::int64_t{height} + frame.top + frame.bottom;
  std::int64_t n = slot;
  // Slot 0 is not tested: a window too large for the area still goes to its corner.
  if (n > 0 && (area.left + n * step + outerWidth > area.right || area.top + n * step + outerHeight > area.bottom)) n = 0;
  auto coordinate = [](std::int64_t c) { return static_cast<int>(std::clamp<std::int64_t>(c, kMinCoordinate, kMaxCoordinate)); };
  return Placement{POINT{coordinate(area.left + n * step + frame.left), coordinate(area.top + n * step + frame.top)},
                   static_cast<unsigned>(n)};
}

// Created on first use, but not connected: that is left to Startup.
Display& TheDisplay() {
  auto& slot = DisplaySlot();
  if (!slot) slot = CreateDisplay();
  return *slot;
}

// The pointer holds until the window is removed, which a handler can bring about during any
// message sent.
Window* Find(HWND window) {
  return S().windows.Find(reinterpret_cast<std::uintptr_t>(window));
}

HWND HandleOf(const Window& window) { return reinterpret_cast<HWND>(window.handle); }

// A copy of the handles, in creation order. Callers that send messages loop over it rather than
// the chain, which a handler could change under them, and look each handle up again.
std::vector<HWND> AllWindows() {
  std::vector<HWND> result;
  result.reserve(S().windows.Size());
  for (Window* w = S().windows.First(); w; w = w->createdAfter) result.push_back(HandleOf(*w));
  return result;
}

std::uint64_t PostedCount() { return S().posted; }

// Mouse input goes to the capture holder before the enabled check, key input to the focus window
// after it. The check therefore looks at the capture holder for the mouse, but at the window the
// display named for keys. The message is posted, so its handler runs from the message loop and not
// while the display is reading events.
void DeliverInput(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (IsMouseMessage(msg) && S().capture) window = S().capture;
  Window* w = Find(window);
  if (!w || !w->enabled) return;  // a disabled window gets no mouse or keyboard input
  if (IsKeyboardMessage(msg) && S().focus) window = S().focus;
  PostMessageW(window, msg, wParam, lParam);
}

// Posted as a request the procedure may refuse; where it passes WM_CLOSE on, DefWindowProcW
// destroys the window.
void DeliverCloseRequest(HWND window) {
  Window* w = Find(window);
  if (!w || !w->enabled) return;  // as Windows does, a disabled window's close button does nothing
  PostMessageW(window, WM_CLOSE, 0, 0);
}

// ShowWindow reports the new state back to the display; a repeated report of the same state ends
// at the comparison.
void DeliverMinimized(HWND window, bool minimized) {
  Window* w = Find(window);
  if (!w || w->minimized == minimized) return;
  ShowWindow(window, minimized ? SW_SHOWMINNOACTIVE : SW_RESTORE);
}

// A report that a window lost the activation counts only while that window is still the active
// one. If the next window's activation arrives first, the late loss of the old one changes
// nothing.
void DeliverActivation(HWND window, bool active) {
  if (!Find(window)) return;
  if (active) {
    SetActive(window);
  } else if (S().active == window) {
    SetActive(nullptr);
  }
}

// Stores the new DPI and sends WM_DPICHANGED with a suggested rectangle; the size in the record is
// left for the handler to change. From 96 to 144 DPI an 800x600 client is offered 1200x900. A size
// the desktop imposed is offered unchanged, as it is not the window's to scale.
void DeliverDpiChange(HWND window, unsigned dpi, const RECT* keepOn) {
  Window* w = Find(window);
  if (!w) return;
  dpi = ClampDpi(dpi);
  if (dpi == w->dpi) return;
  const unsigned old = std::exchange(w->dpi, dpi);
  RECT suggested = WindowRect(*w);
  if (!w->imposed) {
    suggested.right = suggested.left + ClampSize(Scale(w->clientWidth, dpi, old));
    suggested.bottom = suggested.top + ClampSize(Scale(w->clientHeight, dpi, old));
    if (keepOn) suggested = CentredOn(suggested, *keepOn);
  }
  SendMessageW(window, WM_DPICHANGED, static_cast<WPARAM>(PackWords(static_cast<int>(dpi), static_cast<int>(dpi))),
               reinterpret_cast<LPARAM>(&suggested));
}

// Asks the display for each window's DPI again and delivers those that differ. The handles may go
// stale on the way, since a delivery runs handlers. The callback then also hears of windows whose
// DPI stayed the same, but not of one that was destroyed meanwhile.
void RecheckDpi(std::span<const HWND> windows, const std::function<std::optional<RECT>(const Window&)>& keepOn,
                const std::function<void(HWND, bool changed)>& then) {
  for (HWND handle : windows) {
    Window* w = Find(handle);
    if (!w || !w->native) continue;
    // Compared as the layer keeps it: a DPI out of range stays clamped and is not news again.
    const unsigned dpi = ClampDpi(TheDisplay().Dpi(*w));
    const bool changed = dpi != w->dpi;
    if (changed) {
      // Held in a local because DeliverDpiChange takes a pointer to it, which must last through
      // the call.
      const std::optional<RECT> keep = keepOn ? keepOn(*w) : std::nullopt;
      DeliverDpiChange(handle, dpi, keep ? &*keep : nullptr);
    }
    if (then && Find(handle)) then(handle, changed);
  }
}

// Remembers the window's own size and its DPI at the first imposed size alone, so that later ones
// do not overwrite it: a window of 800x600 that is imposed 960 and then 1200 wide still goes back
// to 800. A negative own size means the present one.
void DeliverImposedSize(HWND window, int width, int height, int ownWidth, int ownHeight) {
  Window* w = Find(window);
  if (!w || w->kind == platform::WindowKind::Application) return;
  if (!w->imposed) {
    w->imposed = true;
    w->ownWidth = ownWidth >= 0 ? ClampSize(ownWidth) : w->clientWidth;
    w->ownHeight = ownHeight >= 0 ? ClampSize(ownHeight) : w->clientHeight;
    w->ownDpi = w->dpi;
  }
  DeliverClientSize(window, width, height);
}

// Undoes DeliverImposedSize. A width of 800 remembered at 96 DPI comes back as 1200 when the
// window is now at 144.
void DeliverOwnSizeBack(HWND window) {
  Window* w = Find(window);
  if (!w || !w->imposed) return;
  w->imposed = false;
  // Kept in the DPI it had when the desktop took over: a form keeps its size in points.
  const int width = ClampSize(Scale(w->ownWidth, w->dpi, w->ownDpi));
  const int height = ClampSize(Scale(w->ownHeight, w->dpi, w->ownDpi));
  if (w->clientWidth == width && w->clientHeight == height) return;
  w->clientWidth = width;
  w->clientHeight = height;
  // Here the layer chose the size, so the display has to be told. DeliverClientSize does not do
  // so, as its size came from the display.
  if (Display* d = DisplayOf(*w)) d->SizeChanged(*w);
  if ((w = Find(window)) != nullptr) SendSize(window, *w);
}

// Clamps before comparing, so that a size beyond the limit, reported twice, sends WM_SIZE once.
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

// Records where the window was put without sending WM_MOVE, unlike DeliverMoved.
void DeliverDefaultPosition(HWND window, POINT position) {
  Window* w = Find(window);
  if (!w) return;
  w->x = ClampCoordinate(position.x);
  w->y = ClampCoordinate(position.y);
}

// The mark must be set before DestroyWindow runs: from then on DisplayOf gives null, so the
// display gets no more calls about the state of a window it no longer has.
void DeliverDestroyed(HWND window) {
  Window* w = Find(window);
  if (!w) return;
  w->goneFromDisplay = true;
  DestroyWindow(window);
}

// Follows the owner's minimising and restoring. A window hidden here is marked with
// hiddenWithOwner, and only marked ones are shown again, so a popup the program had hidden itself
// stays hidden.
void ShowOwnedPopups(HWND owner, bool show) {
  for (HWND h : AllWindows()) {
    Window* w = Find(h);
    if (!w || w->owner != owner) continue;
    if (!show && w->visible) {
      SendMessageW(h, WM_SHOWWINDOW, FALSE, SW_PARENTCLOSING);
      if ((w = Find(h)) == nullptr) continue;
      w->visible = false;
      w->hiddenWithOwner = true;
      if (Display* d = DisplayOf(*w)) d->ShowStateChanged(*w);
    } else if (show && w->hiddenWithOwner) {
      SendMessageW(h, WM_SHOWWINDOW, TRUE, SW_PARENTOPENING);
      if ((w = Find(h)) == nullptr) continue;
      w->visible = true;
      w->hiddenWithOwner = false;
      if (Display* d = DisplayOf(*w)) d->ShowStateChanged(*w);
    }
  }
}

// The spy sees each message just before a window's procedure does; those for a missing window or
// one without a procedure do not reach it. Null turns it off.
void SetMessageSpy(MessageSpy spy, void* context) {
  S().spy = spy;
  S().spyContext = context;
}

// Drops the windows without any message or word to the display, and keeps the display itself.
void ResetForTesting() {
  State& s = S();
  s.windows.Clear();
  s.queue.clear();
  s.quitPosted = false;
  s.quitCode = 0;
  s.capture = s.focus = s.active = nullptr;
  s.cursor = nullptr;
  s.spy = nullptr;
  s.spyContext = nullptr;
  ResetInput();
}

}  // namespace layer

using layer::Display;
using layer::DisplayOf;
using layer::Find;
using layer::S;
using layer::Window;

// ---- The Win32 services --------------------------------------------------------------------------

HWND GetCapture() { return S().capture; }

// The new holder is in place before the old one hears WM_CAPTURECHANGED. A null handle fails the
// lookup and leaves the capture alone; ReleaseCapture is the way to give it up.
HWND SetCapture(HWND hWnd) {
  Window* w = Find(hWnd);
  if (!w) return nullptr;
  HWND previous = S().capture;
  S().capture = hWnd;
  if (Display* d = DisplayOf(*w)) d->CaptureChanged(w);
  if (previous && previous != hWnd) SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
  return previous;
}

BOOL ReleaseCapture() {
  HWND holder = S().capture;
  if (!holder) return TRUE;
  // Cleared before the message goes out, so that a handler that calls ReleaseCapture in turn finds
  // no holder and returns at once.
  S().capture = nullptr;
  layer::TheDisplay().CaptureChanged(nullptr);
  SendMessageW(holder, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

// A direct call on the caller's thread, past the queue. A handle whose window is gone gives 0,
// which lets callers send to a window that may have been destroyed without checking first.
LRESULT SendMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(hWnd);
  if (!w || !w->proc) return 0;
  if (S().spy) S().spy(hWnd, msg, wParam, lParam, S().spyContext);
  return w->proc(hWnd, msg, wParam, lParam);
}

// A null window is allowed: the message is queued for the loop itself, and DispatchMessageW drops
// it.
BOOL PostMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd && !Find(hWnd)) return FALSE;
  S().queue.push_back(MSG{hWnd, msg, wParam, lParam, 0, POINT{0, 0}});
  ++S().posted;
  return TRUE;
}

// Calling it again before the quit is fetched still gives one WM_QUIT, with the last exit code.
// The count is raised so that a wait whose preparation ran this does not go to sleep.
void PostQuitMessage(int exitCode) {
  S().quitPosted = true;
  S().quitCode = exitCode;
  ++S().posted;
}

// Loops because waking does not mean a message: the wait may end on an event that queues nothing,
// or nothing the filter accepts. WM_QUIT passes any filter.
BOOL GetMessageW(MSG* msg, HWND hWnd, UINT filterMin, UINT filterMax) {
  for (;;) {
    if (layer::TakeMessage(msg, hWnd, filterMin, filterMax, true)) return TRUE;
    if (S().quitPosted) {
      // Like Windows: WM_QUIT comes once the queue has nothing else, and only once.
      S().quitPosted = false;
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(S().quitCode), 0, 0, POINT{0, 0}};
      return FALSE;
    }
    layer::WaitAndRead(-1);
  }
}

// Looks at what is already queued, without waiting or reading the display. Without PM_REMOVE both
// the message and a pending quit stay for the next call.
BOOL PeekMessageW(MSG* msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (layer::TakeMessage(msg, hWnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0)) return TRUE;
  if (S().quitPosted) {
    if (removeMsg & PM_REMOVE) S().quitPosted = false;
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(S().quitCode), 0, 0, POINT{0, 0}};
    return TRUE;
  }
  return FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg->hwnd) return 0;
  return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProcW(HWND hWnd, UINT msg, WPARAM, LPARAM lParam) {
  Window* w = Find(hWnd);
  if (!w) return 0;
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_CANCELMODE:
      // EnableWindow sends WM_CANCELMODE before it disables a window; this is where that window
      // loses the mouse unless its procedure handles the message itself.
      if (S().capture == hWnd) ReleaseCapture();
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SETCURSOR:
      // The low word of lParam is the hit-test code. Outside the client area the cursor is left
      // alone, and FALSE says so.
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) == HTCLIENT) {
        SetCursor(w->classCursor);
        return TRUE;
      }
      return FALSE;
    default:
      return 0;
  }
}

// Collects the handles first, since fn may create or destroy windows. Windows already being
// destroyed are left out. FALSE means either that fn stopped the walk or that the thread has no
// windows.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC fn, LPARAM lParam) {
  std::vector<HWND> list;
  for (Window* w = S().windows.First(); w; w = w->createdAfter) {
    if (w->thread == threadId && !w->destroying) list.push_back(layer::HandleOf(*w));
  }
  for (HWND h : list) {
    if (!Find(h)) continue;  // destroyed by an earlier call
    if (!fn(h, lParam)) return FALSE;
  }
  return list.empty() ? FALSE : TRUE;
}

// Numbers threads from 1 in the order in which they first ask, so 0 is left to mean no window in
// GetWindowThreadProcessId. These are not the system's thread numbers.
DWORD GetCurrentThreadId() {
  static std::atomic<DWORD> next{1};
  thread_local const DWORD id = next++;
  return id;
}

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* processId) {
  Window* w = Find(hWnd);
  if (!w) return 0;
  if (processId) *processId = static_cast<DWORD>(getpid());
  return w->thread;
}

BOOL IsWindow(HWND hWnd) { return Find(hWnd) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND hWnd) {
  Window* w = Find(hWnd);
  return w && w->visible ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
  Window* w = Find(hWnd);
  return w && w->enabled ? TRUE : FALSE;
}

BOOL IsIconic(HWND hWnd) {
  Window* w = Find(hWnd);
  return w && w->minimized ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hWnd) {
  Window* w = Find(hWnd);
  return w && w->maximized ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call, not whether the call succeeded.
// WM_CANCELMODE goes out while the window is still enabled, and even when it was disabled already;
// WM_ENABLE is sent on a change alone.
BOOL EnableWindow(HWND hWnd, BOOL enable) {
  Window* w = Find(hWnd);
  if (!w) return FALSE;
  const BOOL wasDisabled = w->enabled ? FALSE : TRUE;
  if (!enable) {
    SendMessageW(hWnd, WM_CANCELMODE, 0, 0);
    if ((w = Find(hWnd)) == nullptr) return wasDisabled;
  }
  if (w->enabled == (enable != FALSE)) return wasDisabled;
  w->enabled = enable != FALSE;
  if (!w->enabled && S().focus == hWnd) SetFocus(nullptr);
  if ((w = Find(hWnd)) == nullptr) return wasDisabled;
  if (Display* d = DisplayOf(*w)) d->EnabledChanged(*w);
  SendMessageW(hWnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

// Works out the target state first and changes the record afterwards. The result is the earlier
// visibility. SW_HIDE keeps the minimised and maximised flags, so a later SW_SHOW brings the
// window back as it was.
BOOL ShowWindow(HWND hWnd, int cmd) {
  Window* w = Find(hWnd);
  if (!w) return FALSE;
  const BOOL wasVisible = w->visible ? TRUE : FALSE;
  const bool wasMinimized = w->minimized;
  bool visible = true;
  bool minimized = w->minimized;
  bool maximized = w->maximized;
  bool activate = true;
  switch (cmd) {
    case SW_HIDE:
      visible = false;
      activate = false;
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      minimized = false;
      // A maximised window that was minimised returns to maximised with SW_RESTORE; restored once
      // more, it goes to its normal size.
      maximized = cmd == SW_RESTORE && wasMinimized ? w->maximized : false;
      break;
    case SW_SHOWMAXIMIZED:
      minimized = false;
      maximized = true;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      minimized = true;
      activate = false;
      break;
    case SW_SHOWNOACTIVATE:
      minimized = false;
      activate = false;
      break;
    case SW_SHOW:
      break;
    case SW_SHOWNA:
      activate = false;
      break;
    default:
      return wasVisible;
  }
  // WM_SHOWWINDOW announces the change, so a handler that asks IsWindowVisible still gets the old
  // answer.
  if (visible != w->visible) {
    SendMessageW(hWnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    if ((w = Find(hWnd)) == nullptr) return wasVisible;
  }
  const bool changed = w->visible != visible || w->minimized != minimized || w->maximized != maximized;
  w->visible = visible;
  w->minimized = minimized;
  w->maximized = maximized;
  // Once shown in its own right, the window no longer waits for its owner to bring it back.
  if (visible) w->hiddenWithOwner = false;
  if (Display* d = DisplayOf(*w); d && changed) d->ShowStateChanged(*w);

  if (!visible && S().active == hWnd) layer::SetActive(nullptr);
  if (minimized != wasMinimized) layer::ShowOwnedPopups(hWnd, !minimized);
  if (activate && visible && w->enabled && w->kind == platform::WindowKind::Form) layer::SetActive(hWnd);
  return wasVisible;
}

// Takes the window down in a fixed order: owned windows, visibility, capture, activation and
// focus, the two closing messages, the display's part, and the record last. The handle therefore
// still works inside the WM_DESTROY and WM_NCDESTROY handlers.
BOOL DestroyWindow(HWND hWnd) {
  Window* w = Find(hWnd);
  if (!w) return FALSE;
  // Stops the recursion when a handler calls DestroyWindow on the window that is already going.
  if (w->destroying) return TRUE;
  w->destroying = true;
  // Owned windows go first, as Windows destroys them before their owner.
  for (HWND h : layer::AllWindows()) {
    Window* owned = Find(h);
    if (owned && owned->owner == hWnd) DestroyWindow(h);
  }
  if ((w = Find(hWnd)) == nullptr) return TRUE;
  if (w->visible) {
    w->visible = false;
    if (Display* d = DisplayOf(*w)) d->ShowStateChanged(*w);
  }
  if (S().capture == hWnd) ReleaseCapture();
  if (S().active == hWnd) layer::SetActive(nullptr);
  if (S().focus == hWnd) SetFocus(nullptr);
  SendMessageW(hWnd, WM_DESTROY, 0, 0);
  SendMessageW(hWnd, WM_NCDESTROY, 0, 0);
  if ((w = Find(hWnd)) == nullptr) return TRUE;
  // A handler may have taken the capture, the activation or the focus back while the window went:
  // none may point at a dead handle.
  if (S().capture == hWnd) {
    S().capture = nullptr;
    layer::TheDisplay().CaptureChanged(nullptr);
  }
  // Set directly rather than through SetActive and SetFocus, which would send messages and run
  // handlers again.
  if (S().active == hWnd) S().active = nullptr;
  if (S().focus == hWnd) S().focus = nullptr;
  if (Display* d = DisplayOf(*w)) {
    d->WindowDestroyed(*w);
  } else {
    // The display destroyed this window itself, and so hears of the record's end through a call of
    // its own.
    layer::TheDisplay().WindowGone(*w);
  }
  S().windows.Remove(*w);
  return TRUE;
}

HWND GetForegroundWindow() { return S().active; }

// Null takes the focus from all windows. The new focus is stored before either message, so
// GetFocus in a WM_KILLFOCUS handler gives the new window. A null result can mean that no window
// had the focus or that hWnd does not exist.
HWND SetFocus(HWND hWnd) {
  if (hWnd && !Find(hWnd)) return nullptr;
  HWND previous = S().focus;
  if (previous == hWnd) return previous;
  S().focus = hWnd;
  if (previous) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd) SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetFocus() { return S().focus; }

LONG_PTR GetWindowLongPtrW(HWND hWnd, int index) {
  Window* w = Find(hWnd);
  return w && index == GWLP_USERDATA ? w->userData : 0;
}

// Returns the value it replaces. Any index but GWLP_USERDATA changes nothing and gives 0.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int index, LONG_PTR value) {
  Window* w = Find(hWnd);
  if (!w || index != GWLP_USERDATA) return 0;
  return std::exchange(w->userData, value);
}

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

BOOL SetWindowPos(HWND hWnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  Window* w = Find(hWnd);
  if (!w) return FALSE;
  // Clamped before the comparison below; otherwise a value beyond the limit would differ from the
  // stored one each time and count as a change on every call.
  x = layer::ClampCoordinate(x);
  y = layer::ClampCoordinate(y);
  cx = layer::ClampSize(cx);
  cy = layer::ClampSize(cy);
  const bool move = !(flags & SWP_NOMOVE) && (w->x != x || w->y != y);
  // An Application window keeps the zero size it was created with.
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
  if (Display* d = DisplayOf(*w); d && (size || move)) d->PlacementChanged(*w, move, size);
  // As Windows' default handling of the position change does: the move first, then the size.
  if (move) layer::SendMove(hWnd, *w);
  // The WM_MOVE handler may have destroyed the window, so the record is looked up again before its
  // size is sent.
  if (size && (w = Find(hWnd)) != nullptr) layer::SendSize(hWnd, *w);
  if ((w = Find(hWnd)) == nullptr) return TRUE;
  if (!(flags & SWP_NOACTIVATE) && w->visible && w->enabled && w->kind == platform::WindowKind::Form) {
    layer::SetActive(hWnd);
  }
  return TRUE;
}

// The display's own answer comes first; where it gives no index within the list, the window's
// rectangle decides.
HMONITOR MonitorFromWindow(HWND hWnd, DWORD flags) {
  Window* w = Find(hWnd);
  const layer::MonitorList monitors = layer::MonitorList::Now();
  if (!w) return monitors.Fallback(RECT{0, 0, 0, 0}, flags);
  const int index = layer::TheDisplay().MonitorOf(*w);
  if (index >= 0 && static_cast<std::size_t>(index) < monitors.list.size()) {
    return layer::MonitorList::Handle(static_cast<std::size_t>(index));
  }
  return monitors.Holding(layer::WindowRect(*w), flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  // A rectangle with equal edges is empty, which MonitorHolding treats as a point.
  return layer::MonitorList::Now().Holding(RECT{point.x, point.y, point.x, point.y}, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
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

// The name is a number carried in a pointer, and the handle is that same number. Nothing is
// loaded, so there is nothing to free; a number without a cursor shape gives null.
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  const auto cursor = reinterpret_cast<HCURSOR>(reinterpret_cast<std::uintptr_t>(name));
  return layer::CursorShapeOf(cursor) ? cursor : nullptr;
}

// The display is told on a change alone, so setting the same cursor at each mouse move costs it
// nothing.
HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous = S().cursor;
  if (previous != cursor) {
    S().cursor = cursor;
    layer::TheDisplay().CursorChanged(cursor);
  }
  return previous;
}

COLORREF GetSysColor(int index) {
  // The classic light scheme that Windows ships, as RGB in COLORREF order (0x00BBGGRR).
  switch (index) {
    case COLOR_WINDOW: return 0x00FFFFFF;
    case COLOR_WINDOWTEXT: return 0x00000000;
    case COLOR_BTNFACE: return 0x00F0F0F0;
    case COLOR_BTNTEXT: return 0x00000000;
    default: return 0x00000000;
  }
}

// ---- The services in the framework's terms ---------------------------------------------------------

namespace platform {

void Startup() {
  // A write to a closed pipe or socket (stderr whose reader went away, a display that went) fails
  // with EPIPE, which each writer handles, instead of ending the program by signal.
  std::signal(SIGPIPE, SIG_IGN);
  layer::TheDisplay().Connect();
  layer::atspi::JoinWait();
}

// Destroys the windows while the display is still connected. Destroying an owner takes its owned
// windows along, so later handles in the copy may be dead, which DestroyWindow answers with FALSE.
void Shutdown() {
  for (HWND h : layer::AllWindows()) DestroyWindow(h);
  layer::TheDisplay().Disconnect();
}

int StartupShowCommand() { return SW_SHOWDEFAULT; }

// No COM on this platform: the apartment calls keep their pairing and do nothing.
void InitializeOle() {}
void UninitializeOle() {}
void InitializeCom() {}
void UninitializeCom() {}

namespace {
// Builds the record, registers it, and lets the display make its part before the procedure hears
// of the window. It throws when the owner does not exist, and passes on what the display throws.
HWND CreateWindowRecord(const WindowParams& params, bool dialog) {
  if (params.owner && !Find(params.owner)) throw std::runtime_error("Error creating window: the owner window does not exist");
  auto window = std::make_unique<Window>();
  Window& w = *window;
  w.thread = GetCurrentThreadId();
  w.kind = params.kind;
  w.dialog = dialog;
  w.title = params.title;
  w.clientWidth = params.kind == WindowKind::Application ? 0 : layer::ClampSize(params.clientWidth);
  w.clientHeight = params.kind == WindowKind::Application ? 0 : layer::ClampSize(params.clientHeight);
  w.owner = params.owner;
  w.taskbarButton = params.kind == WindowKind::Form && params.taskbarButton;
  w.background = params.background;
  w.iconResource = params.iconResource;
  w.proc = params.proc;
  w.userData = reinterpret_cast<LONG_PTR>(params.userData);
  w.classCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The record moves into the registry but stays at the same address, so w remains valid. It needs
  // its handle before the display sees it.
  S().windows.Add(std::move(window));
  HWND handle = layer::HandleOf(w);
  try {
    layer::TheDisplay().WindowCreated(w);
    // Asked once the display has its part of the window, and before WM_CREATE, so that the handler
    // can already rely on GetWindowDpi.
    w.dpi = layer::ClampDpi(layer::TheDisplay().Dpi(w));
  } catch (...) {
    // WM_CREATE has not been sent yet, so the record goes without WM_DESTROY.
    S().windows.Remove(w);
    throw;
  }
  SendMessageW(handle, WM_CREATE, 0, 0);
  return handle;
}
}  // namespace

HWND CreateTopLevelWindow(const WindowParams& params) { return CreateWindowRecord(params, false); }

void SetWindowTitle(HWND window, std::string_view utf8Title) {
  Window* w = Find(window);
  if (!w || w->title == utf8Title) return;
  w->title = utf8Title;
  if (Display* d = DisplayOf(*w)) d->TitleChanged(*w);
}

// Goes through SetWindowPos, so the window gets WM_SIZE and the display is told, while position
// and activation stay as they are.
void SetClientSize(HWND window, int width, int height) {
  SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetWindowBackground(HWND window, COLORREF color) {
  Window* w = Find(window);
  if (!w || w->background == color) return;
  w->background = color;
  if (Display* d = DisplayOf(*w)) d->BackgroundChanged(*w);
}

// Answers 96 for a window that does not exist, so callers can scale by the result without a check
// for zero.
unsigned GetWindowDpi(HWND window) {
  Window* w = Find(window);
  return w ? w->dpi : 96;
}

void ScaleRestoreSize(HWND, unsigned, unsigned) {}

}  // namespace platform

// Differs from CreateTopLevelWindow in the dialog mark alone, which FocusTargetFor uses when it
// looks for a window to take a disabled one's focus.
HWND layer::CreateDialogWindow(const platform::WindowParams& params) { return platform::CreateWindowRecord(params, true); }
