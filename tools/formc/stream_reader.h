// SPDX-License-Identifier: MIT
// Reads a binary form stream back into a form, for decoding and for checks.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "form_model.h"

namespace formc {

// A fault in the stream; the message names the byte offset where it was found. Also what the
// text form cannot show of a stream the program reads (child objects, nil), by name.
class FormStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads as the program reads (formstream/form_stream.h): whatever it takes, this takes.
FormObject ReadFormStream(std::span<const std::uint8_t> data);

}  // namespace formc
