// SPDX-License-Identifier: MIT
// Prints a form in the text form that the text parser reads.
#pragma once

#include <string>

#include "form_model.h"

namespace formc {

// Text that parses back to this very form, for a form the text form can hold: names that are the
// parser's, strings in UTF-8. (DecodeFormStream checks that before it prints.)
std::string PrintFormText(const FormObject& form);

}  // namespace formc
