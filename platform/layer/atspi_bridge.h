// SPDX-License-Identifier: MIT
// The program on the accessibility bus: its tree (atspi_tree.h) answered over libdbus as AT-SPI2's
// interfaces (Accessible, Application, Component, Text, Action, Cache), registered with the
// registry (Socket.Embed), and the events a screen reader follows, made from what changed.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/layer/atspi_tree.h"

struct DBusConnection;
struct DBusMessage;

namespace layer::atspi {

class Bridge {
 public:
  // Connects to the accessibility bus at address and asks the registry to embed the program;
  // throws platform::Error naming what failed. Nothing here waits for the bus.
  explicit Bridge(const std::string& address);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  bool Connected() const;
  bool Embedded() const { return embedded_; }

  // What the bridge waits for: readable, unless its replies are backed up; writable while it has
  // bytes to send.
  pollfd Wanted() const;
  // Requests already read that this turn left unanswered: the wait must not sleep.
  bool HasWork() const;
  // Reads and writes what the socket allows, then answers a bounded number of requests, so that
  // a client that floods the bus cannot hold up the program's windows.
  void Ready(short revents);
  // Sends the events for what changed since the last call (windows shown, hidden, activated,
  // minimised, renamed, the box come or gone, the focus moved). Held back while the bus does not
  // take what was sent, and sent together once it does.
  void Sync();

 private:
  struct Seen {
    Node node;
    States states = 0;
    std::string name;
  };

  void Handle(DBusMessage* message);
  void Answer(DBusMessage* request);
  void Embed();
  bool Backlogged() const;
  std::string PathOf(const Node& node) const;

  DBusConnection* connection_ = nullptr;
  std::uint32_t helloSerial_ = 0;
  std::uint32_t embedSerial_ = 0;
  bool embedded_ = false;
  std::string uniqueName_;
  std::string desktopName_;
  std::string desktopPath_;
  std::int32_t id_ = 0;
  std::vector<Seen> seen_;
  std::vector<Node> children_;  // the application's, as the last events told them

  friend class Requests;
  friend class Events;
};

}  // namespace layer::atspi
