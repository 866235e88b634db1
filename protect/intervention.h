#pragma once

// What the Duvire shows the person: both programs carry it, the Duvire in its
// status and the Davidudu on its shield.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/record.h"

namespace omba::protect {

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

/// Tagged by "kind": {"kind":"lock","text":…,"until_ms":…}. The tag may also be
/// read as the variant's index (0 to 4).
using Intervention = std::variant<intervention::Message, intervention::Nudge, intervention::Cover, intervention::Lock,
                                  intervention::Hold>;

} // namespace omba::protect

namespace omba::json {

template <> struct Record<protect::intervention::Message> {
    static constexpr std::string_view name = "Message";
    static constexpr auto members = json::members(required("text", &protect::intervention::Message::text));
};

template <> struct Record<protect::intervention::Nudge> {
    static constexpr std::string_view name = "Nudge";
    static constexpr auto members = json::members(required("text", &protect::intervention::Nudge::text));
};

template <> struct Record<protect::intervention::Cover> {
    static constexpr std::string_view name = "Cover";
    static constexpr auto members = json::members(required("text", &protect::intervention::Cover::text));
};

template <> struct Record<protect::intervention::Lock> {
    static constexpr std::string_view name = "Lock";
    static constexpr auto members = json::members(required("text", &protect::intervention::Lock::text),
                                                  required("until_ms", &protect::intervention::Lock::until_ms));
};

template <> struct Record<protect::intervention::Hold> {
    static constexpr std::string_view name = "Hold";
    static constexpr auto members = json::members(required("reason", &protect::intervention::Hold::reason));
};

template <> struct Union<protect::Intervention> {
    static constexpr std::string_view name = "Intervention";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 5> words{"message", "nudge", "cover", "lock", "hold"};
    static constexpr std::array<std::string_view, 5> variants{"Message", "Nudge", "Cover", "Lock", "Hold"};
    /// The tag may be the variant's index as well as its word.
    static constexpr bool index_tags = true;
};

} // namespace omba::json
