#pragma once

// What the monitor asks of the screen. Implementations may keep state; every
// call of one Device comes from the thread that holds it, one at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "duvire/platform/records.h"

namespace omba::platform {

class Sensor {
public:
    virtual ~Sensor() = default;

    virtual SensorCaps caps() = 0;
    /// In a fixed order, each with its current `granted` state.
    virtual std::vector<Permission> permissions() = 0;
    /// Asks the system to prompt for the permission; an unknown id fails with
    /// a message naming it.
    [[nodiscard]] virtual Status request(std::string_view permission_id) = 0;
    /// Nothing focused is none, not a failure; a failure carries a sentence.
    [[nodiscard]] virtual Result<std::optional<Focus>> focus() = 0;
    /// None when there was nothing to read.
    [[nodiscard]] virtual Result<std::optional<ScreenRead>> text(const TextLimits& limits) = 0;
    /// The displays that could be captured, in display order, each at most
    /// `max_width` pixels wide; fails only when none could be.
    [[nodiscard]] virtual Result<std::vector<Frame>> frames(uint32_t max_width) = 0;
    /// Characters typed since the previous call; the first call starts the
    /// collection and gives none.
    virtual std::optional<std::string> typed() = 0;
    /// Whether the on-screen text changed since the previous call; clears the mark.
    virtual bool dirty() = 0;

protected:
    Sensor() = default;
    Sensor(const Sensor&) = default;
    Sensor& operator=(const Sensor&) = default;
};

} // namespace omba::platform
