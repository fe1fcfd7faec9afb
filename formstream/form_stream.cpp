// SPDX-License-Identifier: MIT
#include "formstream/form_stream.h"

#include <cstdlib>
#include <cstring>

namespace formstream {
namespace {

// Turns the bytes of a form stream into a tree of Object values in one forward pass. Read makes a
// Reader for the call; ReadRoot checks the signature, then ReadObject takes the header, the
// properties through ReadValue, and the children by calling itself. These steps share one cursor,
// pos_, and the names component_ and property_, which tell Fail where the reader is. A fault
// leaves through the caller's handler, so a partial tree is not returned.
constexpr int kMaxDepth = 32;  // child objects nest no deeper: a hostile stream must not exhaust the stack

// Byte strings are in the Western code page (1252). The five bytes it leaves unassigned stand
// for the control characters of the same value.
std::string FromCodePage1252(std::span<const std::uint8_t> bytes) {
  // Indexed by the byte less 0x80: byte 0x85 takes entry 5, which is 0x2026. Bytes outside 0x80 to
  // 0x9F equal their code points and bypass the table.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  // A lower bound only: a byte from 0x80 up becomes two or three bytes of UTF-8.
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  return out;
}

class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, FailureHandler fail, void* context)
      : bytes_(bytes), fail_(fail), context_(context) {}

  Object ReadRoot() {
    // The size is tested first, so memcmp does not read past a short or empty stream.
    if (bytes_.size() < kSignature.size() || std::memcmp(bytes_.data(), kSignature.data(), kSignature.size()) != 0) {
      Fail("the stream does not start with the form signature TPF0", 0);
    }
    pos_ = kSignature.size();
    return ReadObject(0);
  }

 private:
  // The Failure holds views of component_ and property_, which die with the Reader as the
  // handler's exception unwinds. A handler that keeps the names must copy them.
  [[noreturn]] void Fail(std::string reason, std::size_t at) const {
    fail_(Failure{at, component_, property_, std::move(reason)}, context_);
    std::abort();  // a handler must throw
  }
  [[noreturn]] void Fail(std::string reason) const { Fail(std::move(reason), pos_); }

  // pos_ stays within the stream, so the subtraction cannot wrap, while pos_ + n could for a large
  // n. property_ is empty while headers, names and child lists are read, hence the two messages.
  void Need(std::size_t n) const {
    if (bytes_.size() - pos_ < n) Fail(property_.empty() ? "the stream ends early" : "the stream ends inside the value");
  }

  std::uint8_t Byte() {
    Need(1);
    return bytes_[pos_++];
  }

  // Little-endian, whatever the machine's own order: the bytes 34 12 give 0x1234. n must not
  // exceed 8.
  std::uint64_t Unsigned(std::size_t n) {
    Need(n);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

  std::span<const std::uint8_t> Bytes(std::size_t n) {
    Need(n);
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  // Bytes counted by a 32-bit length.
  std::span<const std::uint8_t> LongBytes() {
    const std::uint64_t n = Unsigned(4);
    // Compared in 64 bits, before the cast to size_t and before anything is allocated for the
    // length.
    if (n > bytes_.size() - pos_) Fail("the stream ends inside the value");
    return Bytes(static_cast<std::size_t>(n));
  }

  // The length byte limits this to 255 bytes, copied without code page conversion. A zero length
  // gives the empty string that ends property lists and sets.
  std::string ShortString() {
    const std::size_t n = Byte();
    auto b = Bytes(n);
    return std::string(b.begin(), b.end());
  }

  std::string WideString(std::size_t at) {
    const std::uint64_t units = Unsigned(4);
    // Halving what is left avoids doubling the count: with 5 bytes left, 2 units pass and 3 are
    // refused. It also covers the look ahead below.
    if (units > (bytes_.size() - pos_) / 2) Fail("the stream ends inside the value");
    std::string out;
    for (std::uint64_t i = 0; i < units; ++i) {
      const auto u = static_cast<std::uint32_t>(Unsigned(2));
      // A high surrogate may pair only with a unit inside this string, so the last unit is not
      // looked past.
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
        const auto low = static_cast<std::uint32_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        if (low >= 0xDC00 && low < 0xE000) {
          pos_ += 2;
          // For D83D DE00 this is 0x10000 + 0xF400 + 0x200, or U+1F600.
          AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          // The pair used two units; the loop's own step counts the other one.
          ++i;
          continue;
        }
      }
      // Reached by a low surrogate on its own or a high one without its partner. The offset is
      // that of the value's type byte; the unit number tells where in the text.
      if (u >= 0xD800 && u < 0xE000) Fail("an unpaired UTF-16 surrogate at unit " + std::to_string(i), at);
      AppendUtf8(out, u);
    }
    return out;
  }

  Value ReadValue() {
    Value v;
    const std::size_t at = pos_;
    const std::uint8_t type = Byte();
    auto integer = [&v](std::int64_t value) {
      v.kind = Value::Kind::Integer;
      v.integer = value;
    };
    switch (static_cast<ValueType>(type)) {
      // The cast to the stored width restores the sign: the byte FF becomes -1, not 255.
      case ValueType::kInt8: integer(static_cast<std::int8_t>(Unsigned(1))); break;
      case ValueType::kInt16: integer(static_cast<std::int16_t>(Unsigned(2))); break;
      case ValueType::kInt32: integer(static_cast<std::int32_t>(Unsigned(4))); break;
      case ValueType::kInt64: integer(static_cast<std::int64_t>(Unsigned(8))); break;
      case ValueType::kString:
        v.kind = Value::Kind::String;
        v.text = FromCodePage1252(Bytes(Byte()));
        break;
      case ValueType::kLongString:
        v.kind = Value::Kind::String;
        v.text = FromCodePage1252(LongBytes());
        break;
      case ValueType::kUtf8String: {
        v.kind = Value::Kind::String;
        auto b = LongBytes();
        v.text.assign(b.begin(), b.end());
        break;
      }
      case ValueType::kWideString:
        v.kind = Value::Kind::String;
        v.text = WideString(at);
        break;
      case ValueType::kIdent:
        v.kind = Value::Kind::Identifier;
        v.text = ShortString();
        if (v.text.empty()) Fail("an identifier value is empty", at);
        break;
      case ValueType::kFalse:
      case ValueType::kTrue:
        v.kind = Value::Kind::Boolean;
        v.boolean = type == static_cast<std::uint8_t>(ValueType::kTrue);
        break;
      case ValueType::kNil:
        v.kind = Value::Kind::Nil;
        break;
      case ValueType::kSet:
        v.kind = Value::Kind::Set;
        // An empty set is a single zero byte. Elements keep their stored order, and a missing end
        // fails in ShortString.
        for (;;) {
          std::string element = ShortString();
          if (element.empty()) break;
          v.set.push_back(std::move(element));
        }
        break;
      default:
        Fail("value type " + std::to_string(type) + " is not supported", at);
    }
    return v;
  }

  Object ReadObject(int depth) {
    // The root has depth 0, so a child at depth 32 is read and one at 33 is refused.
    if (depth > kMaxDepth) Fail("child objects nest too deep");
    Object object;
    object.offset = pos_;
    // A prefix byte of the form 0xFn carries filer flags; bit 2 says a child position follows.
    if (Need(1), (bytes_[pos_] & 0xF0) == 0xF0) {
      // The byte is consumed only when it is a prefix; otherwise it stays to be read as the class
      // name's length.
      object.filerFlags = true;
      const std::uint8_t flags = Byte() & 0x0F;
      if (flags & 0x02) {
        const std::size_t at = pos_;
        // The position is read to get past it and its value is dropped.
        if (ReadValue().kind != Value::Kind::Integer) Fail("the child position is not an integer", at);
      }
    }
    object.className = ShortString();
    if (object.className.empty()) Fail("the object has no class name");
    object.name = ShortString();
    // Kept so that, once a child is read, faults in the rest of this object's child list name this
    // object again.
    const std::string outer = component_;
    component_ = object.name.empty() ? object.className : object.name;
    for (;;) {
      const std::size_t at = pos_;
      std::string name = ShortString();
      if (name.empty()) break;
      // Set before the value is read so that a fault inside it names the property, and cleared
      // afterwards so that later faults do not.
      property_ = name;
      Value value = ReadValue();
      object.properties.push_back(Property{std::move(name), std::move(value), at});
      property_.clear();
    }
    for (;;) {
      Need(1);
      // A zero byte ends the children. Any other byte is only looked at, since it begins the next
      // child.
      if (bytes_[pos_] == 0) {
        ++pos_;
        break;
      }
      object.children.push_back(ReadObject(depth + 1));
    }
    component_ = outer;
    object.end = pos_;
    return object;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  FailureHandler fail_;
  void* context_;
  std::string component_;
  std::string property_;
};

}  // namespace

// Picks the shortest form: U+20AC becomes E2 82 AC. It refuses no value, so WideString rejects
// lone surrogates before calling it.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The phrases carry their article because they are set into messages as they stand.
const char* Value::KindName(Kind kind) {
  switch (kind) {
    case Kind::Integer: return "an integer";
    case Kind::String: return "a string";
    case Kind::Identifier: return "an identifier";
    case Kind::Boolean: return "a boolean";
    case Kind::Set: return "a set";
    case Kind::Nil: return "nil";
  }
  return "a value";
}

// The Reader lives for this call only. The returned tree owns copies of its text, so the bytes may
// go afterwards.
Object Read(std::span<const std::uint8_t> bytes, FailureHandler fail, void* context) {
  return Reader(bytes, fail, context).ReadRoot();
}

}  // namespace formstream
