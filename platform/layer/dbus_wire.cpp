// SPDX-License-Identifier: MIT
#include "platform/layer/dbus_wire.h"

#include <sys/un.h>

#include <cstring>
#include <string>

#include "platform/utf8.h"

namespace layer::dbus_wire {
namespace {

// Header field codes.
constexpr std::uint8_t kPath = 1;
constexpr std::uint8_t kInterface = 2;
constexpr std::uint8_t kMember = 3;
constexpr std::uint8_t kErrorName = 4;
constexpr std::uint8_t kReplySerial = 5;
constexpr std::uint8_t kDestination = 6;
constexpr std::uint8_t kSender = 7;
constexpr std::uint8_t kSignature = 8;
constexpr std::uint8_t kUnixFds = 9;

// Byte order, type, flags and version take a byte each, then come three 32-bit words: body length
// at 4, serial at 8, header fields' length at 12. The fields start at 16.
constexpr std::size_t kFixedHeader = 16;
// The protocol's limit on a whole message: 128 MiB.
constexpr std::size_t kProtocolMax = std::size_t{1} << 27;

// Rounds offset up to a multiple of alignment, which must not be zero: 13 by 8 gives (13 + 7) / 8
// * 8 = 16, and 16 stays 16.
std::size_t Aligned(std::size_t offset, std::size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

// Builds a little-endian message in one buffer. Padding is counted from the start of bytes, which
// holds for the body too because EncodeCall starts it at a multiple of 8.
class Writer {
 public:
  std::string bytes;

  void Align(std::size_t alignment) { bytes.resize(Aligned(bytes.size(), alignment), '\0'); }
  void Byte(std::uint8_t b) { bytes.push_back(static_cast<char>(b)); }
  void Uint32(std::uint32_t v) {
    Align(4);
    for (int i = 0; i < 4; ++i) Byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void String(std::string_view s) {
    Uint32(static_cast<std::uint32_t>(s.size()));
    bytes.append(s);
    Byte(0);
  }
  void Signature(std::string_view s) {
    Byte(static_cast<std::uint8_t>(s.size()));
    bytes.append(s);
    Byte(0);
  }
  // Appends one header field: its code, a one-character signature, then the value. For path "/" at
  // offset 16, code and signature fill 16-19, the length 20-23, the character and its NUL 24-25;
  // the next field's Align(8) pads to 32.
  void StringField(std::uint8_t code, char type, std::string_view value) {
    Align(8);
    Byte(code);
    Signature(std::string_view(&type, 1));
    if (type == 'g') {
      Signature(value);
    } else {
      String(value);
    }
  }
  void PutUint32At(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  }
};

// Reads within one span of bytes; every read checks its bounds and fails for good once one does.
class Reader {
 public:
  Reader(std::string_view data, bool bigEndian, std::size_t at = 0) : data_(data), at_(at), big_(bigEndian) {}

  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

  bool Align(std::size_t alignment) {
    const std::size_t to = Aligned(at_, alignment);
    // A failed step leaves at_ where it was, so at_ never passes the end and the size minus at_ in
    // the other reads cannot wrap around.
    if (to > data_.size()) return Fail();
    for (std::size_t i = at_; i < to; ++i) {
      if (data_[i] != '\0') return Fail();  // padding is zero
    }
    at_ = to;
    return true;
  }
  std::uint8_t Byte() {
    if (!ok_ || at_ >= data_.size()) return Fail(), 0;
    return static_cast<std::uint8_t>(data_[at_++]);
  }
  std::uint32_t Uint32() {
    if (!Align(4) || data_.size() - at_ < 4) return Fail(), 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      // Byte i of the value, counted from the lowest, lies at 3 - i in big-endian data: 00 00 01
      // 02 reads as 258.
      const auto b = static_cast<std::uint8_t>(data_[at_ + static_cast<std::size_t>(big_ ? 3 - i : i)]);
      v |= std::uint32_t{b} << (8 * i);
    }
    at_ += 4;
    return v;
  }
  // A string or object path: its length, its bytes with no NUL among them, then a NUL.
  std::string_view String() { return Chars(Uint32()); }
  std::string_view Signature() { return Chars(Byte()); }
  bool Skip(std::size_t alignment, std::size_t size) {
    if (!Align(alignment) || data_.size() - at_ < size) return Fail();
    at_ += size;
    return true;
  }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }
  std::string_view Chars(std::size_t length) {
    // The size test comes first so that the NUL's index is in range; length + 1 counts that NUL,
    // which is stepped over but not returned.
    if (!ok_ || data_.size() - at_ < length + 1 || data_[at_ + length] != '\0') return Fail(), std::string_view();
    std::string_view s = data_.substr(at_, length);
    if (s.find('\0') != std::string_view::npos) return Fail(), std::string_view();
    at_ += length + 1;
    return s;
  }

  std::string_view data_;
  std::size_t at_;
  bool big_;
  bool ok_ = true;
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// An address value with its %XX escapes undone; nullopt for a malformed escape.
std::optional<std::string> Unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out.push_back(value[i]);
      continue;
    }
    // Both digits must lie inside value: "%2f" becomes 2 * 16 + 15 = 47, a slash, while a final
    // "%2" is malformed.
    if (i + 2 >= value.size() || !IsHex(value[i + 1]) || !IsHex(value[i + 2])) return std::nullopt;
    out.push_back(static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2])));
    i += 2;
  }
  return out;
}

}  // namespace

// Neither length is known until its part is written, so zeros hold their places and PutUint32At
// overwrites them. An empty interface, destination or args leaves out its field; path and member
// are written regardless.
std::string EncodeCall(const Call& call, std::uint32_t serial) {
  Writer w;
  w.Byte('l');
  w.Byte(static_cast<std::uint8_t>(Type::MethodCall));
  w.Byte(call.flags);
  w.Byte(1);  // protocol version
  w.Uint32(0);  // body length, filled in below
  w.Uint32(serial);
  w.Uint32(0);  // header fields' length, filled in below
  w.StringField(kPath, 'o', call.path);
  if (!call.interface.empty()) w.StringField(kInterface, 's', call.interface);
  w.StringField(kMember, 's', call.member);
  if (!call.destination.empty()) w.StringField(kDestination, 's', call.destination);
  if (!call.args.empty()) w.StringField(kSignature, 'g', std::string(call.args.size(), 's'));
  // Taken before Align(8), because the fields' length leaves out the padding before the body.
  w.PutUint32At(12, static_cast<std::uint32_t>(w.bytes.size() - kFixedHeader));
  w.Align(8);
  const std::size_t bodyStart = w.bytes.size();
  for (std::string_view arg : call.args) w.String(arg);
  w.PutUint32At(4, static_cast<std::uint32_t>(w.bytes.size() - bodyStart));
  return std::move(w.bytes);
}

std::optional<std::size_t> MessageLength(std::string_view data) {
  if (data.size() < kFixedHeader) return 0;
  if (data[0] != 'l' && data[0] != 'B') return std::nullopt;
  Reader r(data.substr(0, kFixedHeader), data[0] == 'B', 4);
  const std::size_t body = r.Uint32();
  r.Uint32();  // serial
  const std::size_t fields = r.Uint32();
  if (body > kProtocolMax || fields > kProtocolMax) return std::nullopt;
  // The padding after the fields belongs to neither length and is added here: fields of 10 bytes
  // and a body of 5 give Aligned(26, 8) + 5 = 37.
  const std::size_t total = Aligned(kFixedHeader + fields, 8) + body;
  if (total > kProtocolMax) return std::nullopt;
  return total;
}

std::optional<Message> Parse(std::string_view bytes) {
  const std::optional<std::size_t> length = MessageLength(bytes);
  // bytes must hold exactly one message: a partial one, or one with bytes after it, is refused.
  // The match also keeps fieldsEnd and bodyStart within bytes.
  if (!length || *length == 0 || *length != bytes.size()) return std::nullopt;
  Message m;
  m.bigEndian = bytes[0] == 'B';
  const auto type = static_cast<std::uint8_t>(bytes[1]);
  if (type < 1 || type > 4 || bytes[3] != 1) return std::nullopt;
  m.type = static_cast<Type>(type);
  Reader r(bytes, m.bigEndian, 8);
  m.serial = r.Uint32();
  const std::size_t fieldsEnd = kFixedHeader + r.Uint32();
  if (m.serial == 0) return std::nullopt;
  bool hasReplySerial = false;
  // Each field starts at a multiple of 8. A field that reads past fieldsEnd is caught by the check
  // after the loop, as is a failed read.
  while (r.ok() && r.at() < fieldsEnd) {
    r.Align(8);
    const std::uint8_t code = r.Byte();
    const std::string_view signature = r.Signature();
    if (!r.ok() || signature.size() != 1) return std::nullopt;
    const char t = signature[0];
    auto expect = [&](char wanted) { return t == wanted; };
    switch (code) {
      case kPath:
        if (!expect('o')) return std::nullopt;
        m.path = r.String();
        break;
      case kInterface:
      case kMember:
      case kErrorName:
      case kDestination:
      case kSender: {
        if (!expect('s')) return std::nullopt;
        // Destination and sender are checked like the others but not kept in the Message.
        const std::string_view value = r.String();
        if (code == kInterface) m.interface = value;
        if (code == kMember) m.member = value;
        if (code == kErrorName) m.errorName = value;
        break;
      }
      case kReplySerial:
        if (!expect('u')) return std::nullopt;
        m.replySerial = r.Uint32();
        hasReplySerial = true;
        break;
      case kSignature:
        if (!expect('g')) return std::nullopt;
        m.signature = r.Signature();
        break;
      case kUnixFds:
        if (!expect('u')) return std::nullopt;
        if (r.Uint32() != 0) return std::nullopt;  // the watch negotiated none
        break;
      default:
        // Unknown fields are passed over, as the protocol asks; a bus sends only basic ones.
        switch (t) {
          case 'y': r.Skip(1, 1); break;
          case 'n': case 'q': r.Skip(2, 2); break;
          case 'b': case 'i': case 'u': case 'h': r.Skip(4, 4); break;
          case 'x': case 't': case 'd': r.Skip(8, 8); break;
          case 's': case 'o': r.String(); break;
          case 'g': r.Signature(); break;
          default: return std::nullopt;
        }
        break;
    }
  }
  if (!r.ok() || r.at() != fieldsEnd) return std::nullopt;
  const std::size_t bodyStart = Aligned(fieldsEnd, 8);
  for (std::size_t i = fieldsEnd; i < bodyStart; ++i) {
    if (bytes[i] != '\0') return std::nullopt;
  }
  m.body = bytes.substr(bodyStart);
  // Each type must carry the fields the protocol requires of it: a method call may lack an
  // interface, a signal may not.
  switch (m.type) {
    case Type::MethodCall:
      if (m.path.empty() || m.member.empty()) return std::nullopt;
      break;
    case Type::Signal:
      if (m.path.empty() || m.interface.empty() || m.member.empty()) return std::nullopt;
      break;
    case Type::Error:
      if (m.errorName.empty() || !hasReplySerial) return std::nullopt;
      break;
    case Type::MethodReturn:
      if (!hasReplySerial) return std::nullopt;
      break;
  }
  // A signature and a body come together or not at all.
  if (m.signature.empty() != m.body.empty()) return std::nullopt;
  return m;
}

// The body must be 8 bytes: the signature as 01 'b' 00, one zero byte of padding up to offset 4,
// then a 32-bit 0 or 1. Bytes left over or another value give nullopt.
std::optional<bool> VariantBool(const Message& message) {
  if (message.signature != "v") return std::nullopt;
  Reader r(message.body, message.bigEndian);
  if (r.Signature() != "b") return std::nullopt;
  const std::uint32_t value = r.Uint32();
  if (!r.ok() || r.at() != message.body.size() || value > 1) return std::nullopt;
  return value == 1;
}

// Later arguments are neither read nor checked, so a signature of "su" passes. The result points
// into the bytes the message was parsed from and must not outlive them.
std::optional<std::string_view> FirstString(const Message& message) {
  if (message.signature.empty() || message.signature[0] != 's') return std::nullopt;
  Reader r(message.body, message.bigEndian);
  const std::string_view s = r.String();
  if (!r.ok()) return std::nullopt;
  return s;
}

// Splits the address at ';' into entries, each at its first ':' into transport and pairs, and the
// pairs at ','. "unix:path=/run/bus,guid=ab;tcp:host=x" gives one socket, the path /run/bus.
std::vector<SocketAddress> LocalSockets(std::string_view address) {
  std::vector<SocketAddress> sockets;
  // One byte of sun_path is kept back for the NUL that ends a path or begins an abstract name.
  constexpr std::size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;
  while (!address.empty()) {
    const std::size_t end = address.find(';');
    std::string_view entry = address.substr(0, end);
    address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos || entry.substr(0, colon) != "unix") continue;
    std::string_view pairs = entry.substr(colon + 1);
    std::optional<SocketAddress> found;
    bool malformed = false;
    while (!pairs.empty() && !malformed) {
      const std::size_t comma = pairs.find(',');
      const std::string_view pair = pairs.substr(0, comma);
      pairs = comma == std::string_view::npos ? std::string_view() : pairs.substr(comma + 1);
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos || equals == 0) {
        malformed = true;
        break;
      }
      const std::string_view key = pair.substr(0, equals);
      if (key != "path" && key != "abstract") continue;  // guid, and the keys only a server reads
      const std::optional<std::string> value = Unescaped(pair.substr(equals + 1));
      // Tested after unescaping, since %00 would put a NUL in the value. An entry that already has
      // a socket in found is malformed if it names a second.
      if (!value || value->empty() || value->size() > kMaxPath || value->find('\0') != std::string::npos || found) {
        malformed = true;
        break;
      }
      found = SocketAddress{*value, key == "abstract"};
    }
    if (found && !malformed) sockets.push_back(std::move(*found));
  }
  return sockets;
}

std::string BusString(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const platform::utf8::Char c = platform::utf8::DecodeAt(text, at);
    if (c.valid) {
      out.append(text.substr(at, c.length));
    } else {
      // These are the UTF-8 bytes of U+FFFD; the bad bytes themselves are skipped by c.length
      // below.
      out.append("\xEF\xBF\xBD");
    }
    at += c.length;
  }
  return out;
}

std::string AuthExternal(unsigned uid) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The length is given because the literal begins with a NUL, which would otherwise end it at
  // once: 1 + 4 + 1 + 8 + 1 = 15. The protocol wants that zero byte sent before the first command.
  std::string line("\0AUTH EXTERNAL ", 15);
  for (char digit : std::to_string(uid)) {
    // Writes the character code of each decimal digit as two hex digits: user 1000 is sent as
    // 31303030.
    line.push_back(kHex[(static_cast<unsigned char>(digit) >> 4) & 0xF]);
    line.push_back(kHex[static_cast<unsigned char>(digit) & 0xF]);
  }
  line += "\r\n";
  return line;
}

}  // namespace layer::dbus_wire
