// SPDX-License-Identifier: MIT
// Reads a binary form stream back into a form, for decoding and for checks.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "form_model.h"

namespace formc {

// A fault in the stream; the message names the byte offset where it was found.
class FormStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes the value types the writer produces; anything else, child objects and trailing bytes
// are faults. Byte strings (types 6 and 12) are taken as code page 1252.
FormObject ReadFormStream(std::span<const std::uint8_t> data);

}  // namespace formc
