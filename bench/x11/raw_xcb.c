// SPDX-License-Identifier: MIT
/* The same job as Pellisk and raw_xlib.c, written directly against xcb: two 635x299 windows, the
 * second transient for the first and kept off the taskbar; closing the second hides it, closing
 * the first ends the program. Its atoms are asked for together, in one round trip. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

// Interns its atoms, builds both windows with make_window, maps them, then blocks on events until
// the main window is asked to close. These enumerators index both names and atoms in main, so
// their order must match the strings there and ATOM_COUNT must stay last. xcb only queues
// requests, so main flushes before it goes back to waiting.
enum { WM_PROTOCOLS, WM_DELETE_WINDOW, NET_WM_NAME, UTF8_STRING, NET_WM_STATE, NET_WM_STATE_SKIP_TASKBAR, ATOM_COUNT };

static xcb_window_t make_window(xcb_connection_t *c, const xcb_screen_t *screen, const xcb_atom_t *atoms,
                                const char *title) {
  const xcb_window_t w = xcb_generate_id(c);
  // Values follow the ascending bit order of the mask below: back pixel first, then event mask.
  const uint32_t values[] = {0xF0F0F0, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 635, 299, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atoms[WM_PROTOCOLS], XCB_ATOM_ATOM, 32, 1, &atoms[WM_DELETE_WINDOW]);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, (uint32_t)strlen(title), title);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atoms[NET_WM_NAME], atoms[UTF8_STRING], 8, (uint32_t)strlen(title),
                      title);
  /* WM_SIZE_HINTS with the program-specified size. */
  uint32_t hints[18] = {1 << 3, 0, 0, 635, 299};
  // Format 32 counts 32-bit items, not bytes, hence 18. Word 0 holds the flags (1 << 3 = 8,
  // PSize), and words 3 and 4 the width and height.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  return w;
}

int main(void) {
  int screen_number = 0;
  xcb_connection_t *c = xcb_connect(NULL, &screen_number);
  // xcb_connect returns a non-null connection even on failure, so only this call reveals one.
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "raw_xcb: cannot open display\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  const xcb_screen_t *screen = screens.data;

  static const char *const names[ATOM_COUNT] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING",
                                                "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"};
  xcb_intern_atom_cookie_t cookies[ATOM_COUNT];
  // No reply is read in this loop: waiting here would cost a round trip for each atom. The 0 has
  // the server create an atom that does not exist yet.
  for (int i = 0; i < ATOM_COUNT; ++i) cookies[i] = xcb_intern_atom(c, 0, (uint16_t)strlen(names[i]), names[i]);
  xcb_atom_t atoms[ATOM_COUNT];
  for (int i = 0; i < ATOM_COUNT; ++i) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookies[i], NULL);
    if (!reply) {
      fprintf(stderr, "raw_xcb: cannot intern %s\n", names[i]);
      return 1;
    }
    atoms[i] = reply->atom;
    free(reply);
  }

  const xcb_window_t main_window = make_window(c, screen, atoms, "Form1");
  const xcb_window_t owned = make_window(c, screen, atoms, "Form2");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, owned, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &main_window);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, owned, atoms[NET_WM_STATE], XCB_ATOM_ATOM, 32, 1,
                      &atoms[NET_WM_STATE_SKIP_TASKBAR]);
  xcb_map_window(c, main_window);
  xcb_map_window(c, owned);
  // xcb_wait_for_event does not flush, so without this the map requests could sit in the buffer
  // while the loop waits.
  xcb_flush(c);

  xcb_generic_event_t *event;
  // NULL means the connection failed, which also ends the loop.
  while ((event = xcb_wait_for_event(c)) != NULL) {
    // A flag rather than an immediate break, so that the event is freed first.
    int done = 0;
    // The top bit marks events sent by another client: 33 arrives as 161, and the mask restores
    // 33.
    if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
      const xcb_client_message_event_t *message = (const xcb_client_message_event_t *)event;
      if (message->type == atoms[WM_PROTOCOLS] && message->data.data32[0] == atoms[WM_DELETE_WINDOW]) {
        if (message->window == main_window) {
          done = 1;
        } else {
          /* Withdrawn (ICCCM 4.1.4): unmapped, and the root told with a synthetic UnmapNotify. */
          xcb_unmap_window(c, owned);
          xcb_unmap_notify_event_t notice;
          memset(&notice, 0, sizeof notice);
          notice.response_type = XCB_UNMAP_NOTIFY;
          notice.event = screen->root;
          notice.window = owned;
          // xcb_send_event reads a full 32 bytes, but the notice is only 16, so it is copied into
          // a zeroed buffer.
          char bytes[32] = {0};
          memcpy(bytes, &notice, sizeof notice);
          xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                         bytes);
          xcb_flush(c);
        }
      }
    }
    free(event);
    if (done) break;
  }
  xcb_destroy_window(c, owned);
  xcb_destroy_window(c, main_window);
  xcb_disconnect(c);
  return 0;
}
