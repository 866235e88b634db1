#pragma once

#include "duvire/platform/device.h"

namespace omba::sensing::macos {

/// A new sensor and enforcer over the native layer, and the attached
/// Davidudu's protector (the null protector without one). Every device
/// drives the same process-wide native state. Never offers the overlay's
/// developer bypass.
platform::Device device();

} // namespace omba::sensing::macos
