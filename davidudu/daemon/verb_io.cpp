#include "davidudu/daemon/verb_io.h"

#include "base/time/clock.h"

namespace omba::davidudu::daemon {

int64_t VerbIo::now() const {
    return now_ms ? now_ms() : omba::now_ms();
}

std::unique_ptr<platform::MacPlatform> make_platform(const Paths& paths, runner::Runner runner, const VerbIo& io) {
    return std::make_unique<platform::MacPlatform>(paths, std::move(runner), io.os);
}

} // namespace omba::davidudu::daemon
