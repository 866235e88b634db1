#pragma once

// The shared table helpers for readings, under the settings tests' names.

#include "governed/tests/read_outcome.h"

namespace omba::config::testing {

using governed::testing::expect_round_trips;
using governed::testing::From;
using governed::testing::outcome;
using governed::testing::ReadCase;

} // namespace omba::config::testing
