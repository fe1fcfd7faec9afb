// SPDX-License-Identifier: MIT
#include "framework/form_stream.h"

#include "framework/exceptions.h"

namespace fw {
namespace {

// context: the form's name.
[[noreturn]] void Throw(const formstream::Failure& failure, void* context) {
  // The cast must match what ParseFormStream passes as context: the address of its own string_view
  // parameter, alive until Read returns or this throw unwinds through it.
  throw FormReadError(
      FormReadMessage(*static_cast<std::string_view*>(context), failure.component, failure.property, failure.reason));
}

}  // namespace

std::string FormReadMessage(std::string_view form, std::string_view component, std::string_view property,
                            std::string_view reason) {
  std::string message = "Error reading form ";
  message += form;
  // A property is named only after its component; with an empty component it is dropped, giving
  // "Error reading form TFORM2: <reason>".
  if (!component.empty()) {
    message += " at ";
    message += component;
    if (!property.empty()) {
      message += '.';
      message += property;
    }
  }
  message += ": ";
  message += reason;
  return message;
}

StreamObject ParseFormStream(std::span<const std::uint8_t> bytes, std::string_view formName) {
  return formstream::Read(bytes, &Throw, &formName);
}

}  // namespace fw
