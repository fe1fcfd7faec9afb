// SPDX-License-Identifier: MIT
// The program on the accessibility bus: its tree (atspi_tree.h) answered over libdbus as AT-SPI2's
// interfaces (Accessible, Application, Component, Text, Action, Cache), registered with the
// registry (Socket.Embed), and the events a screen reader follows, made from what changed.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "platform/layer/atspi_tree.h"
#include "platform/layer/wait.h"

struct DBusConnection;
struct DBusMessage;
struct DBusWatch;

namespace layer::atspi {

// The first failure of accessibility, as one line on stderr; later ones are not written.
void Report(std::string_view what);

// A source of the program's one wait from its making to its end.
class Bridge final : public EventSource {
 public:
  // Connects to the accessibility bus at address and asks the registry to embed the program;
  // throws platform::Error naming what failed. Nothing here waits for the bus.
  explicit Bridge(const std::string& address);
  ~Bridge() override;

  // The bus went away, or the bridge failed (and said so, once): it does nothing more.
  bool Lost() const;
  bool Embedded() const { return embedded_; }

  // Sends the events for what changed since the last wait (windows shown, hidden, activated,
  // minimised, renamed, the box come or gone, the focus moved), then waits to read, unless its
  // replies are backed up, and to write while it has bytes to send; not at all while it has read
  // requests that the last turn left unanswered. Events are held back while the bus does not take
  // what was sent, and sent together once it does.
  WaitFor PrepareWait() override;
  // Reads and writes what the socket allows, then answers a bounded number of requests, so that a
  // client that floods the bus cannot hold up the program's windows.
  void ReadEvents(short revents) override;

 private:
  bool Connected() const;
  bool HasWork() const;
  void Sync();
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
  std::vector<DBusWatch*> watches_;  // what libdbus wants to wait for
  std::uint32_t helloSerial_ = 0;
  std::uint32_t embedSerial_ = 0;
  bool embedded_ = false;
  bool failed_ = false;
  std::string uniqueName_;
  std::string desktopName_;
  std::string desktopPath_;
  std::int32_t id_ = -1;  // as the registry numbers the application when it embeds it
  std::vector<Seen> seen_;
  std::vector<Node> children_;  // the application's, as the last events told them

  friend class Requests;
  friend class Events;
};

}  // namespace layer::atspi
