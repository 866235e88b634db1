#include "duvire/config/run_stamp.h"

#include "base/time/clock.h"

namespace omba::config {

int64_t run_stamp_ms() {
    // A function-local static is initialised exactly once, even when several
    // threads arrive first together.
    static const int64_t s_stamp = now_ms();
    return s_stamp;
}

} // namespace omba::config
