#pragma once

#include <memory>

#include "duvire/platform/enforcer.h"
#include "duvire/platform/protector.h"
#include "duvire/platform/sensor.h"

namespace omba::platform {

/// One sensor, enforcer and protector, owned for the Device's whole life and
/// handed to the monitor loop. Built on one thread and moved to another, so
/// every implementation must be movable between threads; its calls then come
/// from the holding thread, one at a time.
struct Device {
    std::unique_ptr<Sensor> sensor;
    std::unique_ptr<Enforcer> enforcer;
    std::unique_ptr<Protector> protector;

    Device() = default;
    Device(std::unique_ptr<Sensor> s, std::unique_ptr<Enforcer> e, std::unique_ptr<Protector> p);
    Device(Device&&) = default;
    Device& operator=(Device&&) = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    /// Destroys the sensor first, then the enforcer, then the protector.
    ~Device();
};

} // namespace omba::platform
