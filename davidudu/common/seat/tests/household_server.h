#pragma once

// The Davidudu's tests reach the shared household stand-in under their own names.

#include "household/tests/household_server.h"

namespace omba::davidudu::seat::testing {

using household::testing::HouseholdServer;
using household::testing::SeenCall;

} // namespace omba::davidudu::seat::testing
