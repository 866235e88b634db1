#include "engine/wasm/heuristic_judge.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/case_mapping.h"

namespace omba::engine {
namespace {

// Words of a text: runs of letters and digits (any byte of a multi-byte
// character counts as a letter), lower-cased, three bytes or longer.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        if (current.size() >= 3)
            out.push_back(text::to_lower(current));
        current.clear();
    };
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'))
            current.push_back(c);
        else
            flush();
    }
    flush();
    return out;
}

constexpr std::array<std::string_view, 12> kPastimes{"video",  "social", "game",   "games",   "youtube", "netflix",
                                                     "reddit", "tiktok", "twitch", "shopping", "news",   "entertainment"};

bool mentions_pastime(const std::vector<std::string>& words) {
    for (const auto& word : words)
        for (std::string_view pastime : kPastimes)
            if (word == pastime)
                return true;
    return false;
}

} // namespace

Judgment MockHeuristicJudge::judge_context(const JudgeContext& context) {
    std::string screen;
    for (const auto* part : {&context.app, &context.title, &context.url, &context.category})
        if (*part)
            screen.append(**part).push_back(' ');
    const std::vector<std::string> seen = words_of(screen);
    const std::vector<std::string> wanted = words_of(context.intention);
    for (const auto& word : seen)
        for (const auto& goal : wanted)
            if (word == goal)
                return Judgment{"", "the screen matches the intention", JudgeAction::None};
    if (!mentions_pastime(seen))
        return Judgment{"", "nothing on screen looks like a pastime", JudgeAction::None};
    const std::string strictness = context.strictness.value_or("gentle");
    JudgeAction action = JudgeAction::Message;
    if (strictness == "firm")
        action = JudgeAction::Nudge;
    else if (strictness == "strict")
        action = JudgeAction::Cover;
    return Judgment{"This looks like a break from what you set out to do.", "pastime words on screen", action};
}

} // namespace omba::engine
