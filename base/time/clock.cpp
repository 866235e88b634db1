#include "base/time/clock.h"

#include "base/time/clock_internal.h"

namespace omba {

std::int64_t now_ms() {
    return detail::epoch_ms(std::chrono::system_clock::now());
}

std::int64_t SystemClock::now_ms() const {
    return omba::now_ms();
}

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

std::int64_t SteadyClock::now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SteadyClock& SteadyClock::instance() {
    // Never destroyed: detached threads (a model worker finishing its job)
    // may still read it while the process exits.
    static SteadyClock* const clock = new SteadyClock();
    return *clock;
}

} // namespace omba
