#pragma once

// The global operator new of a test or benchmark program that links
// `omba_counting_new`: over malloc, counting every allocation of every
// thread. A reading is taken before and after the work it is about.

#include <cstdint>

namespace omba::testing {

/// Allocations made so far by the program's operator new.
uint64_t allocations_counted();
/// Bytes those allocations asked for.
uint64_t bytes_counted();

} // namespace omba::testing
