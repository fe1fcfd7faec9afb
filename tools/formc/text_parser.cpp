// SPDX-License-Identifier: MIT
// Line-by-line parser of the text form; every fault is reported with its line.
#include "text_parser.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_set>

#include "formstream/form_properties.h"
#include "quote.h"
#include "utf.h"

namespace formc {

// Reads the text in one forward pass and builds a FormObject from it. ParseFormText cuts off a
// line at a time and gives it to a fresh LineParser, whose cursor only moves forward as its
// methods consume characters. The first line that is not blank or a comment has to be the header;
// each later one becomes a property, kept in source order. A fault throws FormTextError with the
// line number, so parsing stops at the first one and no partial form is returned.
FormTextError::FormTextError(int line, const std::string& reason)
    : std::runtime_error("line " + std::to_string(line) + ": " + reason), line_(line), reason_(reason) {}

namespace {

// The length of a short string is held in one byte, so 255 is the largest it can state.
constexpr std::size_t kMaxShortString = 255;
// 239 is 0xEF, the last length byte below the 0xF0 that marks filer flags.
constexpr std::size_t kMaxClassName = 239;

// Plain range tests, not isalpha: the answer does not depend on the locale, and bytes of 0x80 and
// above are rejected.
bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Changes only A to Z and leaves other bytes alone. The result is for comparison; messages and the
// form keep the original spelling.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

class LineParser {
 public:
  LineParser(std::string_view line, int number) : text_(line), number_(number) {}

  // Being noreturn lets callers such as ParseValue end with a call to it instead of a return.
  [[noreturn]] void Fail(const std::string& reason) const { throw FormTextError(number_, reason); }

  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // End of the meaningful part: the end of the line or a trailing comment.
  bool AtEndOrComment() const { return AtEnd() || text_[pos_] == '#'; }
  // The '\0' at the end matches none of the characters callers look for, so they can compare
  // without a bounds check first.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  std::string_view Rest() const { return text_.substr(pos_); }

  // May return an empty view, which callers must check. The predicate is a plain function pointer,
  // so lambdas passed here cannot capture.
  std::string_view TakeWhile(bool (*pred)(char)) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && pred(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  void ExpectEndOfLine(const char* after) {
    SkipSpace();
    if (!AtEndOrComment()) Fail(std::string("unexpected text after ") + after + ": " + Quote(Rest()));
  }

  void CheckLength(std::string_view s, const char* what) const {
    if (s.size() > kMaxShortString) Fail(std::string(what) + " longer than 255 bytes");
  }

  // form <Name>: <Class>
  void ParseHeader(FormObject& form) {
    static constexpr const char* kShape = "expected form header 'form <Name>: <Class>'";
    // Takes the whole word, so "formX" is not read as the keyword followed by X.
    const std::string_view keyword = TakeWhile(IsIdentChar);
    if (keyword != "form") Fail(kShape);
    if (!IsSpace(Peek())) Fail(std::string("malformed form header: ") + kShape);
    SkipSpace();
    // Reads up to a separator and checks afterwards, so that "My-Form" is reported whole rather
    // than as a stray '-' after "My".
    const std::string_view name = TakeWhile([](char c) { return !IsSpace(c) && c != ':' && c != '#'; });
    if (name.empty()) Fail("malformed form header: missing component name");
    if (!IsIdentifier(name)) Fail("invalid component name " + Quote(name));
    CheckLength(name, "component name");
    SkipSpace();
    if (Peek() != ':') Fail("malformed form header: expected ':' after the component name");
    ++pos_;
    SkipSpace();
    const std::string_view class_name = TakeWhile([](char c) { return !IsSpace(c) && c != '#'; });
    if (class_name.empty()) Fail("malformed form header: missing class name");
    if (!IsIdentifier(class_name)) Fail("invalid class name " + Quote(class_name));
    // A first byte of 0xF0 or more opens an object with filer flags: a class name of 240 bytes or
    // more would read back as flags.
    if (class_name.size() > kMaxClassName) Fail("class name longer than " + std::to_string(kMaxClassName) + " bytes");
    ExpectEndOfLine("the form header");
    // The form is written only once the entire header line has passed.
    form.name = std::string(name);
    form.class_name = std::string(class_name);
  }

  // Name = value
  Property ParseProperty() {
    const std::string_view name = TakeWhile([](char c) { return IsIdentChar(c) || c == '.'; });
    SkipSpace();
    if (Peek() != '=') {
      if (name == "form") Fail("child objects are not supported");
      // An '=' inside a string value does not count.
      const auto eq = Rest().substr(0, Rest().find('"')).find('=');
      if (eq == std::string_view::npos) {
        if (name.empty()) Fail("expected a property 'Name = value'");
        Fail("missing '=' after property name " + Quote(name));
      }
      // Something other than a name stands before the '='.
      std::string_view written = text_.substr(0, pos_ + eq);
      while (!written.empty() && IsSpace(written.front())) written.remove_prefix(1);
      while (!written.empty() && IsSpace(written.back())) written.remove_suffix(1);
      if (written.empty()) Fail("empty property name");
      Fail("invalid property name " + Quote(written));
    }
    if (name.empty()) Fail("empty property name");
    if (!IsDottedName(name)) Fail("invalid property name " + Quote(name));
    CheckLength(name, "property name");
    if (const auto fault = PropertyNameFault(name)) Fail(*fault);
    ++pos_;  // the '='
    SkipSpace();
    Property property{std::string(name), ParseValue(), number_};
    ExpectEndOfLine("the value");
    return property;
  }

 private:
  Value ParseValue() {
    if (AtEndOrComment()) Fail("missing value");
    const char c = Peek();
    if (c == '"') return ParseString();
    if (c == '[') return ParseSet();
    if (c == '-' || (c >= '0' && c <= '9')) return ParseInteger();
    if (IsIdentStart(c)) return ParseIdentifierValue();
    if (c == '`') return ParseQuotedIdentifier();
    Fail("invalid value " + Quote(Rest()));
  }

  Value ParseInteger() {
    // Takes letters, dots and signs too, so "12abc" or "1.5" is reported as one bad integer
    // instead of 12 with text after it.
    const std::string_view token = TakeWhile([](char ch) { return IsIdentChar(ch) || ch == '-' || ch == '+' || ch == '.'; });
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars stops at the first character it cannot use, so end shows whether the whole token
    // was a number. On overflow it still moves past all the digits, which keeps a too-long number
    // apart from a malformed one.
    const bool digits_only = end == token.data() + token.size() && token != "-";
    if (!digits_only || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      Fail("invalid integer " + Quote(token));
    }
    // Two limits are tested: overflow of the 64-bit parse, then the 32-bit range. 2147483648
    // parses but is refused, while -2147483648 is accepted.
    if (ec == std::errc::result_out_of_range || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      Fail("integer out of 32-bit range: " + std::string(token));
    }
    return static_cast<std::int64_t>(value);
  }

  Value ParseIdentifierValue() {
    const std::string_view token = TakeWhile([](char ch) { return IsIdentChar(ch) || ch == '.'; });
    if (token == "true") return true;
    if (token == "false") return false;
    // Written any other way, a boolean would silently become an identifier of that name.
    if (ReadsAsBoolean(token)) Fail("write booleans as true or false, not " + Quote(token));
    if (!IsDottedName(token)) Fail("invalid identifier " + Quote(token));
    CheckLength(token, "identifier");
    return Identifier{std::string(token)};
  }

  // `true`: an identifier that would otherwise read as a boolean.
  Value ParseQuotedIdentifier() {
    const auto close = text_.find('`', pos_ + 1);
    if (close == std::string_view::npos) Fail("unterminated identifier " + Quote(Rest()));
    const std::string_view name = text_.substr(pos_ + 1, close - pos_ - 1);
    if (!IsDottedName(name)) Fail("invalid identifier " + Quote(name));
    CheckLength(name, "identifier");
    pos_ = close + 1;
    return Identifier{std::string(name)};
  }

  Value ParseString() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
      if (AtEnd()) Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so none can pass for a quote
      // or backslash and they are copied one by one. A '#' in here is plain text too.
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (AtEnd()) Fail("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': AppendUtf8(out, ParseCodePointEscape()); break;
        default: {
          // Quote the whole character, which may be several bytes long.
          std::size_t end = pos_;
          while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) ++end;
          Fail("bad escape " + Quote(std::string("\\") + std::string(text_.substr(pos_ - 1, end - pos_ + 1))) +
               " in string");
        }
      }
    }
  }

  // \u{1F600}: one to six hex digits naming a Unicode scalar value.
  char32_t ParseCodePointEscape() {
    // The cursor is just past the 'u', so two back is the backslash, where the quoted escape
    // starts.
    const std::size_t start = pos_ - 2;
    const auto bad = [&] {
      const auto close = text_.find('}', pos_);
      const std::size_t end = close == std::string_view::npos ? pos_ : close + 1;
      Fail("bad escape " + Quote(text_.substr(start, end - start)) + " in string");
    };
    if (Peek() != '{') bad();
    ++pos_;
    const std::string_view hex = TakeWhile([](char ch) {
      return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    });
    // Six hex digits reach at most 0xFFFFFF, so the conversion below cannot overflow and its
    // result needs no check.
    if (hex.empty() || hex.size() > 6 || Peek() != '}') bad();
    std::uint32_t cp = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), cp, 16);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) bad();
    ++pos_;  // the '}'
    return cp;
  }

  Value ParseSet() {
    ++pos_;  // the '['
    SetValue set;
    std::unordered_set<std::string_view> seen;
    SkipSpace();
    if (Peek() == ']') {
      ++pos_;
      return set;
    }
    while (true) {
      SkipSpace();
      if (AtEnd()) Fail("unterminated set");
      const std::string_view element = TakeWhile(IsIdentChar);
      if (element.empty()) {
        if (Peek() == ',' || Peek() == ']') Fail("missing set element");
        Fail("invalid set element " + Quote(Rest()));
      }
      if (!IsIdentifier(element)) Fail("invalid set element " + Quote(element));
      CheckLength(element, "set element");
      if (!seen.insert(element).second) Fail("duplicate set element " + Quote(element));
      set.elements.emplace_back(element);
      SkipSpace();
      if (AtEnd()) Fail("unterminated set");
      const char c = text_[pos_++];
      if (c == ']') return set;
      if (c != ',') Fail("expected ',' or ']' in set, found " + Quote(text_.substr(pos_ - 1)));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int number_;
};

}  // namespace

bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsIdentStart(s.front())) return false;
  for (char c : s) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

// One or more identifiers joined by single dots.
bool IsDottedName(std::string_view s) {
  // Each round checks the piece before the next dot; with no dot left, substr takes the whole
  // rest. "Font.Height" checks Font, then Height, while ".a", "a." and "a..b" fail because one
  // piece is empty.
  while (true) {
    const auto dot = s.find('.');
    if (!IsIdentifier(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

bool ReadsAsBoolean(std::string_view word) {
  const std::string lower = AsciiLower(word);
  return lower == "true" || lower == "false";
}

std::optional<std::string> PropertyNameFault(std::string_view name) {
  if (formstream::FindFormProperty(name)) return std::nullopt;
  const std::string reason = "unknown property " + Quote(name);
  for (const std::string_view known : formstream::kFormProperties) {
    if (AsciiLower(known) == AsciiLower(name)) return reason + " (did you mean " + Quote(known) + "?)";
  }
  return reason;
}

FormObject ParseFormText(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());

  FormObject form;
  bool have_header = false;
  // The line each property was set on, by its name as written: names match exactly, as the
  // program's loader takes them.
  std::map<std::string, int> seen;
  int number = 0;
  while (!text.empty() || number == 0) {
    ++number;
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (FirstInvalidUtf8(line)) throw FormTextError(number, "invalid UTF-8");

    LineParser parser(line, number);
    parser.SkipSpace();
    if (parser.AtEndOrComment()) continue;
    if (!have_header) {
      parser.ParseHeader(form);
      have_header = true;
      continue;
    }
    Property property = parser.ParseProperty();
    const auto [it, inserted] = seen.emplace(property.name, number);
    if (!inserted) {
      parser.Fail("duplicate property " + Quote(property.name) + " (first set on line " + std::to_string(it->second) +
                  ")");
    }
    form.properties.push_back(std::move(property));
  }
  if (!have_header) throw FormTextError(number, "missing form header 'form <Name>: <Class>'");
  return form;
}

}  // namespace formc
