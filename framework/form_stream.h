// SPDX-License-Identifier: MIT
// Reads the binary form stream that describes a form: the signature "TPF0", then one object with
// its class name, component name, properties and child objects. Every read is bounds-checked; a
// malformed stream raises FormReadError naming the form and the property being read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct StreamValue {
  enum class Kind { Integer, String, Identifier, Boolean, Set, Nil };
  Kind kind = Kind::Nil;
  std::int64_t integer = 0;
  bool boolean = false;
  std::string text;               // String: UTF-8; Identifier: the name
  std::vector<std::string> set;   // Set: the element names

  static const char* KindName(Kind kind);
};

struct StreamProperty {
  std::string name;  // dotted names such as Font.Height as stored
  StreamValue value;
};

struct StreamObject {
  std::string className;
  std::string name;
  std::vector<StreamProperty> properties;
  std::vector<StreamObject> children;
};

// formName (the description's resource name) names the form in every message.
StreamObject ParseFormStream(std::span<const std::uint8_t> bytes, std::string_view formName);

// The one wording of a failure to read a form, however far the reading got:
// "Error reading form TFORM2 at Form2.Caption: <reason>"; the component and property where known.
std::string FormReadMessage(std::string_view form, std::string_view component, std::string_view property,
                            std::string_view reason);

}  // namespace fw
