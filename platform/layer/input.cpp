// SPDX-License-Identifier: MIT
#include "platform/layer/input.h"

#include <algorithm>
#include <cstdint>

#include "platform/layer/keysyms.h"
#include "platform/layer/layer.h"

namespace layer {
namespace {

WPARAM held = 0;  // MK_ flags of the buttons down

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

bool DeliverKey(HWND window, std::uint32_t keysym, unsigned scanCode, KeyAction action, bool alt, unsigned repeats) {
  const WPARAM vk = VirtualKeyOfKeysym(keysym);
  if (vk == 0) return false;
  const bool down = action != KeyAction::Release;
  // lParam: the repeat count in bits 0-15, the scan code in 16-23, Alt held in 29, the key's state
  // before the message in 30 and after it (up) in 31.
  const LPARAM count = action == KeyAction::Repeat ? std::clamp(repeats, 1u, 0xFFFFu) : 1;
  LPARAM lParam = count | (static_cast<LPARAM>(scanCode & 0xFF) << 16);
  if (alt) lParam |= LPARAM{1} << 29;
  if (action != KeyAction::Press) lParam |= LPARAM{1} << 30;
  if (!down) lParam |= LPARAM{1} << 31;
  // Alt makes a key the system's, and Alt alone is one.
  const bool system = alt || vk == VK_MENU;
  const UINT msg = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  DeliverInput(window, msg, vk, lParam);
  return true;
}

}  // namespace layer
