// SPDX-License-Identifier: MIT
// Input facts made into the messages windows receive: the buttons and keys held, the hit-test and
// cursor step before a mouse move, and a held key's repeat where the layer repeats keys.
#include "platform/layer/input.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/layer/keysyms.h"
#include "platform/layer/layer.h"
#include "platform/layer/state.h"

namespace layer {
namespace {

WPARAM held = 0;  // MK_ flags of the buttons down

// lParam of a key message: the repeat count in bits 0-15, the scan code in 16-23, Alt held in 29,
// the key's state before the message in 30 and after it (up) in 31.
LPARAM KeyParam(unsigned count, unsigned scanCode, bool alt, bool wasDown, bool down) {
  LPARAM lParam = std::clamp(count, 1u, 0xFFFFu) | (static_cast<LPARAM>(scanCode & 0xFF) << 16);
  if (alt) lParam |= LPARAM{1} << 29;
  if (wasDown) lParam |= LPARAM{1} << 30;
  if (!down) lParam |= LPARAM{1} << 31;
  return lParam;
}

void SendKey(HWND window, WPARAM vk, LPARAM lParam) {
  const bool down = (lParam & (LPARAM{1} << 31)) == 0;
  // Alt makes a key the system's, and Alt alone is one.
  const bool system = (lParam & (LPARAM{1} << 29)) != 0 || vk == VK_MENU;
  DeliverInput(window, system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP), vk, lParam);
}

// The keys held, and the repeat of the last one pressed where the layer repeats keys: a source of
// the one wait, with no descriptor, joined only while a key repeats so that an idle program is
// never woken.
class Keyboard final : public EventSource {
 public:
  bool IsHeld(unsigned scanCode) const { return std::find(held_.begin(), held_.end(), scanCode) != held_.end(); }

  void Press(HWND window, WPARAM vk, unsigned scanCode, bool alt) {
    if (!IsHeld(scanCode)) held_.push_back(scanCode);
    if (rate_ <= 0) return;
    repeat_ = Repeat{window, vk, scanCode, alt, Now() + std::chrono::milliseconds(delayMs_)};
    JoinWait(*this);
  }

  void Release(unsigned scanCode) {
    std::erase(held_, scanCode);
    if (repeat_ && repeat_->scanCode == scanCode) Stop();
  }

  void SetRepeat(int rate, int delayMs) {
    rate_ = std::clamp(rate, 0, 1000);  // beyond a thousand a second no key repeats
    delayMs_ = std::max(delayMs, 0);
    if (rate_ == 0) Stop();
  }

  void Forget() {
    held_.clear();
    Stop();
  }

  void Reset() {
    Forget();
    rate_ = delayMs_ = 0;
  }

  WaitFor PrepareWait() override {
    WaitFor w;
    if (repeat_) w.deadline = repeat_->next;
    return w;
  }

  void ReadEvents(short) override {
    const Clock::time_point now = Now();
    if (!repeat_ || now < repeat_->next) return;
    if (!Find(repeat_->window)) return Stop();  // the window it went down in is gone
    const auto interval = std::chrono::nanoseconds(1000000000 / rate_);
    const auto due = 1 + (now - repeat_->next) / interval;
    repeat_->next += due * interval;
    SendKey(repeat_->window, repeat_->vk,
            KeyParam(static_cast<unsigned>(std::min<std::int64_t>(due, 0xFFFF)), repeat_->scanCode, repeat_->alt, true, true));
  }

 private:
  void Stop() {
    repeat_.reset();
    LeaveWait(*this);
  }

  struct Repeat {
    HWND window;
    WPARAM vk;
    unsigned scanCode;
    bool alt;  // as it went down
    Clock::time_point next;
  };
  std::vector<unsigned> held_;  // scan codes, in the order pressed
  int rate_ = 0;                // repeats a second; 0: the layer repeats nothing
  int delayMs_ = 0;
  std::optional<Repeat> repeat_;
};

Keyboard& TheKeyboard() {
  static Keyboard keyboard;
  return keyboard;
}

WPARAM KeyState(Modifiers modifiers) {
  return held | (modifiers.shift ? MK_SHIFT : 0) | (modifiers.control ? MK_CONTROL : 0);
}

LPARAM PointParam(POINT p) { return PackWords(p.x, p.y); }

}  // namespace

void DeliverPointerOver(HWND window, POINT screen) {
  if (Find(window) == nullptr || GetCapture() != nullptr) return;
  const LRESULT hit = SendMessageW(window, WM_NCHITTEST, 0, PointParam(screen));
  if (Find(window) == nullptr) return;
  SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
               PackWords(static_cast<int>(hit), WM_MOUSEMOVE));
}

void DeliverPointerMove(HWND window, POINT client, POINT screen, Modifiers modifiers) {
  DeliverPointerOver(window, screen);
  if (Find(window) == nullptr) return;  // its handler of the hit-test or the cursor destroyed it
  DeliverInput(window, WM_MOUSEMOVE, KeyState(modifiers), PointParam(client));
}

void DeliverButton(HWND window, MouseButton button, bool down, POINT client, Modifiers modifiers) {
  struct Messages {
    WPARAM flag;
    UINT down, up;
  };
  static constexpr Messages kButtons[] = {
      {MK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP},
      {MK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP},
      {MK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP},
  };
  const Messages& m = kButtons[static_cast<int>(button)];
  held = down ? (held | m.flag) : (held & ~m.flag);
  DeliverInput(window, down ? m.down : m.up, KeyState(modifiers), PointParam(client));
}

void DeliverWheel(HWND window, int notches, POINT screen, Modifiers modifiers) {
  if (notches == 0) return;
  // The delta is a signed word: a turn too large for it is the largest it holds, not one that wraps
  // to the other direction.
  const auto delta = static_cast<std::int16_t>(std::clamp<std::int64_t>(std::int64_t{notches} * WHEEL_DELTA, INT16_MIN, INT16_MAX));
  DeliverInput(window, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<WORD>(KeyState(modifiers)), static_cast<WORD>(delta)),
               PointParam(screen));
}

void DeliverButtonsReleased() { held = 0; }

bool DeliverKey(HWND window, std::uint32_t keysym, unsigned scanCode, bool down, bool alt) {
  Keyboard& keyboard = TheKeyboard();
  const bool wasDown = keyboard.IsHeld(scanCode);
  const WPARAM vk = VirtualKeyOfKeysym(keysym);
  if (down) {
    if (vk != 0) keyboard.Press(window, vk, scanCode, alt);
  } else {
    keyboard.Release(scanCode);
  }
  if (vk == 0) return false;
  // A key-up says the key was down, whether or not its press came to this program (it went down
  // before the focus came here), as Windows says it.
  SendKey(window, vk, KeyParam(1, scanCode, alt, wasDown || !down, down));
  return true;
}

void DeliverKeyRepeat(int rate, int delayMs) { TheKeyboard().SetRepeat(rate, delayMs); }

void DeliverKeysReleased() { TheKeyboard().Forget(); }

void ResetInput() {
  held = 0;
  TheKeyboard().Reset();
}

}  // namespace layer
