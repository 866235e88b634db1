#pragma once

// The small texts of the tray menu: a shortened message, how long ago
// something happened, and a wall-clock time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace omba::tray {

/// The first `n` words of `text` joined by single spaces, with "…" right
/// after the last word when words were left out. Blank text gives "".
std::string first_words(std::string_view text, std::size_t n);

/// "just now", "{}m ago" or "{}h ago" for the milliseconds from `then_ms` to
/// `now_ms` (a `then_ms` in the future reads "just now").
std::string ago(std::int64_t then_ms, std::int64_t now_ms);

/// The local zone's offset from UTC in seconds at an instant, 0 when the
/// local time cannot be read.
using OffsetAt = std::function<std::int64_t(std::int64_t instant_ms)>;

/// The offset that the C library gives for the instant under `TZ`.
std::int64_t system_offset_at(std::int64_t instant_ms);

/// "9:05 pm": the local time of day at `t_ms`, with the zone's offset at that
/// instant, so a deadline after a daylight-saving change reads as the clock
/// will show it then.
std::string fmt_clock(std::int64_t t_ms, const OffsetAt& offset_at = system_offset_at);

} // namespace omba::tray
