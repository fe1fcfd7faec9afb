// SPDX-License-Identifier: MIT
// Replaces the global allocation functions of the test program.
#include "tests/unit/alloc_failure.h"

#include <cstdlib>
#include <new>

namespace {
// Allocations still to succeed before one throws; -1 means disarmed.
long countdown = -1;
long count = 0;
}  // namespace

namespace alloc_failure {
long TakeCount() {
  const long n = count;
  count = 0;
  return n;
}
void FailAfter(long allocations) { countdown = allocations; }
void Disarm() { countdown = -1; }
}  // namespace alloc_failure

void* operator new(std::size_t size) {
  // After FailAfter(2) two calls pass, leaving 1 and 0; the third finds 0, leaves -1 and throws,
  // so it disarms itself and is not counted.
  if (countdown >= 0 && countdown-- == 0) throw std::bad_alloc();
  ++count;
  // malloc(0) may return null, which would look like a failure.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
