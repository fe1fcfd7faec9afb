// SPDX-License-Identifier: MIT
// Another X client that asks windows to close the way a window manager does (a WM_DELETE_WINDOW
// ClientMessage, ICCCM 4.2.8.1), also where there is no window manager to ask.
//   pellisk_x_client close ID...              one request to each window, all in one flush
//   pellisk_x_client close-on-create TITLE... watches for new top-level windows with these titles
//                                             and, as soon as the last of them exists, asks them
//                                             all to close, in this order and at once, mapped or
//                                             not; prints "closed TITLE mapped=yes|no" for each
//   pellisk_x_client send-destroy ID          a DestroyNotify about the window, sent with SendEvent
//                                             to the client that made it, as any client can
//   pellisk_x_client send-configure ID X Y W H  a ConfigureNotify, sent likewise
//   pellisk_x_client startup-message SECONDS  watches the root for a startup-notification message,
//                                             as a launcher does, and prints the first whole one
//                                             as "message mapped=yes|no TEXT" (whether the window
//                                             that sent it was mapped when it arrived)
// Exits 0 when every request was sent, 1 otherwise (a usage error, no display, a timeout).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Windows of other clients may vanish at any moment; what fails for one of them is skipped.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

Window WindowArgument(const std::string& id) { return static_cast<Window>(std::strtoul(id.c_str(), nullptr, 0)); }

void SendDelete(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
}

std::string NameOf(Display* display, Window window) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  for (const auto& [property, type] : {std::pair{XInternAtom(display, "_NET_WM_NAME", False), utf8},
                                       std::pair{static_cast<Atom>(XA_WM_NAME), static_cast<Atom>(XA_STRING)}}) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 256, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
      std::string name(reinterpret_cast<char*>(data), count);
      XFree(data);
      if (actual == type) return name;
    }
  }
  return {};
}

int Close(Display* display, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) SendDelete(display, WindowArgument(id));
  XSync(display, False);
  return 0;
}

// A notice of something that never happened, to the program that owns the window.
int SendStructureNotice(Display* display, const std::string& command, const std::vector<std::string>& args) {
  const Window window = WindowArgument(args[0]);
  XEvent event{};
  if (command == "send-destroy") {
    event.xdestroywindow.type = DestroyNotify;
    event.xdestroywindow.event = window;
    event.xdestroywindow.window = window;
  } else {
    if (args.size() != 5) return 1;
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.event = window;
    event.xconfigure.window = window;
    event.xconfigure.x = std::atoi(args[1].c_str());
    event.xconfigure.y = std::atoi(args[2].c_str());
    event.xconfigure.width = std::atoi(args[3].c_str());
    event.xconfigure.height = std::atoi(args[4].c_str());
  }
  // To the client that made the window alone (no event mask): a window manager told that its
  // client's window is gone would destroy its frame, and the window in it with it.
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

int CloseOnCreate(Display* display, const std::vector<std::string>& titles) {
  std::map<std::string, Window> found;
  const Window root = DefaultRootWindow(display);
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("watching\n");
  std::fflush(stdout);

  auto look = [&](Window window) {
    const std::string name = NameOf(display, window);
    if (std::find(titles.begin(), titles.end(), name) != titles.end()) found.emplace(name, window);
  };

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (found.size() < titles.size()) {
    while (XPending(display) > 0 && found.size() < titles.size()) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
        // Watch its name before reading it, so that a name set in between is not missed.
        XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
        look(event.xcreatewindow.window);
      } else if (event.type == PropertyNotify && (event.xproperty.atom == XA_WM_NAME || event.xproperty.atom == netWmName)) {
        look(event.xproperty.window);
      }
    }
    if (found.size() == titles.size()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "pellisk_x_client: not every window of %zu appeared\n", titles.size());
      return 1;
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
  }

  std::vector<bool> mapped;
  for (const std::string& title : titles) {
    XWindowAttributes attributes{};
    mapped.push_back(XGetWindowAttributes(display, found[title], &attributes) != 0 && attributes.map_state != IsUnmapped);
  }
  for (const std::string& title : titles) SendDelete(display, found[title]);
  XSync(display, False);
  for (std::size_t i = 0; i < titles.size(); ++i) std::printf("closed %s mapped=%s\n", titles[i].c_str(), mapped[i] ? "yes" : "no");
  return 0;
}

int StartupMessage(Display* display, const std::vector<std::string>& args) {
  const Window root = DefaultRootWindow(display);
  const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  XSelectInput(display, root, PropertyChangeMask);
  XSync(display, False);
  std::printf("watching\n");
  std::fflush(stdout);
  std::map<Window, std::string> partial;  // by sending window, as the protocol keeps them apart
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(args[0].c_str()));
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const XClientMessageEvent& message = event.xclient;
      if (event.type != ClientMessage || message.format != 8) continue;
      if (message.message_type == begin) partial[message.window].clear();
      else if (message.message_type != more || !partial.count(message.window)) continue;
      std::string& text = partial[message.window];
      for (int i = 0; i < 20; ++i) {
        if (message.data.b[i] == '\0') {
          XWindowAttributes attributes{};
          // Mapped, if maybe not yet viewable: a window manager frames a window in its own time.
          const bool mapped = XGetWindowAttributes(display, message.window, &attributes) != 0 &&
                              attributes.map_state != IsUnmapped;
          std::printf("message mapped=%s %s\n", mapped ? "yes" : "no", text.c_str());
          return 0;
        }
        text += message.data.b[i];
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "pellisk_x_client: no startup message\n");
      return 1;
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s close ID... | close-on-create TITLE... | send-destroy ID | send-configure ID X Y W H | startup-message SECONDS\n",
                 argv[0]);
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "%s: cannot open display\n", argv[0]);
    return 1;
  }
  XSetErrorHandler(IgnoreError);
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  int result = 1;
  if (command == "close") {
    result = Close(display, args);
  } else if (command == "close-on-create") {
    result = CloseOnCreate(display, args);
  } else if (command == "send-destroy" || command == "send-configure") {
    result = SendStructureNotice(display, command, args);
  } else if (command == "startup-message") {
    result = StartupMessage(display, args);
  } else {
    std::fprintf(stderr, "%s: unknown command %s\n", argv[0], command.c_str());
  }
  XCloseDisplay(display);
  return result;
}
