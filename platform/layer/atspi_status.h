// SPDX-License-Identifier: MIT
// Whether an assistive technology is there, as the desktop's accessibility service on the session
// bus says (org.a11y.Status: IsEnabled, ScreenReaderEnabled), watched for as long as the program
// runs so that a screen reader started later finds it; and, once one is, where the accessibility
// bus is (org.a11y.Bus.GetAddress). Nothing on the bus is started just to ask.
#pragma once

#include <poll.h>

#include <cstdint>
#include <optional>
#include <string>

namespace layer::dbus_wire {
struct Message;
}

namespace layer::atspi {

class StatusWatch {
 public:
  StatusWatch() = default;
  ~StatusWatch();
  StatusWatch(const StatusWatch&) = delete;
  StatusWatch& operator=(const StatusWatch&) = delete;

  // Connects to the session bus the environment names (DBUS_SESSION_BUS_ADDRESS, else
  // $XDG_RUNTIME_DIR/bus) and asks; false, and nothing more happens, when there is none to reach.
  bool Start();
  bool Open() const { return fd_ >= 0; }

  // What the watch waits for: its socket, readable, and writable while it has bytes to send; fd -1
  // once closed.
  pollfd Wanted() const;
  // Reads and writes what the socket allows and handles what came. The bus going away closes the
  // watch quietly; a bus that breaks the protocol throws platform::Error saying how (the watch is
  // closed then too).
  void Ready(short revents);

  // As last answered: IsEnabled or ScreenReaderEnabled. False until the first answer.
  bool Enabled() const { return enabled_; }
  // How many times the status has been answered so far.
  unsigned Answers() const { return answers_; }
  // Asks where the accessibility bus is; the answer comes as Address(). Once at a time.
  void AskAddress();
  // The answer to AskAddress, taken once: the address, or empty when the service gave none.
  std::optional<std::string> TakeAddress();

  // Closes the socket and forgets every answer: a closed watch knows of no assistive technology.
  void Close();

 private:
  void Send(std::string bytes);  // queued; Flush sends
  void Flush();
  void Handle(const dbus_wire::Message& message);
  void Authenticated();
  void AskStatus();
  void ReadMessages();
  std::uint32_t Call(const char* member, const char* interface, std::string_view a, std::string_view b, bool reply);

  int fd_ = -1;
  bool authenticated_ = false;
  std::string out_;
  std::string in_;
  std::size_t skipping_ = 0;  // bytes still to pass over of a message too long to read
  std::uint32_t serial_ = 0;
  std::uint32_t askingEnabled_ = 0;
  std::uint32_t askingScreenReader_ = 0;
  std::uint32_t askingAddress_ = 0;
  std::optional<bool> isEnabled_;
  std::optional<bool> screenReader_;
  bool askAgain_ = false;
  bool enabled_ = false;
  unsigned answers_ = 0;
  std::optional<std::string> address_;
};

}  // namespace layer::atspi
