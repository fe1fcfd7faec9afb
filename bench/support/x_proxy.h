// SPDX-License-Identifier: MIT
// An X display that passes one client's connection through to a real server and reads what goes
// by: the requests and bytes the client sends, where it maps windows, and how often it waited for
// the server. A wait shows as data from the client that follows a reply (or the connection's
// setup reply, or an error) from the server: X clients send only when they flush, and they flush
// when they wait for an answer or when they are done for now.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct ProtocolFigures {
  long roundTripsBeforeMap = -1;  // the client's waits before it sent its first MapWindow
  long requestsToMapped = 0;      // requests up to its second MapWindow, and their bytes
  long bytesToMapped = 0;
  long requestsAtClose = 0;       // requests after MarkClose, and their bytes
  long bytesAtClose = 0;
  long requestsTotal = 0;
  long bytesTotal = 0;
};

class XProxy {
 public:
  // Listens on a display of its own in front of realDisplay (":N").
  explicit XProxy(const std::string& realDisplay) : realPath_(SocketPath(realDisplay)) {
    for (int number = 600; number < 700 && listener_ < 0; ++number) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      if (access(path.c_str(), F_OK) == 0) continue;
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0) {
        listener_ = fd;
        path_ = path;
        char name[16];
        std::snprintf(name, sizeof name, ":%d", number);
        display_ = name;
      } else {
        close(fd);
      }
    }
    if (listener_ < 0) throw std::runtime_error("no free display number for the protocol proxy");
  }
  ~XProxy() {
    Join();
    close(listener_);
    unlink(path_.c_str());
  }
  XProxy(const XProxy&) = delete;
  XProxy& operator=(const XProxy&) = delete;

  const std::string& display() const { return display_; }

  // Takes the next client's connection, in a thread of its own, until either side closes it.
  void Serve() {
    Join();
    figures_ = ProtocolFigures{};
    closing_ = false;
    clientBytes_.clear();
    serverBytes_.clear();
    msbFirst_ = setupSent_ = setupAnswered_ = answered_ = false;
    waits_ = 0;
    maps_ = 0;
    thread_ = std::thread([this] { Relay(); });
  }
  // From now on requests count as the client's closing.
  void MarkClose() { closing_ = true; }
  // Waits for the connection to end and gives what was seen.
  ProtocolFigures Finish() {
    Join();
    return figures_;
  }

 private:
  static std::string SocketPath(const std::string& display) {
    return "/tmp/.X11-unix/X" + std::to_string(std::atoi(display.c_str() + 1));
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  void Relay() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", realPath_.c_str());
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(client);
      close(server);
      return;
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) break;
      bool open = true;
      if (fds[0].revents) open = Forward(client, server, buffer, true);
      if (open && fds[1].revents) open = Forward(server, client, buffer, false);
      if (!open) break;
    }
    close(client);
    close(server);
  }

  bool Forward(int from, int to, std::vector<std::uint8_t>& buffer, bool fromClient) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n <= 0) return false;
    // Read before it is passed on: what the other side does with it must not race our reading.
    if (fromClient) {
      // A client that sends after an answer came had been waiting for it.
      if (answered_ && figures_.roundTripsBeforeMap < 0) ++waits_;
      answered_ = false;
      clientBytes_.insert(clientBytes_.end(), buffer.begin(), buffer.begin() + n);
      ParseClient();
    } else {
      serverBytes_.insert(serverBytes_.end(), buffer.begin(), buffer.begin() + n);
      ParseServer();
    }
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t w = write(to, buffer.data() + sent, static_cast<std::size_t>(n - sent));
      if (w <= 0) return false;
      sent += w;
    }
    return true;
  }

  std::uint32_t Read16(const std::vector<std::uint8_t>& b, std::size_t at) const {
    return msbFirst_ ? (b[at] << 8 | b[at + 1]) : (b[at] | b[at + 1] << 8);
  }
  std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) const {
    return msbFirst_ ? (Read16(b, at) << 16 | Read16(b, at + 2)) : (Read16(b, at) | Read16(b, at + 2) << 16);
  }

  void ParseClient() {
    std::size_t at = 0;
    if (!setupSent_) {
      if (clientBytes_.size() < 12) return;
      msbFirst_ = clientBytes_[0] == 'B';
      const std::size_t name = (Read16(clientBytes_, 6) + 3) / 4 * 4, data = (Read16(clientBytes_, 8) + 3) / 4 * 4;
      if (clientBytes_.size() < 12 + name + data) return;
      at = 12 + name + data;
      setupSent_ = true;
    }
    while (clientBytes_.size() - at >= 4) {
      std::size_t length = Read16(clientBytes_, at + 2) * 4;
      if (length == 0) {  // BIG-REQUESTS: the length is the next word
        if (clientBytes_.size() - at < 8) break;
        length = static_cast<std::size_t>(Read32(clientBytes_, at + 4)) * 4;
      }
      if (length < 4 || clientBytes_.size() - at < length) break;
      const std::uint8_t opcode = clientBytes_[at];
      ++figures_.requestsTotal;
      figures_.bytesTotal += static_cast<long>(length);
      if (maps_ < 2) {
        ++figures_.requestsToMapped;
        figures_.bytesToMapped += static_cast<long>(length);
      }
      if (closing_) {
        ++figures_.requestsAtClose;
        figures_.bytesAtClose += static_cast<long>(length);
      }
      if (opcode == 8 /* MapWindow */) {
        if (maps_ == 0) figures_.roundTripsBeforeMap = waits_;
        ++maps_;
      }
      at += length;
    }
    clientBytes_.erase(clientBytes_.begin(), clientBytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  void ParseServer() {
    std::size_t at = 0;
    if (!setupAnswered_) {
      if (serverBytes_.size() < 8) return;
      const std::size_t length = 8 + Read16(serverBytes_, 6) * 4;
      if (serverBytes_.size() < length) return;
      at = length;
      setupAnswered_ = true;
      answered_ = true;
    }
    while (serverBytes_.size() - at >= 32) {
      const std::uint8_t type = serverBytes_[at] & 0x7F;
      std::size_t length = 32;
      if (type == 1 || type == 35) length += static_cast<std::size_t>(Read32(serverBytes_, at + 4)) * 4;  // reply, generic event
      if (serverBytes_.size() - at < length) break;
      if (type == 0 || type == 1) answered_ = true;
      at += length;
    }
    serverBytes_.erase(serverBytes_.begin(), serverBytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  std::string realPath_;
  std::string path_;
  std::string display_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> closing_{false};
  ProtocolFigures figures_;
  // The relay thread's own, between Serve and Finish.
  std::vector<std::uint8_t> clientBytes_, serverBytes_;
  bool msbFirst_ = false, setupSent_ = false, setupAnswered_ = false, answered_ = false;
  long waits_ = 0;
  int maps_ = 0;
};

}  // namespace bench
