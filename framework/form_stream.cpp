// SPDX-License-Identifier: MIT
#include "framework/form_stream.h"

#include <cstring>

#include "framework/exceptions.h"

namespace fw {
namespace {

// Value types of the stream, by their byte.
enum : std::uint8_t {
  vtNull = 0,
  vtInt8 = 2,
  vtInt16 = 3,
  vtInt32 = 4,
  vtString = 6,
  vtIdent = 7,
  vtFalse = 8,
  vtTrue = 9,
  vtSet = 11,
  vtLString = 12,
  vtNil = 13,
  vtWString = 18,
  vtInt64 = 19,
  vtUtf8String = 20,
};

constexpr int kMaxDepth = 32;  // child objects nest no deeper: a hostile stream must not exhaust the stack

void AppendUtf8(std::string& out, std::uint32_t cp) {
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

// Byte strings are in the Western code page (1252); UTF-8 inside the program.
std::string FromCodePage1252(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  return out;
}

class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::string_view formName) : bytes_(bytes), form_(formName) {}

  StreamObject ReadRoot() {
    if (bytes_.size() < 4 || std::memcmp(bytes_.data(), "TPF0", 4) != 0) {
      Fail("the stream does not start with the form signature TPF0");
    }
    pos_ = 4;
    return ReadObject(0);
  }

 private:
  [[noreturn]] void Fail(const std::string& reason) const {
    throw FormReadError(FormReadMessage(form_, component_, property_, reason));
  }

  void Need(std::size_t n) const {
    if (bytes_.size() - pos_ < n) Fail(property_.empty() ? "the stream ends early" : "the stream ends inside the value");
  }

  std::uint8_t Byte() {
    Need(1);
    return bytes_[pos_++];
  }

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
    if (n > bytes_.size() - pos_) Fail("the stream ends inside the value");
    return Bytes(static_cast<std::size_t>(n));
  }

  std::string ShortString() {
    const std::size_t n = Byte();
    auto b = Bytes(n);
    return std::string(b.begin(), b.end());
  }

  std::string WideString() {
    const std::uint64_t units = Unsigned(4);
    if (units > (bytes_.size() - pos_) / 2) Fail("the stream ends inside the value");
    std::string out;
    for (std::uint64_t i = 0; i < units; ++i) {
      std::uint32_t u = static_cast<std::uint32_t>(Unsigned(2));
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
        const auto save = pos_;
        const auto low = static_cast<std::uint32_t>(Unsigned(2));
        if (low >= 0xDC00 && low < 0xE000) {
          AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
        pos_ = save;
      }
      if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // an unpaired surrogate cannot become UTF-8
      AppendUtf8(out, u);
    }
    return out;
  }

  StreamValue Value() {
    StreamValue v;
    const std::uint8_t type = Byte();
    switch (type) {
      case vtInt8:
        v.kind = StreamValue::Kind::Integer;
        v.integer = static_cast<std::int8_t>(Unsigned(1));
        break;
      case vtInt16:
        v.kind = StreamValue::Kind::Integer;
        v.integer = static_cast<std::int16_t>(Unsigned(2));
        break;
      case vtInt32:
        v.kind = StreamValue::Kind::Integer;
        v.integer = static_cast<std::int32_t>(Unsigned(4));
        break;
      case vtInt64:
        v.kind = StreamValue::Kind::Integer;
        v.integer = static_cast<std::int64_t>(Unsigned(8));
        break;
      case vtString:
        v.kind = StreamValue::Kind::String;
        v.text = FromCodePage1252(Bytes(Byte()));
        break;
      case vtLString:
        v.kind = StreamValue::Kind::String;
        v.text = FromCodePage1252(LongBytes());
        break;
      case vtUtf8String: {
        v.kind = StreamValue::Kind::String;
        auto b = LongBytes();
        v.text.assign(b.begin(), b.end());
        break;
      }
      case vtWString:
        v.kind = StreamValue::Kind::String;
        v.text = WideString();
        break;
      case vtIdent:
        v.kind = StreamValue::Kind::Identifier;
        v.text = ShortString();
        if (v.text.empty()) Fail("an identifier value is empty");
        break;
      case vtFalse:
      case vtTrue:
        v.kind = StreamValue::Kind::Boolean;
        v.boolean = type == vtTrue;
        break;
      case vtNil:
        v.kind = StreamValue::Kind::Nil;
        break;
      case vtSet:
        v.kind = StreamValue::Kind::Set;
        for (;;) {
          std::string element = ShortString();
          if (element.empty()) break;
          v.set.push_back(std::move(element));
        }
        break;
      default:
        Fail("value type " + std::to_string(type) + " is not supported");
    }
    return v;
  }

  StreamObject ReadObject(int depth) {
    if (depth > kMaxDepth) Fail("child objects nest too deep");
    StreamObject object;
    // A prefix byte of the form 0xFn carries filer flags; bit 2 says a child position follows.
    if (Need(1), (bytes_[pos_] & 0xF0) == 0xF0) {
      const std::uint8_t flags = Byte() & 0x0F;
      if (flags & 0x02) {
        StreamValue position = Value();
        if (position.kind != StreamValue::Kind::Integer) Fail("the child position is not an integer");
      }
    }
    object.className = ShortString();
    if (object.className.empty()) Fail("the object has no class name");
    object.name = ShortString();
    const std::string outer = component_;
    component_ = object.name.empty() ? object.className : object.name;
    for (;;) {
      std::string name = ShortString();
      if (name.empty()) break;
      property_ = name;
      StreamValue value = Value();
      object.properties.push_back(StreamProperty{std::move(name), std::move(value)});
      property_.clear();
    }
    for (;;) {
      Need(1);
      if (bytes_[pos_] == 0) {
        ++pos_;
        break;
      }
      object.children.push_back(ReadObject(depth + 1));
    }
    component_ = outer;
    return object;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::string form_;
  std::string component_;
  std::string property_;
};

}  // namespace

std::string FormReadMessage(std::string_view form, std::string_view component, std::string_view property,
                            std::string_view reason) {
  std::string message = "Error reading form ";
  message += form;
  if (!component.empty()) {
    message += " at ";
    message += component;
    if (!property.empty()) {
      message += '.';
      message += property;
    }
  }
  message += ": ";
  message += reason;
  return message;
}

const char* StreamValue::KindName(Kind kind) {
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

StreamObject ParseFormStream(std::span<const std::uint8_t> bytes, std::string_view formName) {
  return Reader(bytes, formName).ReadRoot();
}

}  // namespace fw
