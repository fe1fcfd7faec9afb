// SPDX-License-Identifier: MIT
// X protocol errors: one handler records them, ThrowPendingError raises them where throwing is safe.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

// Turns the X error that the one handler recorded into an exception; call where throwing is safe.
void ThrowPendingError();

// Errors of the requests made while one of these lives are expected and dropped: the requests
// name windows of other clients that may vanish at any time.
class IgnoreErrors {
 public:
  explicit IgnoreErrors(Display* display);
  ~IgnoreErrors();
  IgnoreErrors(const IgnoreErrors&) = delete;
  IgnoreErrors& operator=(const IgnoreErrors&) = delete;

 private:
  Display* display_;
  unsigned long first_;
};

}  // namespace x11
