#pragma once

// The focus as the platform reports it and the activity signal made of it,
// with the signal's JSON form. Nothing here touches the operating system.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.h"
#include "base/result.h"

namespace omba::sensing {

/// One sensed activity signal.
struct SensedSignal {
    std::optional<int64_t> timestamp; ///< ms since the epoch
    std::optional<double> idle_seconds;
    std::string kind; ///< "type" on the wire, e.g. "focus_change"
    std::optional<std::string> app;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> category;
    std::optional<bool> media_playing;

    /// One member per present field, keys in byte order ("app", "category",
    /// "idle_seconds", "media_playing", "timestamp", "title", "type", "url");
    /// absent fields are left out, a non-finite idle time is null, and texts
    /// that are not valid UTF-8 get replacement characters.
    [[nodiscard]] Result<json::Value> to_json() const;

    bool operator==(const SensedSignal&) const = default;
};

/// The focused application as the platform reports it.
struct NativeFocus {
    std::string app;
    std::optional<std::string> title;
    std::optional<std::string> url;

    /// A "focus_change" signal at `now_ms` with the application, title and
    /// address; nothing else set.
    SensedSignal to_signal(int64_t now_ms) const;

    bool operator==(const NativeFocus&) const = default;
};

} // namespace omba::sensing
