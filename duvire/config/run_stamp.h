#pragma once

#include <cstdint>

namespace omba::config {

/// The instant of the first call in this process (`now_ms`), the same for
/// every later call and every thread.
int64_t run_stamp_ms();

} // namespace omba::config
