#pragma once

// What the enforcer is asked to show, and what it noticed about it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/record.h"
#include "protect/tamper.h"

namespace omba::platform {

namespace intervention {

/// A note; the screen stays usable.
struct Message {
    std::string text;
    bool operator==(const Message&) const = default;
};

/// A gentle reminder; the screen stays usable.
struct Nudge {
    std::string text;
    bool operator==(const Nudge&) const = default;
};

/// Covers the screen until the person dismisses it or it is released.
struct Cover {
    std::string text;
    bool operator==(const Cover&) const = default;
};

/// Covers the screen and cannot be dismissed before `until_ms`.
struct Lock {
    std::string text;
    /// Milliseconds since the Unix epoch.
    int64_t until_ms = 0;
    bool operator==(const Lock&) const = default;
};

/// Holds the screen until the Duvire releases it.
struct Hold {
    std::string reason;
    bool operator==(const Hold&) const = default;
};

} // namespace intervention

/// Tagged by "kind": {"kind":"lock","text":…,"until_ms":…}.
using Intervention = std::variant<intervention::Message, intervention::Nudge, intervention::Cover, intervention::Lock,
                                  intervention::Hold>;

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

namespace omba::json {

template <> struct Record<platform::intervention::Message> {
    static constexpr std::string_view name = "Message";
    static constexpr auto members = json::members(required("text", &platform::intervention::Message::text));
};

template <> struct Record<platform::intervention::Nudge> {
    static constexpr std::string_view name = "Nudge";
    static constexpr auto members = json::members(required("text", &platform::intervention::Nudge::text));
};

template <> struct Record<platform::intervention::Cover> {
    static constexpr std::string_view name = "Cover";
    static constexpr auto members = json::members(required("text", &platform::intervention::Cover::text));
};

template <> struct Record<platform::intervention::Lock> {
    static constexpr std::string_view name = "Lock";
    static constexpr auto members = json::members(required("text", &platform::intervention::Lock::text),
                                                  required("until_ms", &platform::intervention::Lock::until_ms));
};

template <> struct Record<platform::intervention::Hold> {
    static constexpr std::string_view name = "Hold";
    static constexpr auto members = json::members(required("reason", &platform::intervention::Hold::reason));
};

template <> struct Union<platform::Intervention> {
    static constexpr std::string_view name = "Intervention";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 5> words{"message", "nudge", "cover", "lock", "hold"};
    static constexpr std::array<std::string_view, 5> variants{"Message", "Nudge", "Cover", "Lock", "Hold"};
};

} // namespace omba::json
