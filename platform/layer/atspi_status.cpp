// SPDX-License-Identifier: MIT
// The watch speaks the bus's wire format itself (dbus_wire.h) rather than through libdbus: it runs
// wherever a session bus does, which is nearly every desktop, and libdbus with the libraries it
// links would add more than half of the program's memory to tell it that no screen reader is there.
#include "platform/layer/atspi_status.h"

#include <errno.h>
#include <stddef.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/error.h"
#include "platform/layer/dbus_wire.h"

namespace layer::atspi {
namespace {

namespace wire = layer::dbus_wire;

constexpr const char* kStatusService = "org.a11y.Bus";
constexpr const char* kStatusPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr std::size_t kMaxAuthLine = 512;
// The most read in one turn, so that a bus that floods the watch cannot hold up the program.
constexpr std::size_t kMaxReadPerTurn = 64 * 1024;

// The status changes (a screen reader turned on) and the service coming or going, which both
// mean asking again.
constexpr std::string_view kStatusChanged =
    "type='signal',sender='org.a11y.Bus',path='/org/a11y/bus',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',arg0='org.a11y.Status'";
constexpr std::string_view kServiceChanged =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.a11y.Bus'";

std::vector<wire::SocketAddress> SessionBusSockets() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return wire::LocalSockets(address);
  // Where a desktop's session bus listens when no address is set, as the D-Bus library takes it.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string path = std::string(runtime) + "/bus";
    if (path.size() < sizeof(sockaddr_un::sun_path)) return {wire::SocketAddress{std::move(path), false}};
  }
  return {};
}

int ConnectTo(const wire::SocketAddress& to) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t length = offsetof(sockaddr_un, sun_path);
  if (to.abstract) {
    std::memcpy(address.sun_path + 1, to.path.data(), to.path.size());
    length += 1 + to.path.size();
  } else {
    std::memcpy(address.sun_path, to.path.data(), to.path.size());
    length += to.path.size() + 1;
  }
  // A local socket connects at once or not at all: a bus with no room for us is as good as none.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

StatusWatch::~StatusWatch() { Close(); }

bool StatusWatch::Start() {
  for (const wire::SocketAddress& socket : SessionBusSockets()) {
    fd_ = ConnectTo(socket);
    if (fd_ >= 0) break;
  }
  if (fd_ < 0) return false;
  // The user as the kernel handed it at exec (the program never changes it), read where the C
  // library keeps it rather than through a call of its own that would map more of the library.
  Send(wire::AuthExternal(static_cast<unsigned>(getauxval(AT_UID))));
  Flush();
  return Open();
}

void StatusWatch::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  authenticated_ = false;
  out_.clear();
  in_.clear();
  skipping_ = 0;
  askingEnabled_ = askingScreenReader_ = askingAddress_ = 0;
  isEnabled_.reset();
  screenReader_.reset();
  askAgain_ = false;
  enabled_ = false;
  address_.reset();
}

pollfd StatusWatch::Wanted() const {
  return pollfd{fd_, static_cast<short>(fd_ < 0 ? 0 : POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
}

void StatusWatch::Send(std::string bytes) { out_ += bytes; }

void StatusWatch::Flush() {
  while (fd_ >= 0 && !out_.empty()) {
    iovec part{out_.data(), out_.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // sendmsg and recvmsg, as the displays' libraries call them: code of the C library's that is in
    // memory already, where other calls would map more of it for a watch that idles.
    const ssize_t n = sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;  // the rest when the socket takes it
    } else {
      Close();  // the bus went away
    }
  }
}

std::uint32_t StatusWatch::Call(const char* member, const char* interface, std::string_view a, std::string_view b,
                                bool reply) {
  std::array<std::string_view, 2> args{a, b};
  const std::size_t count = a.empty() ? 0 : b.empty() ? 1 : 2;
  const bool toBus = std::strcmp(interface, "org.freedesktop.DBus") == 0;
  wire::Call call{toBus ? "org.freedesktop.DBus" : kStatusService,
                  toBus ? "/org/freedesktop/DBus" : kStatusPath,
                  interface,
                  member,
                  std::span<const std::string_view>(args.data(), count),
                  static_cast<std::uint8_t>(wire::kNoAutoStart | (reply ? 0 : 0x1))};
  const std::uint32_t serial = ++serial_;
  Send(wire::EncodeCall(call, serial));
  return serial;
}

void StatusWatch::Authenticated() {
  authenticated_ = true;
  Send("BEGIN\r\n");
  Call("Hello", "org.freedesktop.DBus", {}, {}, true);
  Call("AddMatch", "org.freedesktop.DBus", kStatusChanged, {}, false);
  Call("AddMatch", "org.freedesktop.DBus", kServiceChanged, {}, false);
  AskStatus();
}

void StatusWatch::AskStatus() {
  if (askingEnabled_ || askingScreenReader_) {
    askAgain_ = true;  // once the answers in flight are in: the change may have come after them
    return;
  }
  isEnabled_.reset();
  screenReader_.reset();
  askingEnabled_ = Call("Get", kProperties, "org.a11y.Status", "IsEnabled", true);
  askingScreenReader_ = Call("Get", kProperties, "org.a11y.Status", "ScreenReaderEnabled", true);
}

void StatusWatch::AskAddress() {
  if (askingAddress_ || !authenticated_ || fd_ < 0) return;
  address_.reset();
  askingAddress_ = Call("GetAddress", "org.a11y.Bus", {}, {}, true);
  Flush();
}

std::optional<std::string> StatusWatch::TakeAddress() { return std::exchange(address_, std::nullopt); }

void StatusWatch::Ready(short revents) {
  if (fd_ < 0) return;
  if (revents & POLLOUT) Flush();
  if (!(revents & (POLLIN | POLLHUP | POLLERR)) || fd_ < 0) return;
  std::size_t taken = 0;
  char chunk[4096];
  while (fd_ >= 0 && taken < kMaxReadPerTurn) {
    iovec part{chunk, sizeof chunk};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      std::string_view data(chunk, static_cast<std::size_t>(n));
      // What is left of a message too long to read is dropped as it comes, never kept.
      const std::size_t skipped = std::min(skipping_, data.size());
      skipping_ -= skipped;
      in_.append(data.substr(skipped));
      if (in_.size() > wire::kMaxMessage + kMaxAuthLine) ReadMessages();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ReadMessages();  // what came before the end still counts
    Close();         // the bus went away
    return;
  }
  ReadMessages();
}

void StatusWatch::ReadMessages() {
  auto fail = [this](const char* what) {
    Close();
    throw platform::Error(std::string("the session bus ") + what);
  };
  std::size_t at = 0;
  while (!authenticated_ && fd_ >= 0) {
    const std::size_t end = in_.find("\r\n");
    if (end == std::string::npos) {
      if (in_.size() > kMaxAuthLine) fail("sent an authentication line too long to be one");
      return;
    }
    const std::string_view line(in_.data(), end);
    if (line.substr(0, 3) != "OK ") fail("refused the program's authentication (EXTERNAL)");
    in_.erase(0, end + 2);
    Authenticated();
  }
  while (fd_ >= 0) {
    std::string_view rest(in_.data() + at, in_.size() - at);
    if (skipping_ > 0) break;
    const std::optional<std::size_t> length = wire::MessageLength(rest);
    if (!length) fail("sent bytes that do not start a message");
    if (*length == 0) break;
    if (*length > wire::kMaxMessage) {
      const std::size_t here = std::min(*length, rest.size());
      skipping_ = *length - here;
      at += here;
      continue;
    }
    if (rest.size() < *length) break;
    const std::optional<wire::Message> message = wire::Parse(rest.substr(0, *length));
    if (!message) fail("sent a malformed message");
    at += *length;
    Handle(*message);
  }
  if (fd_ >= 0) in_.erase(0, at);
  Flush();  // what the messages asked for goes out together
}

void StatusWatch::Handle(const wire::Message& m) {
  if (m.type == wire::Type::Signal) {
    // Only what the match rules let through reaches the watch, and a message sent to it alone can
    // do no more than make it ask once more.
    const bool statusChanged = m.interface == kProperties && m.member == "PropertiesChanged" && m.path == kStatusPath;
    const bool serviceChanged = m.interface == "org.freedesktop.DBus" && m.member == "NameOwnerChanged";
    if (statusChanged || serviceChanged) AskStatus();
    return;
  }
  if (m.type == wire::Type::MethodCall || m.replySerial == 0) return;
  const bool answer = m.type == wire::Type::MethodReturn;
  if (m.replySerial == askingAddress_) {
    askingAddress_ = 0;
    const std::optional<std::string_view> address = answer ? wire::FirstString(m) : std::nullopt;
    address_ = address ? std::string(*address) : std::string();
    return;
  }
  // A service that is not there, or that answers something else, says no.
  const bool yes = answer && wire::VariantBool(m).value_or(false);
  if (m.replySerial == askingEnabled_) {
    askingEnabled_ = 0;
    isEnabled_ = yes;
  } else if (m.replySerial == askingScreenReader_) {
    askingScreenReader_ = 0;
    screenReader_ = yes;
  } else {
    return;
  }
  if (askingEnabled_ || askingScreenReader_) return;
  enabled_ = *isEnabled_ || *screenReader_;
  ++answers_;
  if (std::exchange(askAgain_, false)) AskStatus();
}

}  // namespace layer::atspi
