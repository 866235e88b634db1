#pragma once

#include "davidudu/common/paths.h"

namespace omba::platform {

/// The installation paths the platform object touches: the daemon's own
/// layout (re-rooted in a dev run).
using PlatformPaths = davidudu::Paths;

} // namespace omba::platform
