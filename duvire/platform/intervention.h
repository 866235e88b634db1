#pragma once

// What the enforcer is asked to show, and what it noticed about it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/record.h"
#include "protect/intervention.h"
#include "protect/tamper.h"

namespace omba::platform {

namespace intervention = protect::intervention;
using Intervention = protect::Intervention;

/// A cover, lock or hold stays up and is what `Enforcer::showing` gives; a
/// message or nudge passes.
bool stays_up(const Intervention& shown);

namespace enforcer_event {

/// The person dismissed the cover.
struct Dismissed {
    bool operator==(const Dismissed&) const = default;
};

/// The lock's time ran out and the screen is back.
struct LockEnded {
    bool operator==(const LockEnded&) const = default;
};

/// The cover was defeated.
struct Defeated {
    std::string detail;
    bool operator==(const Defeated&) const = default;
};

} // namespace enforcer_event

/// Never leaves the process; it has no JSON form.
using EnforcerEvent = std::variant<enforcer_event::Dismissed, enforcer_event::LockEnded, enforcer_event::Defeated>;

/// The tamper event a defeated cover is reported as: "overlay_defeated", not
/// repaired, at `now_ms`.
protect::TamperEvent defeated_tamper_event(const enforcer_event::Defeated& event, int64_t now_ms);

} // namespace omba::platform
