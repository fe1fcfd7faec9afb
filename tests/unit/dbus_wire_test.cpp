// SPDX-License-Identifier: MIT
// The session bus's wire format as the accessibility watch writes and reads it: the calls it
// sends, the replies and signals it takes, what a broken peer may send instead, and bus addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/layer/dbus_wire.h"

namespace {

namespace wire = layer::dbus_wire;

// A message as a bus sends one, built byte by byte, in either byte order, so that a test can break
// any part of it.
struct Built {
  bool big = false;
  std::uint8_t type = 2;
  std::uint32_t serial = 7;
  // The type letter picks the marshalling in Make: u writes number, g writes text behind a
  // one-byte length, and any other letter, even a, writes text behind a four-byte length.
  struct Field {
    std::uint8_t code;
    char type;
    std::string text;      // for s, o, g
    std::uint32_t number;  // for u
  };
  std::vector<Field> fields;
  std::string signature;
  std::string body;  // already marshalled, from offset 0 (8-aligned in the message)

  std::string bytes;
  // Rounds the size up to a multiple of n, counted from the start of the message: at 17 bytes
  // Align(8) gives (17 + 7) / 8 * 8 = 24, and at 16 it adds nothing.
  void Align(std::size_t n) { bytes.resize((bytes.size() + n - 1) / n * n, '\0'); }
  void U32(std::uint32_t v) {
    Align(4);
    // The shift runs 24, 16, 8, 0 when big and 0, 8, 16, 24 otherwise, so a serial of 7 comes out
    // as 00 00 00 07 or 07 00 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * (big ? 3 - i : i))));
  }
  std::string Make() {
    bytes.clear();
    bytes += big ? 'B' : 'l';
    bytes += static_cast<char>(type);
    bytes += '\0';
    bytes += '\1';
    U32(static_cast<std::uint32_t>(body.size()));
    U32(serial);
    U32(0);
    // A copy, so that Make can be called again with fields as the test left them. An empty
    // signature adds no field at all, which is how a body with no signature is made.
    std::vector<Field> all = fields;
    if (!signature.empty()) all.push_back(Field{8, 'g', signature, 0});
    for (const Field& f : all) {
      Align(8);
      bytes += static_cast<char>(f.code);
      bytes += '\1';
      bytes += f.type;
      bytes += '\0';
      if (f.type == 'u') {
        U32(f.number);
      } else if (f.type == 'g') {
        bytes += static_cast<char>(f.text.size());
        bytes += f.text;
        bytes += '\0';
      } else {
        U32(static_cast<std::uint32_t>(f.text.size()));
        bytes += f.text;
        bytes += '\0';
      }
    }
    // Known only now, so it replaces the zero written at offset 12. It is taken before the last
    // Align because D-Bus does not count the padding ahead of the body. The fields start at offset
    // 16, already a multiple of 8.
    const std::uint32_t fieldsLength = static_cast<std::uint32_t>(bytes.size() - 16);
    for (int i = 0; i < 4; ++i) bytes[12 + static_cast<std::size_t>(i)] = static_cast<char>(fieldsLength >> (8 * (big ? 3 - i : i)));
    Align(8);
    bytes += body;
    return bytes;
  }
};

Built Reply(std::uint32_t to) { return Built{.type = 2, .fields = {{5, 'u', "", to}}}; }

// A body of one variant holding the boolean, in the message's byte order.
std::string VariantBoolBody(std::uint32_t value, bool big) {
  // The variant's signature is a length of 1, the letter b and a NUL; the fourth byte pads the
  // boolean to a multiple of 4. The explicit count keeps the NULs in the string.
  std::string b("\1b\0\0", 4);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(value >> (8 * (big ? 3 - i : i))));
  return b;
}

TEST(DbusWire, ACallReadsBackWithItsHeaderAndStringArguments) {
  const std::string_view args[] = {"org.a11y.Status", "IsEnabled"};
  const std::string bytes = wire::EncodeCall(
      {"org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get", args, wire::kNoAutoStart}, 42);
  EXPECT_EQ(bytes[0], 'l');
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[2]), wire::kNoAutoStart);
  EXPECT_EQ(wire::MessageLength(bytes), bytes.size());
  const auto m = wire::Parse(bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, wire::Type::MethodCall);
  EXPECT_EQ(m->serial, 42u);
  EXPECT_EQ(m->path, "/org/a11y/bus");
  EXPECT_EQ(m->interface, "org.freedesktop.DBus.Properties");
  EXPECT_EQ(m->member, "Get");
  EXPECT_EQ(m->signature, "ss");
  // The first string takes 4 + 15 + 1 = 20 bytes, a multiple of 4, so the second length follows
  // without padding; 4 + 9 + 1 more make 34.
  EXPECT_EQ(m->body, std::string_view("\x0f\0\0\0org.a11y.Status\0\x09\0\0\0IsEnabled\0", 34));
}

TEST(DbusWire, RepliesAreReadInEitherByteOrder) {
  for (bool big : {false, true}) {
    Built b = Reply(3);
    b.big = big;
    b.signature = "v";
    b.body = VariantBoolBody(1, big);
    const std::string bytes = b.Make();  // the message's views point into it
    const auto m = wire::Parse(bytes);
    ASSERT_TRUE(m) << (big ? "big-endian" : "little-endian");
    EXPECT_EQ(m->replySerial, 3u);
    EXPECT_EQ(wire::VariantBool(*m), true);

    Built address = Reply(4);
    address.big = big;
    address.signature = "s";
    address.body = big ? std::string("\0\0\0\x05unix:\0", 10) : std::string("\x05\0\0\0unix:\0", 10);
    const std::string addressBytes = address.Make();
    const auto a = wire::Parse(addressBytes);
    ASSERT_TRUE(a);
    EXPECT_EQ(wire::FirstString(*a), "unix:");
  }
}

// Parse accepts these messages, since their headers and lengths agree; the fault lies in what the
// body holds, and finding it is left to VariantBool. D-Bus allows a boolean only the values 0 and
// 1.
TEST(DbusWire, AVariantThatIsNotABooleanReadsAsNone) {
  struct Case {
    const char* what;
    std::string signature;
    std::string body;
  } cases[] = {
      {"a string in the variant", "v", std::string("\1s\0\0\x01\0\0\0x\0", 10)},
      {"a boolean that is 2", "v", VariantBoolBody(2, false)},
      {"no variant at all", "b", std::string("\1\0\0\0", 4)},
      {"a boolean cut short", "v", std::string("\1b\0\0\1\0", 6)},
  };
  for (const Case& c : cases) {
    Built b = Reply(3);
    b.signature = c.signature;
    b.body = c.body;
    const std::string bytes = b.Make();
    const auto m = wire::Parse(bytes);
    ASSERT_TRUE(m) << c.what;
    EXPECT_FALSE(wire::VariantBool(*m)) << c.what;
  }
}

// Each case breaks one rule of a reply that is otherwise fine.
TEST(DbusWire, WhatBreaksTheFormatIsRefusedNotRead) {
  auto good = [] {
    Built b = Reply(3);
    b.signature = "v";
    b.body = VariantBoolBody(1, false);
    return b;
  };
  // Without this check the refusals below could all come from a fault in the reply they start
  // from.
  ASSERT_TRUE(wire::Parse(good().Make())) << "the unbroken reply";
  // A case either patches the finished bytes or changes the Built before Make, so that the lengths
  // still agree with the change. The good reply has 16 bytes of header, 15 of fields, one of
  // padding at index 31 and 8 of body, 40 in all; size() - 9 is that padding byte.
  struct Case {
    const char* what;
    std::function<std::string()> make;
  } cases[] = {
      {"an unknown byte order", [&] { auto s = good().Make(); s[0] = 'x'; return s; }},
      {"protocol version 2", [&] { auto s = good().Make(); s[3] = 2; return s; }},
      {"message type 9", [&] { auto b = good(); b.type = 9; return b.Make(); }},
      {"serial 0", [&] { auto b = good(); b.serial = 0; return b.Make(); }},
      {"a reply that answers nothing", [&] { auto b = good(); b.fields.clear(); return b.Make(); }},
      {"the reply serial as a string", [&] { auto b = good(); b.fields = {{5, 's', "3", 0}}; return b.Make(); }},
      {"a path field that is a string", [&] { auto b = good(); b.fields.push_back({1, 's', "/a", 0}); return b.Make(); }},
      {"an unknown field of a container type", [&] { auto b = good(); b.fields.push_back({77, 'a', "", 0}); return b.Make(); }},
      {"a body with no signature", [&] { auto b = good(); b.signature.clear(); return b.Make(); }},
      {"a signature with no body", [&] { auto b = good(); b.body.clear(); return b.Make(); }},
      {"padding that is not zero", [&] { auto s = good().Make(); s[s.size() - 9] = 'x'; return s; }},
      {"one byte short", [&] { auto s = good().Make(); s.pop_back(); return s; }},
      {"one byte more", [&] { return good().Make() + '\0'; }},
      {"a string without its NUL", [&] { auto b = good(); b.fields.push_back({6, 's', "dest", 0}); auto s = b.Make(); s[s.find("dest") + 4] = 'x'; return s; }},
      {"a signal with no member", [] { Built b{.type = 4, .fields = {{1, 'o', "/a", 0}, {2, 's', "a.b", 0}}}; return b.Make(); }},
      {"an error with no name", [] { Built b = Reply(3); b.type = 3; return b.Make(); }},
      {"unix descriptors the watch never asked for", [&] { auto b = good(); b.fields.push_back({9, 'u', "", 1}); return b.Make(); }},
  };
  for (const Case& c : cases) EXPECT_FALSE(wire::Parse(c.make())) << c.what;
}

// A basic type tells the reader how long its value is, so an unknown field can be stepped over,
// unlike the container refused above. The field after it is reached only if that step is right.
TEST(DbusWire, AnUnknownFieldOfABasicTypeIsPassedOver) {
  Built b = Reply(3);
  b.fields.push_back({77, 's', "from a later version", 0});
  b.fields.push_back({7, 's', ":1.0", 0});
  const std::string bytes = b.Make();
  const auto m = wire::Parse(bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->replySerial, 3u);
}

TEST(DbusWire, ALengthIsKnownFromTheFirstSixteenBytesAndALengthPastTheLimitIsRefused) {
  Built b = Reply(3);
  b.signature = "v";
  b.body = VariantBoolBody(1, false);
  const std::string s = b.Make();
  // Zero asks for more bytes, while an empty result means refusal. Sixteen bytes are enough
  // because the body's length sits at offset 4 and the fields' length at offset 12.
  EXPECT_EQ(wire::MessageLength(std::string_view(s).substr(0, 15)), 0u) << "not yet known";
  EXPECT_EQ(wire::MessageLength(std::string_view(s).substr(0, 16)), s.size());
  std::string huge = s;
  // Byte 7 is the highest of the little-endian body length, so 8 becomes 0x7f000008.
  huge[7] = '\x7f';  // a body of about two gigabytes
  EXPECT_FALSE(wire::MessageLength(huge));
  // Exactly sixteen bytes, so the refusal comes from the first byte, which names no byte order,
  // and not from a short read.
  EXPECT_FALSE(wire::MessageLength("GET / HTTP/1.1\r\n"));
}

TEST(DbusWire, BusAddressesGiveTheirLocalSocketsInOrder) {
  using Sockets = std::vector<std::pair<std::string, bool>>;
  auto sockets = [](std::string_view address) {
    Sockets out;
    for (const auto& s : wire::LocalSockets(address)) out.emplace_back(s.path, s.abstract);
    return out;
  };
  EXPECT_EQ(sockets("unix:path=/run/user/1000/bus"), (Sockets{{"/run/user/1000/bus", false}}));
  EXPECT_EQ(sockets("unix:abstract=/tmp/dbus-X,guid=0123"), (Sockets{{"/tmp/dbus-X", true}}));
  // The escaped comma belongs to the path, so it must not end the value as a plain one does.
  EXPECT_EQ(sockets("unix:path=/tmp/a%20b%2c"), (Sockets{{"/tmp/a b,", false}})) << "escapes undone";
  // An entry of another transport is skipped and does not spoil those after it.
  EXPECT_EQ(sockets("tcp:host=localhost,port=1;unix:path=/a;unix:abstract=b"), (Sockets{{"/a", false}, {"b", true}}));
  EXPECT_EQ(sockets("disabled:"), Sockets{});
  EXPECT_EQ(sockets(""), Sockets{});
  EXPECT_EQ(sockets("unix:path=/a%2"), Sockets{}) << "a cut escape";
  EXPECT_EQ(sockets("unix:path=/a%zz"), Sockets{});
  EXPECT_EQ(sockets("unix:path=/a,abstract=b"), Sockets{}) << "two places in one entry";
  EXPECT_EQ(sockets("unix:path="), Sockets{});
  EXPECT_EQ(sockets("unix:path=/a%00b"), Sockets{}) << "a NUL in a path";
  EXPECT_EQ(sockets("unix:guid=1"), Sockets{}) << "a server's keys only";
  EXPECT_EQ(sockets("unix:path=/" + std::string(200, 'x')), Sockets{}) << "longer than a socket's path";
}

TEST(DbusWire, TheAuthenticationNamesTheUserAsTheProtocolWritesIt) {
  // The user id is written in decimal and each digit then as the hex of its ASCII code: 0 becomes
  // 30, and 1000 becomes 31 30 30 30. D-Bus wants a NUL byte before the first command.
  EXPECT_EQ(wire::AuthExternal(0), std::string("\0AUTH EXTERNAL 30\r\n", 19));
  EXPECT_EQ(wire::AuthExternal(1000), std::string("\0AUTH EXTERNAL 31303030\r\n", 25));
}

}  // namespace
