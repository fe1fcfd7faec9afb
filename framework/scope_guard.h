// SPDX-License-Identifier: MIT
// Puts state back when a scope ends, on every path. The closing half may throw like any other
// code when the scope ends normally; while an exception is already unwinding, that one wins and a
// second from the closing half is dropped, since C++ cannot carry two.
#pragma once

#include <exception>
#include <utility>

namespace fw {

template <class F>
class ScopeGuard {
 public:
  // An armed guard runs f when the scope ends; a disarmed one only once Arm() is called.
  explicit ScopeGuard(F f, bool armed = true) : f_(std::move(f)), armed_(armed) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  ~ScopeGuard() noexcept(false) {
    if (!armed_) return;
    if (std::uncaught_exceptions() > uncaught_) {
      try {
        f_();
      } catch (...) {
      }
    } else {
      f_();
    }
  }

  void Arm() noexcept { armed_ = true; }

 private:
  F f_;
  bool armed_;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace fw
