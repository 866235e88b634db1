#include "duvire/platform/device.h"

#include <utility>

namespace omba::platform {

Device::Device(std::unique_ptr<Sensor> s, std::unique_ptr<Enforcer> e, std::unique_ptr<Protector> p)
    : sensor(std::move(s)), enforcer(std::move(e)), protector(std::move(p)) {}

Device::~Device() {
    // Members would go in reverse order; the sensor must go first.
    sensor.reset();
    enforcer.reset();
    protector.reset();
}

} // namespace omba::platform
