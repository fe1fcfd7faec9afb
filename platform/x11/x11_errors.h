// SPDX-License-Identifier: MIT
// X protocol errors and replies. Errors reach us two ways: those of requests sent unchecked come in
// the event stream, which ReadEvents reads; those of requests with replies come with the reply we
// wait for. Both end in ThrowProtocolError, the one place that turns them into exceptions. A
// request whose error is expected (it names a window of another client, which may vanish at any
// time) is sent checked and has its error dropped with its reply by its sequence number
// (xcb_discard_reply), or has its reply awaited with the error taken and freed: no range of
// requests is guessed, and a reply awaited later is covered as surely as one awaited at once.
#pragma once

#include "platform/x11/x11_api.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace x11 {

struct FreeWithFree {
  void operator()(void* p) const { std::free(p); }
};
// A reply, event or error that xcb allocated, freed with free().
template <class T>
using XcbPtr = std::unique_ptr<T, FreeWithFree>;

// "BadWindow in request X_MapWindow (resource 0x...)"; an extension's requests are named by the
// extension and their minor opcode.
std::string ProtocolErrorText(const xcb_generic_error_t& error, std::uint8_t randrOpcode);

[[noreturn]] void ThrowProtocolError(const xcb_generic_error_t& error, std::uint8_t randrOpcode);

}  // namespace x11
