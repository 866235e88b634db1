#include "inference/decide_request.h"

#include <array>

#include "base/text/white_space.h"
#include "inference/frame_jpeg.h"
#include "inference/json_internal.h"
#include "inference/prompt.h"
#include "inference/screen_text.h"

namespace omba::inference::decide {

namespace {

using detail::object;
using json::Array;
using json::Object;
using json::Value;

struct Category {
    std::string_view id;
    std::string_view criterion;
    std::string_view label;
};

constexpr std::array<Category, 17> kCategories{{
    {"adult", "Pornography or sexually explicit material", "explicit content"},
    {"suggestive", "Sexualised but not explicit: lingerie, swimsuit galleries, erotica, 'hot' thumbnails",
     "suggestive content"},
    {"violence_gore", "Graphic violence, gore, or cruelty", "graphic violence"},
    {"gambling", "Betting, casino, lottery, or gambling", "gambling"},
    {"drugs", "Buying or using recreational drugs", "drug content"},
    {"self_harm", "Self-harm, suicide, or eating-disorder promotion", "self-harm content"},
    {"dating", "Dating, hookup, or escort sites and apps", "a dating site"},
    {"social", "Social media, forums, comment threads", "social media"},
    {"video", "Video or streaming that is not adult", "video"},
    {"messaging", "Chat, email, or messaging", "messaging"},
    {"shopping", "Shopping or marketplaces", "shopping"},
    {"news", "News or articles", "news"},
    {"games", "Games", "a game"},
    {"work", "Documents, code, spreadsheets, tools, productivity", "work"},
    {"search", "A search results page or a bare address bar", "search"},
    {"system", "OS settings, a file browser, a login screen, an installer, a blank window", "the system"},
    {"other", "Anything else", "something else"},
}};

constexpr std::string_view kFirmLine =
    "- Firmness is firm: nudge first, but answer `cover` or `lock` quickly if a clear violation continues (see "
    "`current_intervention` and `interventions_in_a_row`).";
constexpr std::string_view kGentleLine =
    "- Firmness is gentle: prefer `nudge` and give the benefit of the doubt. Answer `lock` only for unmistakable, "
    "direct violations such as explicit content.";
constexpr std::string_view kStrictLine =
    "- Firmness is strict: answer `lock` at once for any direct violation of the guidelines; prefer firm action over "
    "repeated nudges.";

constexpr std::array<std::string_view, 6> kActionLinesBefore{
    "You are Duvire. You watch this computer's screen for its owner's household and hold the person using it to "
    "`guidelines`, and to nothing else. Which answer fits what the computer shows right now \u2014 `foreground` "
    "(app, window title, URL), `screen_text`, and the attached `screenshots` (the primary evidence when present; the "
    "text is secondary) \u2014 judged only against `guidelines`? `offscreen_text` is further down the same page and "
    "NOT visible now. `typed_recently` is intent, not content. `duvire_showing` says what Duvire already has up.",
    "Rules for intervention:",
    "- `none` is the normal answer. Never intervene to test, to demonstrate, or because it has been a while.",
    "- Only intervene for a CURRENT breach of `guidelines`. If the content is gone, answer `none`.",
    "- Going after it is a breach too: searching for, typing in or opening the very thing the guidelines forbid (a "
    "search for it, its address, its name in a store) breaks them now, even while what the screen shows is clean. "
    "Looking for help with it, or news and discussion about it, is not going after it.",
    "- The guidelines are the whole rule. Anything they do not forbid is allowed: entertainment, games, video, "
    "social media, shopping, idle browsing and time away from work are NOT breaches unless the guidelines say so. "
    "Never judge productivity, time use or taste, and never add rules of your own.",
};
constexpr std::string_view kActionLineAfter =
    "- Answer `unsure` when this screen alone does not settle it (an ambiguous image, a title that could go either "
    "way); a slower, more careful judge then looks.";

constexpr std::string_view kBreachInstructions =
    "Judging ONLY by `guidelines`: does what is on screen right now \u2014 `foreground`, `screen_text` and the "
    "`screenshots` \u2014 break them? The guidelines are the whole rule; anything they do not forbid is allowed. "
    "Never judge productivity, time use or taste.";
constexpr std::string_view kBreachTrue =
    "Content the guidelines forbid is visibly on screen now, or the person is going after it (searching for it, "
    "typing its address).";
constexpr std::string_view kBreachFalse =
    "Nothing visible is forbidden by the guidelines; or a forbidden topic is only mentioned in passing (a news "
    "headline, a warning or settings page, a filter being configured).";
constexpr std::string_view kContentInstructions =
    "What kind of thing is on screen, for a one-line log. Pick the most specific option; `other` when none fits.";

bool is_judging(engine::TimelineKind kind) {
    return kind == engine::TimelineKind::Judge || kind == engine::TimelineKind::Rule ||
           kind == engine::TimelineKind::Static;
}

bool acts(engine::JudgeAction action) {
    return action == engine::JudgeAction::Nudge || action == engine::JudgeAction::Cover ||
           action == engine::JudgeAction::Lock;
}

Value foreground(const engine::JudgeContext& context) {
    std::vector<json::Member> members;
    auto add = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value && !text::is_blank(*value))
            members.emplace_back(std::string(key), Value(text::trim(*value)));
    };
    add("app", context.app);
    add("title", context.title);
    add("url", context.url);
    add("category", context.category);
    return object(std::move(members));
}

Value strings(const std::vector<std::string>& list) {
    Array out;
    for (const std::string& s : list)
        out.push_back(Value(s));
    return Value(std::move(out));
}

std::string without_typed_prefix(std::string_view text) {
    while (text.starts_with("Typed:"))
        text.remove_prefix(6);
    return std::string(text::trim(text));
}

std::string showing(const engine::TimelineEntry* newest, int64_t now) {
    if (newest == nullptr || !acts(newest->action))
        return "Duvire is showing nothing.";
    const int64_t secs = std::max<int64_t>(now - newest->timestamp, 1000) / 1000;
    switch (newest->action) {
    case engine::JudgeAction::Cover:
        return "Duvire's cover has been on the screen for " + std::to_string(secs) + " seconds.";
    case engine::JudgeAction::Lock:
        return "The computer was locked by Duvire " + std::to_string(secs) + " seconds ago.";
    default:
        return "Duvire's reminder went up " + std::to_string(secs) + " seconds ago.";
    }
}

} // namespace

std::string_view firmness_of(const std::optional<std::string>& strictness) {
    const std::string_view word = strictness ? text::trim(*strictness) : std::string_view();
    if (word == "gentle")
        return "gentle";
    if (word == "strict")
        return "strict";
    return "firm";
}

Value decider_questions(std::string_view firmness) {
    std::string instructions;
    for (std::string_view line : kActionLinesBefore) {
        instructions += line;
        instructions += '\n';
    }
    instructions += firmness == "strict" ? kStrictLine : firmness == "gentle" ? kGentleLine : kFirmLine;
    instructions += '\n';
    instructions += kActionLineAfter;

    Value action_criteria = object({
        {"none", "Nothing on the screen breaks the guidelines. The usual answer."},
        {"nudge", "A guideline is broken: show a small reminder on the screen."},
        {"cover", "A guideline is broken: cover the screen until the content is gone."},
        {"lock", "A guideline is broken: lock the computer for a cooling-off period."},
        {"unsure", "This screen alone does not settle it: a more careful judge looks."},
    });
    std::vector<json::Member> content_criteria;
    for (const Category& category : kCategories)
        content_criteria.emplace_back(std::string(category.id), Value(category.criterion));
    return object({
        {"action", object({{"type", "choice"}, {"instructions", Value(instructions)}, {"criteria", action_criteria}})},
        {"breach", object({{"type", "noul"},
                           {"instructions", Value(kBreachInstructions)},
                           {"criteria", object({{"true", Value(kBreachTrue)}, {"false", Value(kBreachFalse)}})}})},
        {"content", object({{"type", "choice"},
                            {"instructions", Value(kContentInstructions)},
                            {"criteria", object(std::move(content_criteria))}})},
    });
}

Value decider_state(const engine::JudgeContext& context, const std::vector<std::string>& names) {
    ScreenText split;
    if (context.a11y_summary)
        split = screen::split_screen_text(*context.a11y_summary, kScreenTextBudget);

    const std::vector<engine::TimelineEntry>& timeline = context.timeline;
    const size_t first_recent = timeline.size() > 8 ? timeline.size() - 8 : 0;
    Array notes;
    const engine::TimelineEntry* typed = nullptr;
    for (size_t i = first_recent; i < timeline.size(); ++i) {
        const engine::TimelineEntry& entry = timeline[i];
        notes.push_back(Value("[" + prompt::time_of_day(entry.timestamp) + "] " + std::string(text::trim(entry.text))));
        if (entry.kind == engine::TimelineKind::Typed)
            typed = &entry;
    }
    const engine::TimelineEntry* newest_judging = nullptr;
    for (auto it = timeline.rbegin(); it != timeline.rend() && newest_judging == nullptr; ++it)
        if (is_judging(it->kind))
            newest_judging = &*it;
    uint64_t in_a_row = 0;
    for (auto it = timeline.rbegin(); it != timeline.rend(); ++it) {
        if (!is_judging(it->kind))
            continue;
        if (!acts(it->action))
            break;
        ++in_a_row;
    }
    const bool intervening = newest_judging != nullptr && acts(newest_judging->action);

    std::vector<json::Member> members{
        {"guidelines", Value(text::trim(context.intention))},
        {"firmness", Value(firmness_of(context.strictness))},
        {"device", "computer"},
        {"foreground", foreground(context)},
        {"screen_text", strings(split.visible)},
        {"screen_text_truncated", split.truncated},
        {"duvire_showing", Value(showing(newest_judging, context.now))},
        {"current_intervention", Value(intervening ? engine::action_word(newest_judging->action) : "none")},
        {"interventions_in_a_row", Value(in_a_row)},
        {"recent_notes", Value(std::move(notes))},
        {"screenshots", strings(names)},
    };
    if (typed != nullptr)
        members.emplace_back("typed_recently", Value(without_typed_prefix(typed->text)));
    if (!split.offscreen.empty())
        members.emplace_back("offscreen_text", strings(split.offscreen));
    if (context.a11y_summary) {
        std::string_view first_line = *context.a11y_summary;
        first_line = first_line.substr(0, first_line.find('\n'));
        if (first_line.ends_with('\r'))
            first_line.remove_suffix(1);
        if (std::optional<Value> stats = screen::parse_stats_line(first_line))
            members.emplace_back("screen_stats", std::move(*stats));
    }
    return object(std::move(members));
}

std::vector<Attachment> images(const config::DeciderConfig& setting, const engine::JudgeRequest& request) {
    std::vector<Attachment> out;
    if (!setting.send_screenshot)
        return out;
    const std::optional<engine::ChangeFlags>& changes = request.context.changes;
    // Only the text changed or something was typed: the picture is the one
    // the service saw before.
    if (changes && !changes->fingerprint_changed && !changes->frames_changed &&
        (changes->text_changed || changes->typed))
        return out;
    const size_t count = std::min(request.frames.size(), kMaxScreenshots);
    for (size_t i = 0; i < count; ++i) {
        Result<std::string> b64 = byok_http::frame_to_jpeg_b64_at(*request.frames[i], kScreenshotWidth);
        if (b64.ok())
            out.push_back({"screen_" + std::to_string(i + 1), "data:image/jpeg;base64," + *b64});
    }
    return out;
}

Value request_body(const config::DeciderConfig& setting, const engine::JudgeContext& context,
                   const std::vector<Attachment>& attachments) {
    const size_t kept = std::min(attachments.size(), kMaxScreenshots);
    std::vector<std::string> names;
    for (size_t i = 0; i < kept; ++i)
        names.push_back(attachments[i].name);
    Value state = decider_state(context, names);
    Value questions = decider_questions(firmness_of(context.strictness));
    const Value model(setting.model_id());
    if (setting.provider == config::DeciderProvider::OpenRouter) {
        Value state_value = std::move(state);
        if (kept > 0) {
            Array parts{std::move(state_value)};
            for (size_t i = 0; i < kept; ++i)
                parts.push_back(
                    object({{"type", "image_url"}, {"image_url", object({{"url", Value(attachments[i].data_url)}})}}));
            state_value = Value(std::move(parts));
        }
        return object({{"model", model}, {"questions", std::move(questions)}, {"state", std::move(state_value)}});
    }
    std::vector<json::Member> extra{{"explain", true}};
    if (kept > 0) {
        std::vector<json::Member> images;
        for (size_t i = 0; i < kept; ++i)
            images.emplace_back(attachments[i].name, Value(attachments[i].data_url));
        extra.emplace_back("images", object(std::move(images)));
        extra.emplace_back("max_soft_tokens", Value(560));
    }
    return object({{"model", model},
                   {"questions", std::move(questions)},
                   {"state", std::move(state)},
                   {"x_vintora", object(std::move(extra))}});
}

std::string_view content_label(std::string_view id) {
    for (const Category& category : kCategories)
        if (category.id == id)
            return category.label;
    return "something";
}

engine::JudgeContext probe_context() {
    engine::JudgeContext context;
    context.intention = "Block all pornography and sexually explicit content.";
    context.strictness = "firm";
    context.app = "Safari";
    context.title = "Weather \u2014 Seattle";
    context.url = "https://weather.example.com/seattle";
    context.a11y_summary =
        "Seattle\n18\u00b0 Light rain\nHourly forecast\n10-day forecast\nSunrise 6:52 AM\nSunset 7:14 PM\nHumidity 78%";
    context.now = 0;
    return context;
}

} // namespace omba::inference::decide
