// SPDX-License-Identifier: MIT
// What the layer's own files share and no display sees: the window records by handle, the
// thread's queue, capture, focus and activation, and the helpers every area uses.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/layer/layer.h"
#include "platform/layer/testing.h"

namespace layer {

static_assert(sizeof(std::uintptr_t) >= 8, "a handle holds a slot number and a generation");

// The window records by handle. A handle is a slot number and that slot's generation: slots are
// reused, but a destroyed window's handle never finds the window that takes its slot later. The
// live windows are also chained in creation order, the order EnumThreadWindows keeps. Finding,
// adding and removing a window cost the same however many windows there are or were.
class Registry {
 public:
  Window* Find(std::uintptr_t handle) const {
    const std::uintptr_t slot = (handle & 0xFFFFFFFFu) - 1;
    if (slot >= slots_.size()) return nullptr;
    const Slot& s = slots_[slot];
    return s.window && s.generation == (handle >> 32) ? s.window.get() : nullptr;
  }

  Window& Add(std::unique_ptr<Window> window) {
    std::size_t slot;
    if (free_.empty()) {
      if (slots_.size() >= 0xFFFFFFFEu) throw platform::Error("Error creating window: no window handles are left");
      slots_.emplace_back();
      slot = slots_.size() - 1;
    } else {
      slot = free_.back();
      free_.pop_back();
    }
    Window& w = *window;
    w.handle = (static_cast<std::uintptr_t>(slots_[slot].generation) << 32) | (slot + 1);
    slots_[slot].window = std::move(window);
    w.createdBefore = last_;
    w.createdAfter = nullptr;
    (last_ ? last_->createdAfter : first_) = &w;
    last_ = &w;
    ++size_;
    return w;
  }

  void Remove(Window& w) {
    (w.createdBefore ? w.createdBefore->createdAfter : first_) = w.createdAfter;
    (w.createdAfter ? w.createdAfter->createdBefore : last_) = w.createdBefore;
    const std::size_t slot = (w.handle & 0xFFFFFFFFu) - 1;
    --size_;
    ++slots_[slot].generation;
    free_.push_back(static_cast<std::uint32_t>(slot));
    slots_[slot].window.reset();
  }

  void Clear() {
    while (first_) Remove(*first_);
  }

  Window* First() const { return first_; }
  Window* Last() const { return last_; }
  std::size_t Size() const { return size_; }

 private:
  struct Slot {
    std::unique_ptr<Window> window;
    std::uint32_t generation = 0;
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  Window* first_ = nullptr;
  Window* last_ = nullptr;
  std::size_t size_ = 0;
};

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
  std::uint64_t posted = 0;
  unsigned cascadeStep = 0;  // the cascade's next step, for the next window nobody placed
};

// Nearly every call reaches the state, many times over: the made state is found through a
// constant-initialised pointer, which costs a load, where a function's static costs a guard check
// that the compiler wraps in a call saving five registers.
[[gnu::noinline, gnu::cold]] State& MakeState();
inline std::atomic<State*> made{nullptr};

inline State& S() {
  State* s = made.load(std::memory_order_acquire);
  if (!s) made.store(s = &MakeState(), std::memory_order_release);
  return *s;
}

// The display's part in a window: null for the application object's own window, which no desktop
// shows, and once the display has destroyed the window itself.
inline Display* DisplayOf(const Window& w) {
  return w.goneFromDisplay || w.kind == platform::WindowKind::Application ? nullptr : &TheDisplay();
}

inline int ClampSize(int size) { return std::clamp(size, 0, kMaxClientSize); }
inline int ClampCoordinate(int c) { return std::clamp(c, kMinCoordinate, kMaxCoordinate); }
inline unsigned ClampDpi(unsigned dpi) { return std::clamp(dpi, kMinDpi, kMaxDpi); }

inline RECT WindowRect(const Window& w) { return RECT{w.x, w.y, w.x + w.clientWidth, w.y + w.clientHeight}; }

// Makes the window the active one (null: none), as the desktop's activation or the program's
// own does: WM_ACTIVATE to the one that loses it, then to the one that gains it, which takes the
// focus (window_focus.cpp).
void SetActive(HWND window);

// How many messages have been queued so far (PostMessageW, PostQuitMessage): the wait does not
// sleep once one was queued after it began, which the message loop may be waiting for.
std::uint64_t PostedCount();

// Forgets the buttons and keys held and how keys repeat (input.cpp).
void ResetInput();

}  // namespace layer

// The window services are the global Win32 names; the files that define them read the layer's own
// by these.
using layer::Display;
using layer::DisplayOf;
using layer::Find;
using layer::S;
using layer::Window;
