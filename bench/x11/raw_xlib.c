// SPDX-License-Identifier: MIT
/* The same job as Pellisk, written directly against Xlib, as the yardstick for its start-up,
 * memory, idle and close figures: two 635x299 windows, the second transient for the first and
 * kept off the taskbar; closing the second hides it, closing the first ends the program. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>

static Window make_window(Display *d, Atom *atoms, const char *title) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 635, 299, 0, 0, 0xF0F0F0);
  XSelectInput(d, w, StructureNotifyMask);
  XSetWMProtocols(d, w, &atoms[1], 1);
  XStoreName(d, w, title);
  XChangeProperty(d, w, atoms[2], atoms[3], 8, PropModeReplace, (const unsigned char *)title, 5);
  XSizeHints hints = {0};
  hints.flags = PSize;
  hints.width = 635;
  hints.height = 299;
  XSetWMNormalHints(d, w, &hints);
  return w;
}

int main(void) {
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "raw_xlib: cannot open display\n");
    return 1;
  }
  char *names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_STATE",
                   "_NET_WM_STATE_SKIP_TASKBAR"};
  Atom atoms[6];
  XInternAtoms(d, names, 6, False, atoms);
  Window main = make_window(d, atoms, "Form1");
  Window owned = make_window(d, atoms, "Form2");
  XSetTransientForHint(d, owned, main);
  XChangeProperty(d, owned, atoms[4], XA_ATOM, 32, PropModeReplace, (const unsigned char *)&atoms[5], 1);
  XMapWindow(d, main);
  XMapWindow(d, owned);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ClientMessage && (Atom)e.xclient.data.l[0] == atoms[1]) {
      if (e.xclient.window == main) break;
      XWithdrawWindow(d, owned, DefaultScreen(d));
    }
  }
  XDestroyWindow(d, owned);
  XDestroyWindow(d, main);
  XCloseDisplay(d);
  return 0;
}
