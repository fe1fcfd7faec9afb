// SPDX-License-Identifier: MIT
// Writes a form as a binary form stream ("TPF0", the object, its properties, no children).
#pragma once

#include <cstdint>
#include <vector>

#include "form_model.h"

namespace formc {

// Throws std::invalid_argument when a name, identifier or set element does not fit a short
// string, or a string is not valid UTF-8.
std::vector<std::uint8_t> WriteFormStream(const FormObject& form);

}  // namespace formc
