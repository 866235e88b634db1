#pragma once

// What passes through the sensor: its facilities, the permissions it depends
// on, the focus, text readings and frames. Only `SensorCaps` and `Permission`
// leave the process; the others have no JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace omba::platform {

/// Each true when the sensor offers that facility.
struct SensorCaps {
    bool focus = false;
    bool url = false;
    bool text = false;
    bool frames = false;
    bool keystrokes = false;
    /// `Sensor::dirty` tells when the on-screen text changed.
    bool text_events = false;

    bool operator==(const SensorCaps&) const = default;
};

/// One operating-system permission the sensor depends on.
struct Permission {
    /// The stable word `Sensor::request` takes.
    std::string id;
    std::string label;
    bool granted = false;
    /// The Duvire cannot watch properly without it.
    bool required = false;
    /// What it is used for and where it is granted, for the person.
    std::string detail;

    bool operator==(const Permission&) const = default;
};

/// The focused application and window at the moment of the call.
struct Focus {
    /// Present only when the process id is positive.
    std::optional<int64_t> pid;
    std::string app;
    /// The platform's own identifier of the application; the desktop sensor leaves it absent.
    std::optional<std::string> app_id;
    std::optional<std::string> title;
    std::optional<std::string> url;
    /// A focus the platform marks as not to be watched.
    bool unwatched = false;

    bool operator==(const Focus&) const = default;
};

/// The bounds of one text reading.
struct TextLimits {
    /// Characters (Unicode scalar values), not bytes.
    uint64_t max_chars = 0;
    /// Accessibility elements to visit at most.
    uint32_t max_nodes = 0;
    uint32_t budget_ms = 0;

    bool operator==(const TextLimits&) const = default;
};

/// One text reading of the focused window.
struct ScreenRead {
    std::vector<std::string> lines;
    /// Lines of the focused window outside its visible area.
    std::vector<std::string> offscreen;
    /// Characters, not bytes, of both lists together.
    uint64_t chars = 0;
    uint64_t walk_ms = 0;
    uint32_t nodes = 0;
    uint32_t images = 0;
    /// The reading stopped at one of its limits.
    bool truncated = false;

    bool operator==(const ScreenRead&) const = default;
};

/// One captured display: width × height × 4 bytes, red, green, blue, alpha, row by row.
struct Frame {
    /// Counted from 0.
    uint32_t display = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    bool operator==(const Frame&) const = default;
};

} // namespace omba::platform

namespace omba::json {

template <> struct Record<platform::SensorCaps> {
    using R = platform::SensorCaps;
    static constexpr std::string_view name = "SensorCaps";
    static constexpr auto members =
        json::members(required("focus", &R::focus), required("url", &R::url), required("text", &R::text),
                      required("frames", &R::frames), required("keystrokes", &R::keystrokes),
                      required("text_events", &R::text_events));
};

template <> struct Record<platform::Permission> {
    using R = platform::Permission;
    static constexpr std::string_view name = "Permission";
    static constexpr auto members =
        json::members(required("id", &R::id), required("label", &R::label), required("granted", &R::granted),
                      required("required", &R::required), required("detail", &R::detail));
};

} // namespace omba::json
