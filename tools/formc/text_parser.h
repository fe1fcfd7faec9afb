// SPDX-License-Identifier: MIT
// Reads the text form of a form description: a header line, then one property per line.
//
//   # comment                        (a line whose first non-blank character is #)
//   form Form1: TForm1               (component name, then class name)
//   Caption = "Form1"                (strings: \" \\ \n \r \t \u{hex} escapes)
//   ClientHeight = 299               (decimal, 32-bit signed)
//   Color = clBtnFace                (bare identifier)
//   OnShow = `True`                  (an identifier in backquotes, as one spelled like a boolean must be)
//   OldCreateOrder = false           (true / false)
//   Font.Style = [fsBold, fsItalic]  (set of identifiers, [] when empty)
//
// A trailing "# ..." after a value is a comment. Property names are a form's (Font.Height is one),
// matched exactly, case included, as the program's loader matches them: a name it would not take
// is refused here, not at the program's start.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "form_model.h"

namespace formc {

// A fault in the text, with the 1-based line it was found on.
class FormTextError : public std::runtime_error {
 public:
  FormTextError(int line, const std::string& reason);
  int line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  int line_;
  std::string reason_;
};

FormObject ParseFormText(std::string_view text);

// The text form's names: an identifier is a letter or _ followed by letters, digits and _; a dotted
// name is identifiers joined by single dots.
bool IsIdentifier(std::string_view s);
bool IsDottedName(std::string_view s);
// true or false in any case, which no bare identifier may be.
bool ReadsAsBoolean(std::string_view word);
// Why no form has a property of this name, or nothing when one has.
std::optional<std::string> PropertyNameFault(std::string_view name);

}  // namespace formc
