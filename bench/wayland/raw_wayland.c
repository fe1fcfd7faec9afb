// SPDX-License-Identifier: MIT
// The job Pellisk does on Wayland, by hand with libwayland-client: two 635x299 toplevels "Form1"
// and "Form2" with the app id, the second parented to the first, server-side decorations where
// offered, each drawn in button face into a wl_shm buffer at the largest output scale (shown at
// the same logical size through a viewport). Closing Form2 hides it; closing Form1 ends the
// program with 0. The benchmark's yardstick: no framework, no layer, nothing loaded lazily.
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "viewporter-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

// Binds the compositor's globals, sets up both windows, then dispatches events until the main
// window is closed or the connection fails. The registry callbacks fill the static pointers below,
// and each window's callbacks receive their struct window as user data. Setting a window up draws
// nothing: map ends with a commit that has no buffer, the compositor answers with a configure, and
// surface_configure acknowledges it and calls draw the first time. The order in main matters,
// because map needs the bound globals and draw reads the scale.
static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct xdg_wm_base* wm_base;
static struct zxdg_decoration_manager_v1* decorations;
static struct wp_viewporter* viewporter;
// Raised by output_scale and never lowered: outputs of scale 1 and 2, in either order, leave 2.
static int scale = 1;
// Cleared when the main window is closed, which lets main tell that ending from a lost connection.
static int running = 1;

// Being static, its unnamed members start at zero: viewport stays NULL where the compositor offers
// no viewporter, and drawn is 0 until draw has attached the one buffer.
struct window {
  const char* title;
  struct wl_surface* surface;
  struct xdg_surface* xdg_surface;
  struct xdg_toplevel* toplevel;
  struct wp_viewport* viewport;
  int drawn;
  int main_window;
};

static struct window windows[2] = {{.title = "Form1", .main_window = 1}, {.title = "Form2"}};

static void output_geometry(void* d, struct wl_output* o, int32_t x, int32_t y, int32_t w, int32_t h, int32_t s,
                            const char* make, const char* model, int32_t t) {
  (void)d, (void)o, (void)x, (void)y, (void)w, (void)h, (void)s, (void)make, (void)model, (void)t;
}
static void output_mode(void* d, struct wl_output* o, uint32_t f, int32_t w, int32_t h, int32_t r) {
  (void)d, (void)o, (void)f, (void)w, (void)h, (void)r;
}
static void output_done(void* d, struct wl_output* o) { (void)d, (void)o; }
static void output_scale(void* d, struct wl_output* o, int32_t factor) {
  (void)d, (void)o;
  if (factor > scale) scale = factor;
}
// The outputs are bound at version 2, whose events end with scale. The two NULL entries belong to
// later versions, so they are not called; binding higher would need real handlers there.
static const struct wl_output_listener output_listener = {output_geometry, output_mode, output_done, output_scale,
                                                          NULL, NULL};

static void ping(void* d, struct xdg_wm_base* base, uint32_t serial) {
  (void)d;
  // The serial must go back unchanged; a compositor may treat a client that leaves pings
  // unanswered as hung.
  xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {ping};

static void global(void* d, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)d;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    // Asking for more than the advertised version is a protocol error, hence the smaller of the
    // two: 6 offered binds 4, 3 offered binds 3.
    compositor = wl_registry_bind(registry, name, &wl_compositor_interface, version < 4 ? version : 4);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
  } else if (strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0) {
    decorations = wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1);
  } else if (strcmp(interface, wp_viewporter_interface.name) == 0) {
    viewporter = wl_registry_bind(registry, name, &wp_viewporter_interface, 1);
  } else if (strcmp(interface, wl_output_interface.name) == 0) {
    struct wl_output* output = wl_registry_bind(registry, name, &wl_output_interface, 2);
    wl_output_add_listener(output, &output_listener, NULL);
  }
}
static void global_remove(void* d, struct wl_registry* r, uint32_t name) { (void)d, (void)r, (void)name; }
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void buffer_release(void* d, struct wl_buffer* buffer) {
  (void)d;
  // Each buffer is attached once and not reused, so it can go as soon as the compositor has
  // finished reading it.
  wl_buffer_destroy(buffer);
}
static const struct wl_buffer_listener buffer_listener = {buffer_release};

static void draw(struct window* w) {
  // At scale 2 this gives 1270 by 598 pixels, a stride of 5080 bytes and a size of 3037840.
  const int width = 635 * scale, height = 299 * scale, stride = width * 4;
  const size_t size = (size_t)stride * (size_t)height;
  int fd = memfd_create("raw-wayland", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, (off_t)size) != 0) exit(1);
  uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) exit(1);
  for (size_t i = 0; i < size / 4; ++i) pixels[i] = 0xFFF0F0F0u;
  // Only this mapping goes; the pixels live on in the memory file, which the compositor reaches
  // through the descriptor.
  munmap(pixels, size);
  struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, (int32_t)size);
  struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when it
  // queued the request, so both can be dropped here.
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_buffer_add_listener(buffer, &buffer_listener, NULL);
  if (w->viewport) {
    wp_viewport_set_destination(w->viewport, 635, 299);
  } else {
    // The compositor divides the buffer size by this factor: 1270 by 598 at scale 2 shows as 635
    // by 299.
    wl_surface_set_buffer_scale(w->surface, scale);
  }
  wl_surface_attach(w->surface, buffer, 0, 0);
  // Damage is counted in surface coordinates, so it stays unscaled.
  wl_surface_damage(w->surface, 0, 0, 635, 299);
  wl_surface_commit(w->surface);
  w->drawn = 1;
}

static void surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
  struct window* w = data;
  // The acknowledgement has to precede the commit that answers the configure, so later configures
  // also commit, though their content is unchanged.
  xdg_surface_ack_configure(surface, serial);
  if (!w->drawn) {
    draw(w);
  } else {
    wl_surface_commit(w->surface);
  }
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

// The suggested size is ignored: the windows keep 635 by 299.
static void toplevel_configure(void* d, struct xdg_toplevel* t, int32_t w, int32_t h, struct wl_array* s) {
  (void)d, (void)t, (void)w, (void)h, (void)s;
}
static void toplevel_close(void* data, struct xdg_toplevel* t) {
  struct window* w = data;
  (void)t;
  if (w->main_window) {
    // The loop in main sees this once the current dispatch returns; the objects are left to the
    // disconnect.
    running = 0;
    return;
  }
  // Hidden: its roles and surface go.
  xdg_toplevel_destroy(w->toplevel);
  // The toplevel goes before its xdg_surface, and that before the wl_surface, as xdg-shell
  // demands.
  xdg_surface_destroy(w->xdg_surface);
  if (w->viewport) wp_viewport_destroy(w->viewport);
  wl_surface_destroy(w->surface);
  w->toplevel = NULL;
}
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close};

static void map(struct window* w, struct xdg_toplevel* parent) {
  w->surface = wl_compositor_create_surface(compositor);
  if (viewporter) w->viewport = wp_viewporter_get_viewport(viewporter, w->surface);
  w->xdg_surface = xdg_wm_base_get_xdg_surface(wm_base, w->surface);
  xdg_surface_add_listener(w->xdg_surface, &surface_listener, w);
  w->toplevel = xdg_surface_get_toplevel(w->xdg_surface);
  xdg_toplevel_add_listener(w->toplevel, &toplevel_listener, w);
  xdg_toplevel_set_title(w->toplevel, w->title);
  xdg_toplevel_set_app_id(w->toplevel, "org.pellisk.Pellisk");
  if (parent) xdg_toplevel_set_parent(w->toplevel, parent);
  if (decorations) {
    struct zxdg_toplevel_decoration_v1* d = zxdg_decoration_manager_v1_get_toplevel_decoration(decorations, w->toplevel);
    zxdg_toplevel_decoration_v1_set_mode(d, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }
  // xdg-shell wants this first commit without a buffer; attaching one before the first configure
  // is a protocol error.
  wl_surface_commit(w->surface);
}

int main(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "raw_wayland: cannot connect\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  // After this the globals have been announced and bound, but the binds went out during the wait,
  // so events from the new objects need another round trip.
  wl_display_roundtrip(display);
  // Decorations and viewporter are optional and are tested where they are used.
  if (!compositor || !shm || !wm_base) return 1;
  wl_display_roundtrip(display);  // the outputs' scales
  map(&windows[0], NULL);
  map(&windows[1], windows[0].toplevel);
  while (running && wl_display_dispatch(display) >= 0) {
  }
  wl_display_disconnect(display);
  // Still running here means that dispatch failed.
  return running ? 1 : 0;
}
