// SPDX-License-Identifier: MIT
// Binary form stream reader, bounds-checked at every step.
#include "stream_reader.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "stream_format.h"
#include "utf.h"

namespace formc {
namespace {

using stream::ValueType;

class StreamReader {
 public:
  explicit StreamReader(std::span<const std::uint8_t> data) : data_(data) {}

  [[noreturn]] void Fail(const std::string& reason, std::size_t at) const {
    throw FormStreamError("offset " + std::to_string(at) + ": " + reason);
  }

  bool AtEnd() const { return pos_ == data_.size(); }
  std::size_t Offset() const { return pos_; }

  void Need(std::size_t n, const char* what) const {
    if (data_.size() - pos_ < n) Fail(std::string("stream ends inside ") + what, pos_);
  }

  std::uint8_t Byte(const char* what) {
    Need(1, what);
    return data_[pos_++];
  }

  std::uint32_t Unsigned(int bytes, const char* what) {
    Need(static_cast<std::size_t>(bytes), what);
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(data_[pos_++]) << (8 * i);
    return v;
  }

  std::string Bytes(std::size_t n, const char* what) {
    Need(n, what);
    std::string out(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return out;
  }

  std::string ShortString(const char* what) { return Bytes(Byte(what), what); }

  // Byte strings are in the Western code page (1252), as the program reads them. The five
  // bytes that page leaves unassigned stand for the control characters of the same value.
  static std::string CodePage1252ToUtf8(std::string_view bytes) {
    static constexpr char16_t k80To9F[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      AppendUtf8(out, b >= 0x80 && b < 0xA0 ? k80To9F[b - 0x80] : b);
    }
    return out;
  }

  std::uint32_t Length(const char* what) {
    const std::size_t at = pos_;
    const std::uint32_t n = Unsigned(4, what);
    if (n > 0x7FFFFFFFu) Fail(std::string("negative length of ") + what, at);
    return n;
  }

  formc::Value Value() {
    const std::size_t at = pos_;
    switch (static_cast<ValueType>(Byte("a value type"))) {
      case ValueType::kInt8: return static_cast<std::int32_t>(static_cast<std::int8_t>(Unsigned(1, "an integer")));
      case ValueType::kInt16: return static_cast<std::int32_t>(static_cast<std::int16_t>(Unsigned(2, "an integer")));
      case ValueType::kInt32: return static_cast<std::int32_t>(Unsigned(4, "an integer"));
      case ValueType::kString: return CodePage1252ToUtf8(ShortString("a string"));
      case ValueType::kLongString: {
        const std::uint32_t n = Length("a long string");
        return CodePage1252ToUtf8(Bytes(n, "a long string"));
      }
      case ValueType::kWideString: {
        const std::uint32_t n = Length("a wide string");
        Need(std::size_t{n} * 2, "a wide string");
        std::u16string units;
        units.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) units.push_back(static_cast<char16_t>(Unsigned(2, "a wide string")));
        try {
          return Utf16ToUtf8(units);
        } catch (const std::invalid_argument& e) {
          Fail(std::string("wide string: ") + e.what(), at);
        }
      }
      case ValueType::kIdent: return Identifier{ShortString("an identifier")};
      case ValueType::kFalse: return false;
      case ValueType::kTrue: return true;
      case ValueType::kSet: {
        SetValue set;
        while (true) {
          std::string element = ShortString("a set");
          if (element.empty()) return set;
          set.elements.push_back(std::move(element));
        }
      }
    }
    Fail("unsupported value type " + std::to_string(data_[at]), at);
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace

FormObject ReadFormStream(std::span<const std::uint8_t> data) {
  StreamReader r(data);
  if (r.Bytes(std::min(data.size(), stream::kSignature.size()), "the signature") != stream::kSignature) {
    r.Fail("missing signature \"TPF0\"", 0);
  }
  FormObject form;
  form.class_name = r.ShortString("the class name");
  form.name = r.ShortString("the component name");
  while (true) {
    std::string name = r.ShortString("a property name");
    if (name.empty()) break;  // end of properties
    form.properties.push_back(Property{std::move(name), r.Value(), 0});
  }
  const std::size_t children = r.Offset();
  if (r.Byte("the child object list") != 0) r.Fail("child objects are not supported", children);
  if (!r.AtEnd()) r.Fail("unexpected data after the form", r.Offset());
  return form;
}

}  // namespace formc
