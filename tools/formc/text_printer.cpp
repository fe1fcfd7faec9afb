// SPDX-License-Identifier: MIT
// Text form printer; its output parses back to the same form.
#include "text_printer.h"

#include <cstdio>

#include "quote.h"
#include "text_parser.h"

namespace formc {
namespace {

// Escapes what the parser takes as syntax, and every character that would drive a terminal or
// make the line read other than it is (a right-to-left override among them).
std::string QuoteString(const std::string& s) {
  const std::string inner = Respelled(s, [](std::optional<char32_t> c, unsigned char) -> std::string {
    if (!c) return {};  // not UTF-8: left for the parser to refuse
    switch (*c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
    }
    char escape[16] = "";
    if (IsHiddenControl(*c)) std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(*c));
    return escape;
  });
  // Appended piece by piece: GCC 12 at -O3 takes "\"" + std::string(...) for an overlapping copy
  // (-Wrestrict), a false positive that a user's build would print.
  std::string quoted;
  quoted += '"';
  quoted += inner;
  quoted += '"';
  return quoted;
}

struct ValuePrinter {
  std::string operator()(std::int64_t v) const { return std::to_string(v); }
  std::string operator()(const std::string& v) const { return QuoteString(v); }
  std::string operator()(const Identifier& v) const { return ReadsAsBoolean(v.name) ? "`" + v.name + "`" : v.name; }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(const SetValue& v) const {
    std::string out = "[";
    for (std::size_t i = 0; i < v.elements.size(); ++i) {
      if (i) out += ", ";
      out += v.elements[i];
    }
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
