// SPDX-License-Identifier: MIT
// Makes one chosen allocation fail, to run code out of memory at each point where it allocates.
#pragma once

namespace alloc_failure {

// The number of allocations since the last call.
long TakeCount();
// The allocation after `allocations` more succeed throws std::bad_alloc, once.
void FailAfter(long allocations);
void Disarm();

}  // namespace alloc_failure
