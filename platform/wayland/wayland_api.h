// SPDX-License-Identifier: MIT
// The libraries the Wayland display uses, opened with dlopen when first needed: a program that
// runs on X11 maps none of them. Include this header instead of <wayland-client.h>: it points the
// library's entry points, also those that the protocol headers' inline requests call, at the
// table filled when the library is opened.
#pragma once

#include <wayland-client-core.h>

#include "platform/layer/library.h"

// Every libwayland-client entry point we call, directly or through the generated requests.
#define PELLISK_WAYLAND_CLIENT_FUNCTIONS(X) \
  X(wl_display_connect)                     \
  X(wl_display_disconnect)                  \
  X(wl_display_get_fd)                      \
  X(wl_display_dispatch_pending)            \
  X(wl_display_flush)                       \
  X(wl_display_roundtrip)                   \
  X(wl_display_prepare_read)                \
  X(wl_display_read_events)                 \
  X(wl_display_cancel_read)                 \
  X(wl_display_get_error)                   \
  X(wl_display_get_protocol_error)          \
  X(wl_proxy_marshal_flags)                 \
  X(wl_proxy_add_listener)                  \
  X(wl_proxy_set_user_data)                 \
  X(wl_proxy_get_user_data)                 \
  X(wl_proxy_get_version)                   \
  X(wl_proxy_destroy)                       \
  X(wl_log_set_handler_client)

namespace wayland {

PELLISK_LIBRARY_TABLE(ClientApi, PELLISK_WAYLAND_CLIENT_FUNCTIONS);
extern ClientApi client;

// Opens libwayland-client once; throws platform::DisplayUnavailable naming what was missing.
void LoadClient();


}  // namespace wayland

#define wl_display_connect (wayland::client.wl_display_connect_)
#define wl_display_disconnect (wayland::client.wl_display_disconnect_)
#define wl_display_get_fd (wayland::client.wl_display_get_fd_)
#define wl_display_dispatch_pending (wayland::client.wl_display_dispatch_pending_)
#define wl_display_flush (wayland::client.wl_display_flush_)
#define wl_display_roundtrip (wayland::client.wl_display_roundtrip_)
#define wl_display_prepare_read (wayland::client.wl_display_prepare_read_)
#define wl_display_read_events (wayland::client.wl_display_read_events_)
#define wl_display_cancel_read (wayland::client.wl_display_cancel_read_)
#define wl_display_get_error (wayland::client.wl_display_get_error_)
#define wl_display_get_protocol_error (wayland::client.wl_display_get_protocol_error_)
#define wl_proxy_marshal_flags (wayland::client.wl_proxy_marshal_flags_)
#define wl_proxy_add_listener (wayland::client.wl_proxy_add_listener_)
#define wl_proxy_set_user_data (wayland::client.wl_proxy_set_user_data_)
#define wl_proxy_get_user_data (wayland::client.wl_proxy_get_user_data_)
#define wl_proxy_get_version (wayland::client.wl_proxy_get_version_)
#define wl_proxy_destroy (wayland::client.wl_proxy_destroy_)
#define wl_log_set_handler_client (wayland::client.wl_log_set_handler_client_)

#include <wayland-client-protocol.h>

#include "fractional-scale-v1-client-protocol.h"
#include "plasma-shell-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"
