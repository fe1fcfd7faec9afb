// SPDX-License-Identifier: MIT
// The few D-Bus messages the accessibility watch exchanges with the session bus, written and read
// by hand (D-Bus's wire format, as freedesktop.org documents it): enough to learn whether an assistive technology
// is there at the cost of a socket, where the D-Bus library and what it links would cost the
// program more memory than all the rest of it (atspi_status.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace layer::dbus_wire {

enum class Type : std::uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3, Signal = 4 };

// Header flag: the bus must not start a service to deliver the call.
inline constexpr std::uint8_t kNoAutoStart = 0x2;

// The most a message read here may be; longer ones are passed over unread. The replies and
// signals the watch asks for are a few hundred bytes.
inline constexpr std::size_t kMaxMessage = 64 * 1024;

// A method call whose arguments are all strings, little-endian.
struct Call {
  std::string_view destination;
  std::string_view path;
  std::string_view interface;
  std::string_view member;
  std::span<const std::string_view> args;
  std::uint8_t flags = 0;
};
std::string EncodeCall(const Call& call, std::uint32_t serial);

// A message as read: views into the bytes it was parsed from.
struct Message {
  Type type = Type::MethodCall;
  std::uint32_t serial = 0;
  std::uint32_t replySerial = 0;  // 0 when it answers nothing
  std::string_view path;
  std::string_view interface;
  std::string_view member;
  std::string_view errorName;
  std::string_view signature;
  std::string_view body;
  bool bigEndian = false;
};

// How many bytes the message at the start of data takes, once its first 16 bytes are there:
// 0 while fewer are; nullopt when they cannot start a message.
std::optional<std::size_t> MessageLength(std::string_view data);
// The whole message, checked against its own lengths and the protocol's rules for the header
// fields it carries; nullopt when it breaks any.
std::optional<Message> Parse(std::string_view bytes);

// A body of one variant holding a boolean (Properties.Get of a boolean property).
std::optional<bool> VariantBool(const Message& message);
// A body whose first argument is a string (GetAddress, Hello).
std::optional<std::string_view> FirstString(const Message& message);

// One place a bus listens, as a local socket: a path, or a name in the abstract namespace.
struct SocketAddress {
  std::string path;
  bool abstract = false;
};
// The local sockets a bus address names, in its order ("unix:path=...;unix:abstract=..."):
// values unescaped, entries of other transports or malformed ones left out.
std::vector<SocketAddress> LocalSockets(std::string_view address);

// A string as the bus takes it: valid UTF-8 with no NUL (libdbus ends the program on any other).
// The text stops at a NUL, as a Win32 string does; a bad character becomes U+FFFD (platform/utf8.h).
std::string BusString(std::string_view text);

// The authentication the watch opens with: the EXTERNAL mechanism, with the user id as the
// protocol writes it (its decimal digits, hex-encoded).
std::string AuthExternal(unsigned uid);

}  // namespace layer::dbus_wire
