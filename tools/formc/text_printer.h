// SPDX-License-Identifier: MIT
// Prints a form in the text form that the text parser reads.
#pragma once

#include <string>

#include "form_model.h"

namespace formc {

std::string PrintFormText(const FormObject& form);

}  // namespace formc
