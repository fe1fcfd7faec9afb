// SPDX-License-Identifier: MIT
// A launcher, as a dock or an application menu is: asks the compositor for an activation token for
// the program it starts, passes it in XDG_ACTIVATION_TOKEN, and waits for the program. The exit
// code is the program's; 3 when no token could be had.
// Usage: launcher PROGRAM [ARG...]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

static struct xdg_activation_v1* activation;
static char* token;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data, (void)version;
  if (strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
  }
}
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) { (void)data, (void)registry, (void)name; }
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void done(void* data, struct xdg_activation_token_v1* object, const char* value) {
  (void)data, (void)object;
  token = strdup(value);
}
static const struct xdg_activation_token_v1_listener token_listener = {done};

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: launcher PROGRAM [ARG...]\n");
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "launcher: cannot connect\n");
    return 3;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!activation) {
    fprintf(stderr, "launcher: the compositor offers no xdg_activation_v1\n");
    return 3;
  }
  struct xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(request, &token_listener, NULL);
  xdg_activation_token_v1_commit(request);
  while (!token && wl_display_dispatch(display) >= 0) {
  }
  if (!token) {
    fprintf(stderr, "launcher: no token\n");
    return 3;
  }
  setenv("XDG_ACTIVATION_TOKEN", token, 1);
  // The connection stays open while the program runs, as a dock's does.
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[1], argv + 1);
    perror("launcher: exec");
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0) return 3;
  xdg_activation_token_v1_destroy(request);
  xdg_activation_v1_destroy(activation);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  free(token);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
