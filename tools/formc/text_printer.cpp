// SPDX-License-Identifier: MIT
// Text form printer; its output parses back to the same form.
#include "text_printer.h"

#include <cstdio>

namespace formc {
namespace {

// Builds the text in memory: the header line, then one indented line per property in stored order,
// with std::visit choosing the ValuePrinter overload for each value. Only strings are escaped,
// which keeps a value with line breaks on one line; names, identifiers and set elements go out as
// stored.
std::string QuoteString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out.push_back(c);  // UTF-8 stays as it is
        }
    }
  }
  return out + "\"";
}

struct ValuePrinter {
  std::string operator()(std::int64_t v) const { return std::to_string(v); }
  std::string operator()(const std::string& v) const { return QuoteString(v); }
  std::string operator()(const Identifier& v) const { return v.name; }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(const SetValue& v) const {
    std::string out = "[";
    // The separator goes before every element but the first, so an empty set prints as [].
    for (std::size_t i = 0; i < v.elements.size(); ++i) out += (i ? ", " : "") + v.elements[i];
    return out + "]";
  }
};

}  // namespace

std::string PrintFormText(const FormObject& form) {
  std::string out = "form " + form.name + ": " + form.class_name + "\n";
  for (const Property& property : form.properties) {
    out += "  " + property.name + " = " + std::visit(ValuePrinter{}, property.value) + "\n";
  }
  return out;
}

}  // namespace formc
