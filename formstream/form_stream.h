// SPDX-License-Identifier: MIT
// The binary form stream that describes a form: the signature "TPF0", then one object with its
// class name, component name, properties and child objects. The one reader of it, bounds-checked
// at every read, for the program and for formc alike, so that both take the same bytes the same
// way; and the value types, which formc's writer uses too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formstream {

inline constexpr std::string_view kSignature = "TPF0";

// The byte before each property value.
enum class ValueType : std::uint8_t {
  kInt8 = 2,
  kInt16 = 3,
  kInt32 = 4,
  kString = 6,       // a length byte, then up to 255 bytes in code page 1252
  kIdent = 7,        // a short string
  kFalse = 8,
  kTrue = 9,
  kSet = 11,         // short strings, ended by an empty one
  kLongString = 12,  // a 32-bit little-endian length, then the bytes in code page 1252
  kNil = 13,
  kWideString = 18,  // a 32-bit little-endian count of UTF-16 code units, then the units
  kInt64 = 19,
  kUtf8String = 20,  // a 32-bit little-endian length, then UTF-8
};

struct Value {
  enum class Kind { Integer, String, Identifier, Boolean, Set, Nil };
  Kind kind = Kind::Nil;
  std::int64_t integer = 0;
  bool boolean = false;
  std::string text;              // String: UTF-8; Identifier: the name
  std::vector<std::string> set;  // Set: the element names

  static const char* KindName(Kind kind);
};

// Offsets count from the stream's first byte, the signature's.
struct Property {
  std::string name;  // dotted names such as Font.Height as stored
  Value value;
  std::size_t offset = 0;  // of the name's length byte; the value's type byte follows the name
};

struct Object {
  std::string className;
  std::string name;
  std::vector<Property> properties;
  std::vector<Object> children;
  std::size_t offset = 0;    // of its first byte: the filer flags where it has them, else the class name's length
  bool filerFlags = false;   // it starts with a filer-flags prefix
  std::size_t end = 0;       // one past its last byte
};

// Where and why a stream was refused.
struct Failure {
  std::size_t offset;          // of the byte where the fault was found
  std::string_view component;  // the object being read (its name, else its class), or empty
  std::string_view property;   // the property being read, or empty
  std::string reason;          // "the stream ends inside the value", ...
};
// Turns a failure into the caller's own exception and throws it; it never returns. (The reader
// throws nothing of its own, so that a program carries only the exceptions it chose.)
using FailureHandler = void (*)(const Failure& failure, void* context);

// Whatever follows the object is not read. Text is UTF-8; a wide string with an unpaired UTF-16
// surrogate is refused, since no UTF-8 can hold it and neither writer makes one.
Object Read(std::span<const std::uint8_t> bytes, FailureHandler fail, void* context);

// Code point to UTF-8, for the text the stream holds and for what converts it.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace formstream
