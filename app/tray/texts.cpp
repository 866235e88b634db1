#include "app/tray/texts.h"

#include <ctime>

#include <fmt/format.h>

#include "base/saturating.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace omba::tray {

std::string first_words(std::string_view text, std::size_t n) {
    const std::vector<std::string_view> words = text::split_white_space(text);
    std::string out;
    for (std::size_t i = 0; i < words.size() && i < n; ++i) {
        if (i)
            out += ' ';
        out += words[i];
    }
    if (words.size() > n)
        out += "\u2026";
    // Outside text may hold ill-formed bytes; a menu takes only UTF-8.
    return text::to_valid_utf8(out);
}

std::string ago(std::int64_t then_ms, std::int64_t now_ms) {
    // Instants come from files and peers: an absurd one must not overflow.
    const std::int64_t d = saturating_sub(now_ms, then_ms);
    if (d < 60'000)
        return "just now";
    if (d < 3'600'000)
        return fmt::format("{}m ago", d / 60'000);
    return fmt::format("{}h ago", d / 3'600'000);
}

std::int64_t system_offset_at(std::int64_t instant_ms) {
    static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "every instant in ms fits in seconds");
    const std::time_t t = static_cast<std::time_t>(instant_ms / 1000);
    std::tm local{};
    tzset();
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

std::string fmt_clock(std::int64_t t_ms, const OffsetAt& offset_at) {
    std::int64_t s = (t_ms / 1000 + offset_at(t_ms)) % 86'400;
    if (s < 0)
        s += 86'400;
    const std::int64_t hour = s / 3600;
    const std::int64_t minute = (s % 3600) / 60;
    const std::int64_t shown = hour % 12 == 0 ? 12 : hour % 12;
    return fmt::format("{}:{:02} {}", shown, minute, hour < 12 ? "am" : "pm");
}

} // namespace omba::tray
