// SPDX-License-Identifier: MIT
// The program's own reader of the stream, and what the text form can show of what it read.
#include "stream_reader.h"

#include <string>

#include "formstream/form_stream.h"

namespace formc {
namespace {

// Reading is left to formstream::Read, which reports a fault by calling this function; the
// exception thrown here carries it out of ReadFormStream, so no partly read object is converted. A
// message reads "offset 42 (Form1.Caption): reason", with the bracketed part left out when no
// component is known. FromStream then turns each value into the form model's own type.
[[noreturn]] void Throw(const formstream::Failure& failure, void*) {
  std::string where = "offset " + std::to_string(failure.offset);
  if (!failure.component.empty()) {
    where += " (" + std::string(failure.component);
    if (!failure.property.empty()) where += "." + std::string(failure.property);
    where += ")";
  }
  throw FormStreamError(where + ": " + failure.reason);
}

formc::Value FromStream(const formstream::Value& v, const std::string& property) {
  using Kind = formstream::Value::Kind;
  switch (v.kind) {
    case Kind::Integer: return v.integer;
    case Kind::String: return v.text;
    case Kind::Identifier: return Identifier{v.text};
    case Kind::Boolean: return v.boolean;
    case Kind::Set: return SetValue{v.set};
    // Leaves the switch for the throw below, as the form model has no alternative for nil.
    case Kind::Nil: break;
  }
  throw FormStreamError("property " + property + " is nil, which the text form cannot show");
}

}  // namespace

FormObject ReadFormStream(std::span<const std::uint8_t> data) {
  const formstream::Object object = formstream::Read(data, &Throw, nullptr);
  // Refused rather than dropped, since the decoded text would otherwise silently lack part of the
  // form. The first child is named by its class when it has no name.
  if (!object.children.empty()) {
    const formstream::Object& child = object.children.front();
    throw FormStreamError("the form holds child objects (the first: " + (child.name.empty() ? child.className : child.name) +
                          "), which the text form cannot show");
  }
  FormObject form{object.className, object.name, {}};
  for (const formstream::Property& p : object.properties) form.properties.push_back(Property{p.name, FromStream(p.value, p.name), 0});
  return form;
}

}  // namespace formc
