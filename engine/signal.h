#pragma once

// Activity signals: the host's raw form and the clean form the episode
// builder takes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/result.h"

namespace omba::engine {

/// A signal as the host gives it; every field may be absent.
struct RawSignalLike {
    std::optional<int64_t> timestamp;
    std::optional<std::string> type; ///< a `SignalKind` word
    std::optional<std::string> app;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> category;
    std::optional<double> idle_seconds;
    std::optional<bool> media_playing;
};

enum class SignalKind : uint8_t { FocusChange, UrlChange, AppChange, Idle, Media, Input };

/// The clean form: texts trimmed and never empty, url and category lower case.
struct Signal {
    SignalKind kind = SignalKind::FocusChange;
    int64_t timestamp = 0;
    std::optional<std::string> app;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> category;
    std::optional<double> idle_seconds; ///< never negative
    std::optional<bool> media_playing;
};

/// Error kinds of the engine, carried as `Error::kind`.
enum class EngineError { UnknownSignalType = 1 };

/// A signal whose type is missing or not a `SignalKind` word; `type` is the
/// offending text ("None" when it was missing).
struct NormalizeError {
    std::string type;

    /// "unknown signal type: {}".
    std::string display() const;
    /// As an error value, kind `EngineError::UnknownSignalType`.
    Error to_error() const;
};

namespace episode {

/// The text trimmed of white space at both ends; absent when nothing is left.
std::optional<std::string> clean(const std::optional<std::string>& text);

/// Cleans a raw signal; a missing timestamp takes `default_ms`. Fails only
/// with "unknown signal type: {}".
[[nodiscard]] Result<Signal> normalize_signal(const RawSignalLike& raw, int64_t default_ms);

} // namespace episode

} // namespace omba::engine

namespace omba::json {

template <> struct Enum<engine::SignalKind> {
    static constexpr std::string_view name = "SignalKind";
    static constexpr std::array<std::string_view, 6> words{"focus_change", "url_change", "app_change",
                                                           "idle",         "media",      "input"};
};

template <> struct Record<engine::RawSignalLike> {
    static constexpr std::string_view name = "RawSignalLike";
    static constexpr auto members =
        json::members(optional("timestamp", &engine::RawSignalLike::timestamp, SkipIfNone),
                      optional("type", &engine::RawSignalLike::type, SkipIfNone),
                      optional("app", &engine::RawSignalLike::app, SkipIfNone),
                      optional("url", &engine::RawSignalLike::url, SkipIfNone),
                      optional("title", &engine::RawSignalLike::title, SkipIfNone),
                      optional("category", &engine::RawSignalLike::category, SkipIfNone),
                      optional("idle_seconds", &engine::RawSignalLike::idle_seconds, SkipIfNone),
                      optional("media_playing", &engine::RawSignalLike::media_playing, SkipIfNone));
};

} // namespace omba::json
