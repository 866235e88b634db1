#include "engine/signal.h"

#include <cmath>

#include "base/text/case_mapping.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace omba::engine {

std::string NormalizeError::display() const {
    return "unknown signal type: " + type;
}

Error NormalizeError::to_error() const {
    return Error(display(), EngineError::UnknownSignalType);
}

namespace episode {

namespace {

// Texts from outside may hold ill-formed UTF-8; they end up in the ledger's
// JSON, which must stay readable by any JSON reader, so such bytes become
// U+FFFD here.
std::optional<std::string> clean_text(const std::optional<std::string>& text, bool lower) {
    if (!text)
        return std::nullopt;
    std::string_view trimmed = text::trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    if (lower)
        return text::to_lower(trimmed);
    return text::to_valid_utf8(trimmed);
}

} // namespace

std::optional<std::string> clean(const std::optional<std::string>& text) {
    return clean_text(text, false);
}

Result<Signal> normalize_signal(const RawSignalLike& raw, int64_t default_ms) {
    if (!raw.type)
        return NormalizeError{"None"}.to_error();
    std::optional<SignalKind> kind = json::enum_from_word<SignalKind>(*raw.type);
    if (!kind)
        return NormalizeError{*raw.type}.to_error();
    Signal signal;
    signal.kind = *kind;
    signal.timestamp = raw.timestamp.value_or(default_ms);
    signal.app = clean_text(raw.app, false);
    signal.title = clean_text(raw.title, false);
    signal.url = clean_text(raw.url, true);
    signal.category = clean_text(raw.category, true);
    // NaN compares false, so it is dropped with the negative values.
    if (raw.idle_seconds && *raw.idle_seconds >= 0.0)
        signal.idle_seconds = raw.idle_seconds;
    signal.media_playing = raw.media_playing;
    return signal;
}

} // namespace episode

} // namespace omba::engine
