// SPDX-License-Identifier: MIT
// Another Wayland client: moves a virtual pointer to a point of the output and, in turn, clicks
// there, turns the wheel a notch down there, or presses there, moves to X2 Y2 in small steps and
// releases, or presses and releases a key (or holds it: keydown, sleep, keyup), as a remote desktop
// or a hand would. It uses the virtual pointer that wlroots compositors offer (sway), else KWin's
// fake input, which also has the keyboard.
// Usage: virtual_pointer X Y WIDTH HEIGHT [click] [wheel] [drag X2 Y2] [key CODE] [keydown CODE]
//        [sleep MS] [keyup CODE]  (the output's logical size, which absolute motion is relative to;
// CODE a Linux input key code). X "-" leaves the pointer where it is, for keys alone: a keyboard
// resize follows the pointer once it moves.
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static struct wl_seat* seat;
static struct zwlr_virtual_pointer_manager_v1* manager;
static struct org_kde_kwin_fake_input* fake;

// The two devices behind one set of moves.
static struct zwlr_virtual_pointer_v1* pointer;
static uint32_t output_width, output_height;
static uint32_t now;  // a made-up clock for the wlroots events, in milliseconds

static void move_to(int x, int y) {
  if (pointer) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer, now++, (uint32_t)x, (uint32_t)y, output_width, output_height);
    zwlr_virtual_pointer_v1_frame(pointer);
  } else {
    org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_int(x), wl_fixed_from_int(y));
  }
}

static void button(uint32_t state) {
  if (pointer) {
    zwlr_virtual_pointer_v1_button(pointer, now++, BTN_LEFT, state);
    zwlr_virtual_pointer_v1_frame(pointer);
  } else {
    org_kde_kwin_fake_input_button(fake, BTN_LEFT, state);
  }
}

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  } else if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
  }
}
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) { (void)data, (void)registry, (void)name; }
static const struct wl_registry_listener listener = {global, global_remove};

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: virtual_pointer X Y WIDTH HEIGHT [click] [wheel] [drag X2 Y2] [key CODE] [keydown CODE] "
                    "[sleep MS] [keyup CODE]\n");
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "virtual_pointer: cannot connect\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, NULL);
  wl_display_roundtrip(display);
  if (manager) {
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  } else if (fake) {
    org_kde_kwin_fake_input_authenticate(fake, "virtual_pointer", "desktop tests");
  } else {
    fprintf(stderr, "virtual_pointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  output_width = (uint32_t)atoi(argv[3]);
  output_height = (uint32_t)atoi(argv[4]);
  if (strcmp(argv[1], "-") != 0) move_to(x, y);
  wl_display_roundtrip(display);
  for (int i = 5; i < argc; ++i) {
    usleep(100000);
    if (strcmp(argv[i], "click") == 0) {
      button(WL_POINTER_BUTTON_STATE_PRESSED);
      wl_display_roundtrip(display);
      usleep(50000);
      button(WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (strcmp(argv[i], "wheel") == 0 && pointer) {
      // One notch down, as a mouse wheel sends it: 10 units, one step.
      zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
      zwlr_virtual_pointer_v1_axis_discrete(pointer, now++, WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_int(10), 1);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if (strcmp(argv[i], "drag") == 0 && i + 2 < argc) {
      const int x2 = atoi(argv[i + 1]), y2 = atoi(argv[i + 2]);
      i += 2;
      button(WL_POINTER_BUTTON_STATE_PRESSED);
      wl_display_roundtrip(display);
      enum { kSteps = 20 };
      for (int step = 1; step <= kSteps; ++step) {
        usleep(20000);
        move_to(x + ((x2 - x) * step) / kSteps, y + ((y2 - y) * step) / kSteps);
        wl_display_roundtrip(display);
      }
      usleep(100000);
      button(WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (strcmp(argv[i], "key") == 0 && i + 1 < argc && fake) {
      const uint32_t code = (uint32_t)atoi(argv[++i]);
      org_kde_kwin_fake_input_keyboard_key(fake, code, WL_KEYBOARD_KEY_STATE_PRESSED);
      wl_display_roundtrip(display);
      usleep(30000);
      org_kde_kwin_fake_input_keyboard_key(fake, code, WL_KEYBOARD_KEY_STATE_RELEASED);
    } else if ((strcmp(argv[i], "keydown") == 0 || strcmp(argv[i], "keyup") == 0) && i + 1 < argc && fake) {
      const uint32_t state = argv[i][3] == 'd' ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED;
      org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)atoi(argv[i + 1]), state);
      ++i;
    } else if (strcmp(argv[i], "sleep") == 0 && i + 1 < argc) {
      usleep((useconds_t)atoi(argv[++i]) * 1000);
    } else {
      fprintf(stderr, "virtual_pointer: no action %s with this compositor's devices\n", argv[i]);
      return 2;
    }
    wl_display_roundtrip(display);
  }
  wl_display_roundtrip(display);
  usleep(200000);  // the pointer stays where it is while this client lives
  if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
  if (manager) zwlr_virtual_pointer_manager_v1_destroy(manager);
  if (fake) org_kde_kwin_fake_input_destroy(fake);
  if (seat) wl_seat_destroy(seat);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
