// SPDX-License-Identifier: MIT
#include "decode.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "form_model.h"
#include "formstream/form_stream.h"
#include "quote.h"
#include "stream_writer.h"
#include "text_parser.h"
#include "text_printer.h"
#include "utf.h"

namespace formc {
namespace {

using formstream::ValueType;

// "offset 17 (Form1.Left): <reason>", the component and the property where known.
[[noreturn]] void Refuse(std::size_t offset, std::string_view component, std::string_view property,
                         const std::string& reason) {
  std::string message = "offset " + std::to_string(offset);
  if (!component.empty()) {
    message += " (" + Quoted(component);
    if (!property.empty()) message += "." + Quoted(property);
    message += ")";
  }
  throw FormStreamError(message + ": " + reason);
}

[[noreturn]] void RefuseRead(const formstream::Failure& failure, void*) {
  Refuse(failure.offset, failure.component, failure.property, failure.reason);
}

std::string Hex(std::uint8_t byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(byte));
  return buf;
}

// A value's type byte, as a message names it.
std::string TypeName(std::uint8_t type) {
  switch (static_cast<ValueType>(type)) {
    case ValueType::kInt8: return "an 8-bit integer";
    case ValueType::kInt16: return "a 16-bit integer";
    case ValueType::kInt32: return "a 32-bit integer";
    case ValueType::kInt64: return "a 64-bit integer";
    case ValueType::kString: return "a short string";
    case ValueType::kLongString: return "a long string";
    case ValueType::kWideString: return "a UTF-16 string";
    case ValueType::kUtf8String: return "a UTF-8 string";
    case ValueType::kIdent: return "an identifier";
    case ValueType::kFalse: return "false";
    case ValueType::kTrue: return "true";
    case ValueType::kSet: return "a set";
    case ValueType::kNil: return "nil";
  }
  return "value type " + std::to_string(type);
}

// Where a property's value starts: its type byte, after the name.
std::size_t ValueOffset(const formstream::Property& property) { return property.offset + 1 + property.name.size(); }

// The value as the text form holds it, or the reason it cannot.
Value TextValue(const formstream::Property& property, std::string_view component) {
  using Kind = formstream::Value::Kind;
  const formstream::Value& v = property.value;
  const std::size_t at = ValueOffset(property);
  switch (v.kind) {
    case Kind::Integer: return v.integer;
    case Kind::String:
      if (const auto bad = FirstInvalidUtf8(v.text)) {
        // Only a UTF-8 string holds bytes that are not UTF-8: its text follows the type byte and a
        // 32-bit length.
        Refuse(at + 5 + *bad, component, property.name,
               "invalid UTF-8: byte " + Hex(static_cast<std::uint8_t>(v.text[*bad])));
      }
      return v.text;
    case Kind::Identifier:
      if (!IsDottedName(v.text)) Refuse(at, component, property.name, "invalid identifier " + Quote(v.text));
      return Identifier{v.text};
    case Kind::Boolean: return v.boolean;
    case Kind::Set: {
      std::size_t elementAt = at + 1;  // each element is a length byte and its bytes
      for (const std::string& element : v.set) {
        if (!IsIdentifier(element)) {
          Refuse(elementAt, component, property.name, "invalid set element " + Quote(element));
        }
        elementAt += 1 + element.size();
      }
      return SetValue{v.set};
    }
    case Kind::Nil: break;
  }
  Refuse(at, component, property.name, "nil, which the text form cannot show");
}

}  // namespace

std::string DecodeFormStream(std::span<const std::uint8_t> bytes) {
  const formstream::Object object = formstream::Read(bytes, &RefuseRead, nullptr);
  const std::string& component = object.name.empty() ? object.className : object.name;

  // What the program reads but the text form has no way to write.
  if (object.filerFlags) {
    Refuse(object.offset, component, {},
           "filer flags " + Hex(bytes[object.offset]) + ", which the text form cannot show");
  }
  if (!object.children.empty()) {
    const formstream::Object& child = object.children.front();
    Refuse(child.offset, component, {},
           "a child object " + Quote(child.name) + " of class " + Quote(child.className) +
               ", which the text form cannot show");
  }
  if (object.end != bytes.size()) {
    Refuse(object.end, component, {},
           std::to_string(bytes.size() - object.end) + " bytes after the form, which the text form cannot show");
  }
  const std::size_t nameOffset = object.offset + 1 + object.className.size();
  if (!IsIdentifier(object.className)) {
    Refuse(object.offset, component, {}, "invalid class name " + Quote(object.className));
  }
  if (object.name.empty()) {
    Refuse(nameOffset, component, {}, "the component name is empty, which the text form cannot show");
  }
  if (!IsIdentifier(object.name)) Refuse(nameOffset, component, {}, "invalid component name " + Quote(object.name));

  FormObject form{object.className, object.name, {}};
  std::unordered_map<std::string_view, std::size_t> firstOffset;
  for (const formstream::Property& p : object.properties) {
    if (const auto fault = PropertyNameFault(p.name)) Refuse(p.offset, component, p.name, *fault);
    if (const auto [first, inserted] = firstOffset.emplace(p.name, p.offset); !inserted) {
      Refuse(p.offset, component, p.name,
             "duplicate property " + Quote(p.name) + " (first at offset " + std::to_string(first->second) + ")");
    }
    form.properties.push_back(Property{p.name, TextValue(p, component), 0});
  }

  // The text, and the proof of it: compiled again, it gives these very bytes.
  const std::string text = PrintFormText(form);
  std::vector<std::uint8_t> again;
  try {
    again = WriteFormStream(ParseFormText(text));
  } catch (const FormTextError& e) {
    // What the parser refuses of a value (an integer past 32 bits, a set element given twice). Line
    // 1 is the header, each line after it one property, in stream order.
    const auto index = static_cast<std::size_t>(e.line()) - 2;
    if (e.line() < 2 || index >= object.properties.size()) Refuse(object.offset, component, {}, e.reason());
    Refuse(ValueOffset(object.properties[index]), component, object.properties[index].name, e.reason());
  }
  const auto [stored, written] = std::mismatch(bytes.begin(), bytes.end(), again.begin(), again.end());
  if (stored != bytes.end() || written != again.end()) {
    // The header and the names are written as stored, so the first difference is in a value that
    // formc writes otherwise: the value of the last property to start before it.
    const auto at = static_cast<std::size_t>(stored - bytes.begin());
    const auto after = std::find_if(object.properties.begin(), object.properties.end(),
                                    [at](const formstream::Property& p) { return p.offset > at; });
    const formstream::Property* p = after == object.properties.begin() ? nullptr : &*std::prev(after);
    if (!p || ValueOffset(*p) >= again.size()) Refuse(at, component, {}, "formc writes these bytes otherwise");
    const std::size_t v = ValueOffset(*p);
    Refuse(v, component, p->name, TypeName(bytes[v]) + ", where formc writes " + TypeName(again[v]));
  }
  return text;
}

}  // namespace formc
