// SPDX-License-Identifier: MIT
// Mouse and keyboard input as a display reports it (the pointer moved, a button or key went down),
// made here, once for every display, into the Win32 messages a window receives: the key message
// and its lParam bits, the buttons held, the hit-test and cursor step before a mouse move.
#pragma once

#include <cstdint>

#include "platform/window_services.h"

namespace layer {

// The modifier keys held during a mouse event, for its MK_SHIFT and MK_CONTROL.
struct Modifiers {
  bool shift = false;
  bool control = false;
};

enum class MouseButton { Left, Middle, Right };

// Points are either client (the window's pixels, its client area's top-left at 0,0) or screen (the
// coordinates GetCursorPos answers), as Win32 gives each message's. Every message goes where
// DeliverInput sends it: mouse messages to the capture holder while there is one, nothing to a
// disabled window.

// The pointer is over the window at screen without having moved (it came in, or the window came
// under it): as Windows does before each mouse move, WM_NCHITTEST, then WM_SETCURSOR with the hit,
// so that the window (or the framework's screen cursor) picks the shape. Nothing while a window
// holds the capture: the holder keeps the cursor it set.
void DeliverPointerOver(HWND window, POINT screen);
// The pointer moved: DeliverPointerOver, then WM_MOUSEMOVE with the buttons held.
void DeliverPointerMove(HWND window, POINT client, POINT screen, Modifiers modifiers);
// A button went down or up: its WM_xBUTTONDOWN/UP, with the buttons held after it, as Windows
// reports them. The layer keeps which buttons are held from these.
void DeliverButton(HWND window, MouseButton button, bool down, POINT client, Modifiers modifiers);
// The wheel turned by notches, positive away from the user: WM_MOUSEWHEEL, WHEEL_DELTA a notch.
void DeliverWheel(HWND window, int notches, POINT screen, Modifiers modifiers);
// The display saw that no button is held, though the layer may not have seen every release (the
// pointer left the program's windows while a button was down): mouse messages say none is held.
void DeliverButtonsReleased();

// A key went down or up, by its key symbol (X11's and xkbcommon's numbering) and scan code (the
// kernel's key code, the X keycode less 8): WM_KEYDOWN/UP, or WM_SYSKEYDOWN/UP when Alt is held (alt)
// or is the key. The layer keeps which keys are held: a press of a key held already is a repeat
// (a window system that repeats keys itself, as X servers do, reports each repeat as a press), whose
// message says the key was down before (lParam bit 30). Returns false for a key with no virtual
// key, of which nothing is sent.
bool DeliverKey(HWND window, std::uint32_t keysym, unsigned scanCode, bool down, bool alt);
// How the keyboard repeats a held key where that is the program's to do (Wayland's compositor
// says it): the last key pressed repeats rate times a second once it has been held delayMs, one
// message for the repeats that fell due together, until it is released. rate 0 (the default, for
// a window system that repeats keys itself): the layer repeats nothing.
void DeliverKeyRepeat(int rate, int delayMs);
// The keyboard's focus left a window of the program (for another program's, or another of its
// own): the keys held are forgotten, and no key-up is sent for them, as Windows sends it to the
// window that has the focus when the key goes up; a key pressed after is a new press.
void DeliverKeysReleased();

}  // namespace layer
