// SPDX-License-Identifier: MIT
// Binary form stream writer. Integers take the smallest of the four widths that holds them;
// strings with any non-ASCII character are written as UTF-16 so no code page is involved.
#include "stream_writer.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "formstream/form_stream.h"
#include "quote.h"
#include "utf.h"

namespace formc {
namespace {

using formstream::ValueType;

class StreamWriter {
 public:
  std::vector<std::uint8_t> Take() { return std::move(out_); }

  void Byte(std::uint8_t b) { out_.push_back(b); }
  void Type(ValueType t) { Byte(static_cast<std::uint8_t>(t)); }

  // Lowest byte first: 300 in two bytes gives 2C 01. Negative values arrive as two's complement,
  // so cutting off the upper bytes keeps them intact: -200 gives 38 FF.
  void Int(std::uint64_t bits, int bytes) {
    for (int i = 0; i < bytes; ++i) Byte(static_cast<std::uint8_t>(bits >> (8 * i)));
  }

  void Bytes(std::string_view s) {
    for (char c : s) Byte(static_cast<std::uint8_t>(c));
  }

  void ShortString(std::string_view s, const char* what) {
    if (s.size() > 255) throw std::invalid_argument(std::string(what) + " " + Quote(s) + " is longer than 255 bytes");
    Byte(static_cast<std::uint8_t>(s.size()));
    Bytes(s);
  }

  void Integer(std::int64_t v) {
    const auto bits = static_cast<std::uint64_t>(v);
    // The ranges are signed, so 127 takes one byte but 200 takes two, as C8 00.
    if (v >= std::numeric_limits<std::int8_t>::min() && v <= std::numeric_limits<std::int8_t>::max()) {
      Type(ValueType::kInt8);
      Int(bits, 1);
    } else if (v >= std::numeric_limits<std::int16_t>::min() && v <= std::numeric_limits<std::int16_t>::max()) {
      Type(ValueType::kInt16);
      Int(bits, 2);
    } else if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
      Type(ValueType::kInt32);
      Int(bits, 4);
    } else {
      Type(ValueType::kInt64);
      Int(bits, 8);
    }
  }

  void String(const std::string& s) {
    if (!IsAscii(s)) {
      const std::u16string units = Utf8ToUtf16(s);
      Type(ValueType::kWideString);
      // Counts UTF-16 units, not bytes or characters: "é" has a count of 1 followed by E9 00, and
      // a character beyond U+FFFF counts as 2.
      Int(Length(units.size()), 4);
      for (char16_t unit : units) Int(unit, 2);
    } else if (s.size() <= 255) {
      Type(ValueType::kString);
      ShortString(s, "string");
    } else {
      // Reached by ASCII text of 256 bytes or more, whose length no longer fits the short form's
      // byte.
      Type(ValueType::kLongString);
      Int(Length(s.size()), 4);
      Bytes(s);
    }
  }

  void Value(const formc::Value& value) {
    struct Visitor {
      StreamWriter& w;
      void operator()(std::int64_t v) { w.Integer(v); }
      void operator()(const std::string& v) { w.String(v); }
      void operator()(const Identifier& v) {
        w.Type(ValueType::kIdent);
        w.ShortString(v.name, "identifier");
      }
      void operator()(bool v) { w.Type(v ? ValueType::kTrue : ValueType::kFalse); }
      void operator()(const SetValue& v) {
        w.Type(ValueType::kSet);
        for (const auto& element : v.elements) {
          // An empty element would be written as a lone zero byte, which ends the set, and the
          // elements after it would be read as something else.
          if (element.empty()) throw std::invalid_argument("empty set element");
          w.ShortString(element, "set element");
        }
        // Ends the set; an empty set is the type byte and this zero alone.
        w.Byte(0);
      }
    };
    // The visitor has an overload for each alternative of the variant, so adding one to the model
    // fails to compile until it is handled here.
    std::visit(Visitor{*this}, value);
  }

 private:
  static std::uint32_t Length(std::size_t n) {
    // The reader takes lengths as signed 32-bit values.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw std::invalid_argument("string too long for the form stream");
    }
    return static_cast<std::uint32_t>(n);
  }

  std::vector<std::uint8_t> out_;
};

}  // namespace

std::vector<std::uint8_t> WriteFormStream(const FormObject& form) {
  StreamWriter w;
  // Written raw, without a length byte, unlike the names that follow.
  w.Bytes(formstream::kSignature);
  if (form.class_name.empty()) throw std::invalid_argument("empty class name");
  // Its length byte would read back as the filer-flags prefix of an object.
  if (form.class_name.size() >= 0xF0) throw std::invalid_argument("class name longer than 239 bytes");
  if (form.name.empty()) throw std::invalid_argument("empty component name");
  w.ShortString(form.class_name, "class name");
  w.ShortString(form.name, "component name");
  for (const Property& property : form.properties) {
    // An empty name would read back as the end of the property list.
    if (property.name.empty()) throw std::invalid_argument("empty property name");
    w.ShortString(property.name, "property name");
    w.Value(property.value);
  }
  // Both zeros are needed even for a form without properties, because the property list and the
  // child list each have their own end mark.
  w.Byte(0);  // end of properties
  w.Byte(0);  // end of child objects
  return w.Take();
}

}  // namespace formc
