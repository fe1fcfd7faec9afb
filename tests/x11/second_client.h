// SPDX-License-Identifier: MIT
// A second X client for the tests, reading what another program on the desktop could read. Kept
// apart so that Xlib's macros stay out of the test sources.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace second_client {

// Tries to grab the pointer as another client would; returns Xlib's result name ("GrabSuccess",
// "AlreadyGrabbed", ...), releasing the grab again when it got it.
std::string TryGrabPointer();
// The pixel value at (x, y) of a window, or -1 when the window cannot be read.
long PixelAt(unsigned long window, int x, int y);
// A 32-bit property of a window, empty when absent.
std::vector<unsigned long> CardinalProperty(unsigned long window, const std::string& name);

// The bytes of an 8-bit property of a window, empty when absent.
std::string StringProperty(unsigned long window, const std::string& name);

// Adds (or replaces) a RandR monitor of the given size in pixels and millimetres.
bool SetMonitor(const std::string& name, int x, int y, int width, int height, int widthMm, int heightMm);

void DeleteMonitor(const std::string& name);

// A window id that another client made and destroyed again: naming it is an error.
unsigned long GoneWindow();

// A panel as a desktop has one: a dock window along the top of the screen that keeps `height`
// pixels for itself (_NET_WM_STRUT_PARTIAL), for as long as the object lives.
class Panel {
 public:
  explicit Panel(int height);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// What a desktop client sees of other clients' windows, on a connection of its own: the windows
// made on the root (with the size they were made with) and the properties written on the windows
// it is told to watch. Each notice is one line: "create 0x... WIDTHxHEIGHT" or "property 0x... NAME".
class Watcher {
 public:
  Watcher();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  void WatchProperties(unsigned long window);
  // The notices that have arrived since the last call.
  std::vector<std::string> Notices();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace second_client
