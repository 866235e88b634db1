#pragma once

// This test program's own operator new, counting while asked to.

#include <cstdint>

namespace omba::dns::testing {

/// Starts or stops counting the allocations of every thread.
void count_allocations(bool on);
/// Allocations counted so far.
uint64_t allocations_counted();

} // namespace omba::dns::testing
