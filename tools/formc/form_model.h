// SPDX-License-Identifier: MIT
// The in-memory form: one object, its class and component name, and its properties in order.
// The text parser and the stream reader produce it; the stream writer and the text printer take it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace formc {

// A bare identifier value such as clBtnFace or FormShow (an enum value, a colour, a handler name).
struct Identifier {
  std::string name;
  bool operator==(const Identifier&) const = default;
};

// A set value: its element names, in the order written.
struct SetValue {
  std::vector<std::string> elements;
  bool operator==(const SetValue&) const = default;
};

// Strings are held as UTF-8; the writer picks the stream's string type from their content.
// Integers are the stream's widest: the text form takes 32-bit ones, a stream may hold 64-bit ones.
using Value = std::variant<std::int64_t, std::string, Identifier, bool, SetValue>;

struct Property {
  std::string name;  // dotted names such as Font.Height are kept as written
  Value value;
  int line = 0;      // where the text form set it; 0 when read from a stream
};

struct FormObject {
  std::string class_name;
  std::string name;
  std::vector<Property> properties;
};

}  // namespace formc
