// SPDX-License-Identifier: MIT
// libxcb, opened with dlopen when the X11 display is chosen: a program that runs on Wayland maps
// no X library. Include this header instead of <xcb/xcb.h>: it points libxcb's entry points at the
// table LoadXcb fills. Built with PELLISK_STATIC_XCB, libxcb is linked in and called directly.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "platform/layer/library.h"

// Every libxcb entry point the X11 display calls.
#define PELLISK_XCB_CALLS(X) \
  X(xcb_alloc_color)                            \
  X(xcb_alloc_color_reply)                      \
  X(xcb_change_gc)                              \
  X(xcb_change_property)                        \
  X(xcb_change_window_attributes)               \
  X(xcb_close_font)                             \
  X(xcb_configure_window)                       \
  X(xcb_connect)                                \
  X(xcb_connection_has_error)                   \
  X(xcb_create_gc)                              \
  X(xcb_create_glyph_cursor_checked)            \
  X(xcb_create_pixmap)                          \
  X(xcb_create_window)                          \
  X(xcb_depth_next)                             \
  X(xcb_depth_visuals_iterator)                 \
  X(xcb_destroy_window)                         \
  X(xcb_discard_reply)                          \
  X(xcb_disconnect)                             \
  X(xcb_flush)                                  \
  X(xcb_format_next)                            \
  X(xcb_free_gc)                                \
  X(xcb_free_pixmap)                            \
  X(xcb_generate_id)                            \
  X(xcb_get_extension_data)                     \
  X(xcb_get_file_descriptor)                    \
  X(xcb_get_image)                              \
  X(xcb_get_image_data)                         \
  X(xcb_get_image_data_length)                  \
  X(xcb_get_image_reply)                        \
  X(xcb_get_keyboard_mapping)                   \
  X(xcb_get_keyboard_mapping_keysyms)           \
  X(xcb_get_keyboard_mapping_keysyms_length)    \
  X(xcb_get_keyboard_mapping_reply)             \
  X(xcb_get_property)                           \
  X(xcb_get_property_reply)                     \
  X(xcb_get_property_value)                     \
  X(xcb_get_property_value_length)              \
  X(xcb_get_setup)                              \
  X(xcb_grab_pointer)                           \
  X(xcb_grab_pointer_reply)                     \
  X(xcb_image_text_16)                          \
  X(xcb_intern_atom)                            \
  X(xcb_intern_atom_reply)                      \
  X(xcb_map_window)                             \
  X(xcb_open_font_checked)                      \
  X(xcb_poll_for_event)                         \
  X(xcb_poll_for_queued_event)                  \
  X(xcb_poly_fill_rectangle)                    \
  X(xcb_prefetch_extension_data)                \
  X(xcb_put_image)                              \
  X(xcb_query_font)                             \
  X(xcb_query_font_char_infos)                  \
  X(xcb_query_font_char_infos_length)           \
  X(xcb_query_font_reply)                       \
  X(xcb_query_pointer)                          \
  X(xcb_query_pointer_reply)                    \
  X(xcb_request_check)                          \
  X(xcb_screen_allowed_depths_iterator)         \
  X(xcb_screen_next)                            \
  X(xcb_send_event)                             \
  X(xcb_send_request)                           \
  X(xcb_set_input_focus_checked)                \
  X(xcb_setup_pixmap_formats_iterator)          \
  X(xcb_setup_roots_iterator)                   \
  X(xcb_translate_coordinates)                  \
  X(xcb_translate_coordinates_reply)            \
  X(xcb_ungrab_pointer)                         \
  X(xcb_unmap_window)                           \
  X(xcb_visualtype_next)                        \
  X(xcb_wait_for_reply)

namespace x11 {

// Opens libxcb once; throws platform::DisplayUnavailable naming what was missing.
void LoadXcb();

#if !PELLISK_STATIC_XCB
// Must stand above the defines below: the list is expanded here, where its names are still
// libxcb's own. With the defines already in force, each name could be replaced by its table
// expression before it reached the table macro. The members are the listed names with an
// underscore added, as the defines expect.
PELLISK_LIBRARY_TABLE(XcbApi, PELLISK_XCB_CALLS);
// One table for the whole program, defined in x11_api.cpp and handed to OpenDisplayLibrary by
// LoadXcb. X11Backend::Connect calls LoadXcb before its first xcb call; a call through the table
// ahead of that would not reach libxcb. A static build has neither this object nor its type.
extern XcbApi xcb;
#endif

}  // namespace x11

#if !PELLISK_STATIC_XCB
// Macros ignore namespaces, so these names are rewritten wherever this header is included; the
// x11:: prefix lets them work outside the namespace too. A new entry point needs both a line in
// the list and a define here: with the define alone a call names a missing member, and with the
// list alone it refers to libxcb's own symbol, which then has to be linked.
#define xcb_alloc_color (x11::xcb.xcb_alloc_color_)
#define xcb_alloc_color_reply (x11::xcb.xcb_alloc_color_reply_)
#define xcb_change_gc (x11::xcb.xcb_change_gc_)
// The length counts units of the format, not bytes: SetIcon passes 64 bytes of icon at format 32
// as 16.
#define xcb_change_property (x11::xcb.xcb_change_property_)
#define xcb_change_window_attributes (x11::xcb.xcb_change_window_attributes_)
#define xcb_close_font (x11::xcb.xcb_close_font_)
// Values are read in the order of the mask's bits, whatever the caller meant: x, y, width, height.
// A resize alone therefore puts the width in values[0], which is why PlacementChanged fills its
// array through a running count.
#define xcb_configure_window (x11::xcb.xcb_configure_window_)
// Does not return null on failure but a connection in an error state, so Connect tests it with
// xcb_connection_has_error and still has to disconnect it.
#define xcb_connect (x11::xcb.xcb_connect_)
#define xcb_connection_has_error (x11::xcb.xcb_connection_has_error_)
#define xcb_create_gc (x11::xcb.xcb_create_gc_)
#define xcb_create_glyph_cursor_checked (x11::xcb.xcb_create_glyph_cursor_checked_)
#define xcb_create_pixmap (x11::xcb.xcb_create_pixmap_)
#define xcb_create_window (x11::xcb.xcb_create_window_)
#define xcb_depth_next (x11::xcb.xcb_depth_next_)
#define xcb_depth_visuals_iterator (x11::xcb.xcb_depth_visuals_iterator_)
#define xcb_destroy_window (x11::xcb.xcb_destroy_window_)
#define xcb_discard_reply (x11::xcb.xcb_discard_reply_)
#define xcb_disconnect (x11::xcb.xcb_disconnect_)
// Returns zero or less on failure, which the backend takes as a lost connection.
#define xcb_flush (x11::xcb.xcb_flush_)
#define xcb_format_next (x11::xcb.xcb_format_next_)
#define xcb_free_gc (x11::xcb.xcb_free_gc_)
#define xcb_free_pixmap (x11::xcb.xcb_free_pixmap_)
// Gives all ones, (xcb_window_t)-1, when no id can be had; WindowCreated tests for that before it
// records the window.
#define xcb_generate_id (x11::xcb.xcb_generate_id_)
#define xcb_get_extension_data (x11::xcb.xcb_get_extension_data_)
#define xcb_get_file_descriptor (x11::xcb.xcb_get_file_descriptor_)
#define xcb_get_image (x11::xcb.xcb_get_image_)
#define xcb_get_image_data (x11::xcb.xcb_get_image_data_)
#define xcb_get_image_data_length (x11::xcb.xcb_get_image_data_length_)
#define xcb_get_image_reply (x11::xcb.xcb_get_image_reply_)
#define xcb_get_keyboard_mapping (x11::xcb.xcb_get_keyboard_mapping_)
#define xcb_get_keyboard_mapping_keysyms (x11::xcb.xcb_get_keyboard_mapping_keysyms_)
// Counts keysyms over the whole reply, not for one key. KeysymOf indexes that flat list: with a
// lowest keycode of 8 and 7 symbols a key, keycode 38 starts at (38 - 8) * 7 = 210.
#define xcb_get_keyboard_mapping_keysyms_length (x11::xcb.xcb_get_keyboard_mapping_keysyms_length_)
#define xcb_get_keyboard_mapping_reply (x11::xcb.xcb_get_keyboard_mapping_reply_)
#define xcb_get_property (x11::xcb.xcb_get_property_)
#define xcb_get_property_reply (x11::xcb.xcb_get_property_reply_)
#define xcb_get_property_value (x11::xcb.xcb_get_property_value_)
// In bytes: ReadWmState wants at least 4 before it reads one 32-bit word.
#define xcb_get_property_value_length (x11::xcb.xcb_get_property_value_length_)
// The setup belongs to the connection and must not be freed. visualType_ points into it, so
// Disconnect clears that pointer.
#define xcb_get_setup (x11::xcb.xcb_get_setup_)
#define xcb_grab_pointer (x11::xcb.xcb_grab_pointer_)
// A reply alone does not mean the pointer is held: the server can answer with a refusal, so
// CaptureChanged looks at the status as well.
#define xcb_grab_pointer_reply (x11::xcb.xcb_grab_pointer_reply_)
#define xcb_image_text_16 (x11::xcb.xcb_image_text_16_)
#define xcb_intern_atom (x11::xcb.xcb_intern_atom_)
#define xcb_intern_atom_reply (x11::xcb.xcb_intern_atom_reply_)
#define xcb_map_window (x11::xcb.xcb_map_window_)
#define xcb_open_font_checked (x11::xcb.xcb_open_font_checked_)
// Reads from the socket, without blocking. Null can mean no complete event yet or a closed
// connection, so ReadEvents follows it with a check of the connection.
#define xcb_poll_for_event (x11::xcb.xcb_poll_for_event_)
// Looks only at events libxcb has already read, without touching the socket. ReadEvents must ask
// this before it sleeps: events taken in while waiting for a reply no longer make the descriptor
// readable.
#define xcb_poll_for_queued_event (x11::xcb.xcb_poll_for_queued_event_)
#define xcb_poly_fill_rectangle (x11::xcb.xcb_poly_fill_rectangle_)
#define xcb_prefetch_extension_data (x11::xcb.xcb_prefetch_extension_data_)
#define xcb_put_image (x11::xcb.xcb_put_image_)
#define xcb_query_font (x11::xcb.xcb_query_font_)
#define xcb_query_font_char_infos (x11::xcb.xcb_query_font_char_infos_)
#define xcb_query_font_char_infos_length (x11::xcb.xcb_query_font_char_infos_length_)
#define xcb_query_font_reply (x11::xcb.xcb_query_font_reply_)
#define xcb_query_pointer (x11::xcb.xcb_query_pointer_)
#define xcb_query_pointer_reply (x11::xcb.xcb_query_pointer_reply_)
// Waits for the server's verdict on a checked request. CursorFor asks about the cursor and its
// font separately, since the font is closed only if it was opened.
#define xcb_request_check (x11::xcb.xcb_request_check_)
#define xcb_screen_allowed_depths_iterator (x11::xcb.xcb_screen_allowed_depths_iterator_)
#define xcb_screen_next (x11::xcb.xcb_screen_next_)
// Reads 32 bytes whatever the event's type, so Withdraw copies its notice into a zeroed 32-byte
// buffer first.
#define xcb_send_event (x11::xcb.xcb_send_event_)
#define xcb_send_request (x11::xcb.xcb_send_request_)
// Being checked, its error stays out of the event stream, where Translate would throw it;
// OnTakeFocus then discards it by sequence number.
#define xcb_set_input_focus_checked (x11::xcb.xcb_set_input_focus_checked_)
#define xcb_setup_pixmap_formats_iterator (x11::xcb.xcb_setup_pixmap_formats_iterator_)
// Starts at screen 0; ReadSetup steps from there to the screen xcb_connect reported and fails if
// none remain.
#define xcb_setup_roots_iterator (x11::xcb.xcb_setup_roots_iterator_)
#define xcb_translate_coordinates (x11::xcb.xcb_translate_coordinates_)
#define xcb_translate_coordinates_reply (x11::xcb.xcb_translate_coordinates_reply_)
#define xcb_ungrab_pointer (x11::xcb.xcb_ungrab_pointer_)
#define xcb_unmap_window (x11::xcb.xcb_unmap_window_)
#define xcb_visualtype_next (x11::xcb.xcb_visualtype_next_)
#define xcb_wait_for_reply (x11::xcb.xcb_wait_for_reply_)
#endif
