// SPDX-License-Identifier: MIT
// Text form printer; its output parses back to the same form.
#include "text_printer.h"

#include <cstdio>

#include "quote.h"
#include "text_parser.h"
#include "utf.h"

namespace formc {
namespace {

// Escapes what the parser takes as syntax, and every character that would drive a terminal or
// make the line read other than it is (a right-to-left override among them).
std::string QuoteString(const std::string& s) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const std::optional<char32_t> c = NextCodePoint(s, pos);
    if (!c) {
      out.push_back(s[pos++]);  // not UTF-8: left for the parser to refuse
    } else if (*c == '"') {
      out += "\\\"";
    } else if (*c == '\\') {
      out += "\\\\";
    } else if (*c == '\n') {
      out += "\\n";
    } else if (*c == '\r') {
      out += "\\r";
    } else if (*c == '\t') {
      out += "\\t";
    } else if (IsHiddenControl(*c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(*c));
      out += buf;
    } else {
      out.append(s, start, pos - start);
    }
  }
  return out + "\"";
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
