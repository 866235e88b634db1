#pragma once

// Sensed screen text for the remote judges. The native layer hands over the
// focused window's text as lines: a "#stats" line with the walk's counts,
// content lines, and an "#offscreen" marker after which the lines lie further
// down the page. These pure functions read that block.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace omba::inference {

/// The block split into what is on screen and what lies further down,
/// cleaned, de-duplicated and cut to a character budget.
struct ScreenText {
    std::vector<std::string> visible;
    std::vector<std::string> offscreen;
    bool truncated = false; ///< the block said so, or the budget cut it

    bool operator==(const ScreenText&) const = default;
};

namespace screen {

/// The counts of a "#stats" line as an object (keys sorted): numbers, a bool
/// for "truncated", texts for anything else. None when the line is not a
/// statistics line or a token has no "=".
std::optional<json::Value> parse_stats_line(std::string_view line);

/// Splits the block; `budget` counts characters of the kept lines.
ScreenText split_screen_text(std::string_view block, size_t budget);

/// The block as a language model reads it: without the statistics line,
/// the marker spelt out, every other line as it was.
std::string screen_text_for_prompt(std::string_view block);

} // namespace screen
} // namespace omba::inference
