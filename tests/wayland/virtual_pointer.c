// SPDX-License-Identifier: MIT
// Another Wayland client: moves a virtual pointer to a point of the output and, in turn, clicks
// there, turns the wheel a notch down there, or presses there, moves to X2 Y2 in small steps and
// releases, as a remote desktop or a hand would.
// Usage: virtual_pointer X Y WIDTH HEIGHT [click] [wheel] [drag X2 Y2]  (the output's logical size,
// which absolute motion is relative to).
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static struct wl_seat* seat;
static struct zwlr_virtual_pointer_manager_v1* manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data, (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) { (void)data, (void)registry, (void)name; }
static const struct wl_registry_listener listener = {global, global_remove};

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: virtual_pointer X Y WIDTH HEIGHT [click] [wheel] [drag X2 Y2]\n");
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
  if (!manager) {
    fprintf(stderr, "virtual_pointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  const uint32_t x = (uint32_t)atoi(argv[1]), y = (uint32_t)atoi(argv[2]);
  const uint32_t width = (uint32_t)atoi(argv[3]), height = (uint32_t)atoi(argv[4]);
  zwlr_virtual_pointer_v1_motion_absolute(pointer, 0, x, y, width, height);
  zwlr_virtual_pointer_v1_frame(pointer);
  wl_display_roundtrip(display);
  for (int i = 5; i < argc; ++i) {
    usleep(100000);
    if (strcmp(argv[i], "click") == 0) {
      zwlr_virtual_pointer_v1_button(pointer, 1, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(pointer);
      wl_display_roundtrip(display);
      usleep(50000);
      zwlr_virtual_pointer_v1_button(pointer, 2, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (strcmp(argv[i], "wheel") == 0) {
      // One notch down, as a mouse wheel sends it: 10 units, one step.
      zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
      zwlr_virtual_pointer_v1_axis_discrete(pointer, 3, WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_int(10), 1);
    } else if (strcmp(argv[i], "drag") == 0 && i + 2 < argc) {
      const int x2 = atoi(argv[i + 1]), y2 = atoi(argv[i + 2]);
      i += 2;
      zwlr_virtual_pointer_v1_button(pointer, 1, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(pointer);
      wl_display_roundtrip(display);
      enum { kSteps = 20 };
      for (int step = 1; step <= kSteps; ++step) {
        usleep(20000);
        const uint32_t at_x = (uint32_t)((int)x + ((x2 - (int)x) * step) / kSteps);
        const uint32_t at_y = (uint32_t)((int)y + ((y2 - (int)y) * step) / kSteps);
        zwlr_virtual_pointer_v1_motion_absolute(pointer, (uint32_t)(10 + step), at_x, at_y, width, height);
        zwlr_virtual_pointer_v1_frame(pointer);
        wl_display_roundtrip(display);
      }
      usleep(100000);
      zwlr_virtual_pointer_v1_button(pointer, 100, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
      fprintf(stderr, "virtual_pointer: no action %s\n", argv[i]);
      return 2;
    }
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
  }
  wl_display_roundtrip(display);
  usleep(200000);  // the pointer stays where it is while this client lives
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(manager);
  if (seat) wl_seat_destroy(seat);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
