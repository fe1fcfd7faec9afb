// SPDX-License-Identifier: MIT
// Reads the binary form stream that describes a form (formstream/form_stream.h); a malformed stream
// raises FormReadError naming the form and the property being read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "formstream/form_stream.h"

namespace fw {

// The stream's one reader is formstream's, which formc uses too.
using StreamValue = formstream::Value;
using StreamProperty = formstream::Property;
using StreamObject = formstream::Object;

// formName (the description's resource name) names the form in every message.
StreamObject ParseFormStream(std::span<const std::uint8_t> bytes, std::string_view formName);

// The one wording of a failure to read a form, however far the reading got:
// "Error reading form TFORM2 at Form2.Caption: <reason>"; the component and property where known.
std::string FormReadMessage(std::string_view form, std::string_view component, std::string_view property,
                            std::string_view reason);

}  // namespace fw
