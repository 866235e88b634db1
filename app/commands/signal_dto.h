#pragma once

// One activity signal as the page sends it to the engine. Every field may be
// missing or null; the record also reads as an array of up to eight values in
// field order.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.h"
#include "engine/signal.h"

namespace omba::commands {

struct SignalDto {
    std::optional<int64_t> timestamp; ///< ms since the epoch
    std::optional<std::string> type;  ///< one of the engine's signal kinds
    std::optional<std::string> app;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> category; ///< "blocked:{category}" for a blocked site
    std::optional<double> idle_seconds;
    std::optional<bool> media_playing;

    /// The engine's raw signal, field by field, each value unchanged.
    engine::RawSignalLike to_raw() const {
        return {timestamp, type, app, url, title, category, idle_seconds, media_playing};
    }
};

} // namespace omba::commands

namespace omba::json {

template <> struct Record<commands::SignalDto> {
    using S = commands::SignalDto;
    static constexpr std::string_view name = "SignalDto";
    static constexpr auto members =
        json::members(optional("timestamp", &S::timestamp), optional("type", &S::type), optional("app", &S::app),
                      optional("url", &S::url), optional("title", &S::title), optional("category", &S::category),
                      optional("idle_seconds", &S::idle_seconds), optional("media_playing", &S::media_playing));
};

} // namespace omba::json
