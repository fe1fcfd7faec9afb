// SPDX-License-Identifier: MIT
// `formc decode`: the text form of a binary form stream, given only where it compiles back to the
// very same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace formc {

// Why a stream has no text form: the message names the offset and what was there.
class FormStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of the stream, which `formc compile` turns back into exactly these bytes. The stream is
// read as the program reads it (formstream/form_stream.h); what the program takes but the text
// cannot give back is refused: child objects, nil, filer flags, bytes after the form, names the
// text form does not have, and values stored otherwise than formc writes them (an integer wider
// than it needs, a string in another encoding).
std::string DecodeFormStream(std::span<const std::uint8_t> bytes);

}  // namespace formc
