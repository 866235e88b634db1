#pragma once

// Waiting in tests for what another process does in its own time: a file
// written or removed, a call logged, a listener bound.

#include "base/testing/wait_until.h"

namespace omba::davidudu::daemon::testing {

using omba::testing::wait_until;

} // namespace omba::davidudu::daemon::testing
