#include "inference/screen_text.h"

#include <set>

#include "base/text/case_mapping.h"
#include "base/text/chars.h"
#include "base/text/white_space.h"
#include "inference/decimal_internal.h"

namespace omba::inference::screen {

namespace {

constexpr std::string_view kStats = "#stats";
constexpr std::string_view kOffscreen = "#offscreen";
constexpr std::string_view kFurtherDown = "\u2014 further down the page, not on screen \u2014";

// Calls f(line) for every line of the block until f answers false; a "\r"
// before a "\n" belongs to the separator, and a final line feed ends the last
// line rather than starting an empty one (the empty block has no lines).
template <class F> void for_each_line(std::string_view block, F&& f) {
    size_t start = 0;
    while (start < block.size()) {
        const size_t end = block.find('\n', start);
        std::string_view line =
            block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!f(line))
            return;
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

// The 6- and 10-byte minimums are implied by the prefixes themselves.
bool is_stats(std::string_view line) {
    return text::trim_start(line).starts_with(kStats);
}
bool is_offscreen_marker(std::string_view line) {
    return text::trim_start(line).starts_with(kOffscreen);
}

} // namespace

std::optional<json::Value> parse_stats_line(std::string_view line) {
    std::string_view trimmed = text::trim(line);
    if (!trimmed.starts_with(kStats))
        return std::nullopt;
    trimmed.remove_prefix(kStats.size());
    std::vector<json::Member> entries;
    for (std::string_view token : text::split_white_space(trimmed)) {
        const size_t equals = token.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = token.substr(0, equals);
        const std::string_view value = token.substr(equals + 1);
        json::Value entry(value);
        if (std::optional<uint64_t> number = detail::plain_unsigned(value))
            entry = key == "truncated" ? json::Value(*number != 0) : json::Value(*number);
        entries.emplace_back(std::string(key), std::move(entry));
    }
    // A later token with the same key replaces an earlier one.
    return json::Value(json::Object::from_members(std::move(entries)));
}

ScreenText split_screen_text(std::string_view block, size_t budget) {
    ScreenText out;
    std::set<std::string, std::less<>> seen; // lower-case forms, shared by both lists
    size_t used = 0;
    bool offscreen = false;
    for_each_line(block, [&](std::string_view line) {
        if (is_stats(line)) {
            std::optional<json::Value> stats = parse_stats_line(line);
            if (stats) {
                const json::Value* truncated = stats->find("truncated");
                if (truncated != nullptr && truncated->is_bool() && truncated->as_bool())
                    out.truncated = true;
            }
            return true;
        }
        if (is_offscreen_marker(line)) {
            offscreen = true;
            return true;
        }
        std::string normalised = text::collapse_white_space(line);
        const size_t chars = text::count_chars(normalised);
        if (chars < 2)
            return true;
        if (!seen.insert(text::to_lower(normalised)).second)
            return true;
        std::vector<std::string>& list = offscreen ? out.offscreen : out.visible;
        if (used + chars <= budget) {
            list.push_back(std::move(normalised));
            used += chars;
            return true;
        }
        const size_t remaining = budget > used ? budget - used : 0;
        if (remaining > 15)
            list.push_back(std::string(text::first_chars(normalised, remaining)) + std::string(text::kEllipsis));
        out.truncated = true;
        return false;
    });
    return out;
}

std::string screen_text_for_prompt(std::string_view block) {
    std::string out;
    out.reserve(block.size());
    bool first = true;
    for_each_line(block, [&](std::string_view line) {
        if (is_stats(line))
            return true;
        if (!first)
            out += '\n';
        first = false;
        out += is_offscreen_marker(line) ? kFurtherDown : line;
        return true;
    });
    return out;
}

} // namespace omba::inference::screen
