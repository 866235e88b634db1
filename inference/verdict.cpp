#include "inference/verdict.h"

#include <array>
#include <span>

#include "base/text/case_mapping.h"
#include "base/text/white_space.h"

namespace omba::inference::parse {

namespace {

using engine::JudgeAction;
using engine::Judgment;
using Outcome = std::variant<Judgment, ParseError>;

ParseError no_json() {
    return {ParseError::Kind::NoJson, "no JSON object found in model output"};
}
ParseError schema(std::string_view why) {
    return {ParseError::Kind::Schema, "JSON did not match the verdict schema: " + std::string(why)};
}
std::string quoted(std::string_view word) {
    std::string out;
    json::append_quoted(out, word);
    return out;
}
ParseError unknown_action(std::string_view word) {
    return {ParseError::Kind::UnknownAction,
            "unknown action " + quoted(word) + " (expected none|message|nudge|cover|lock)"};
}
ParseError unknown_tool(std::string_view word) {
    return {ParseError::Kind::UnknownTool, "unknown tool " + quoted(word) + " (expected message|nudge|cover|lock)"};
}

// The first balanced object from the first "{", braces inside strings
// ignored; none when the text ends first.
std::optional<std::string_view> first_object(std::string_view text) {
    const size_t start = text.find('{');
    if (start == std::string_view::npos)
        return std::nullopt;
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '{')
            ++depth;
        else if (c == '}' && --depth == 0)
            return text.substr(start, i - start + 1);
    }
    return std::nullopt;
}

using Aliases = std::span<const std::pair<std::string_view, std::string_view>>;

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kVerdictAliases{
    {{"intervention", "action"}, {"reason", "note"}, {"observation", "note"}, {"observations", "note"}}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kCallAliases{
    {{"action", "name"}, {"tool", "name"}}};

// The alternative keys become the field's own name; repeats are kept, so
// the record reader refuses a field given twice under any of its names.
json::Value with_field_names(const json::Value& content, Aliases aliases) {
    if (!content.is_object())
        return content;
    std::vector<json::Member> members;
    for (const auto& [key, value] : content.as_object()) {
        std::string name = key;
        for (const auto& [alias, field] : aliases)
            if (key == alias)
                name = std::string(field);
        json::Value inner =
            name == "call" && aliases.data() == kVerdictAliases.data() ? with_field_names(value, kCallAliases) : value;
        members.emplace_back(std::move(name), std::move(inner));
    }
    return json::Value(json::Object::in_written_order(std::move(members)));
}

constexpr int rank(JudgeAction action) {
    switch (action) {
    case JudgeAction::Nudge:
        return 1;
    case JudgeAction::Cover:
        return 2;
    case JudgeAction::Lock:
        return 3;
    case JudgeAction::None:
    case JudgeAction::Message:
        break;
    }
    return 0;
}

} // namespace

std::optional<JudgeAction> map_action(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, JudgeAction>, 19> table{{
        {"none", JudgeAction::None},      {"noop", JudgeAction::None},
        {"no_op", JudgeAction::None},     {"null", JudgeAction::None},
        {"nothing", JudgeAction::None},   {"message", JudgeAction::Message},
        {"inform", JudgeAction::Message}, {"note_to_user", JudgeAction::Message},
        {"nudge", JudgeAction::Nudge},    {"warn", JudgeAction::Nudge},
        {"notify", JudgeAction::Nudge},   {"notification", JudgeAction::Nudge},
        {"cover", JudgeAction::Cover},    {"overlay", JudgeAction::Cover},
        {"assert", JudgeAction::Cover},   {"lock", JudgeAction::Lock},
        {"lockdown", JudgeAction::Lock},  {"hardstop", JudgeAction::Lock},
        {"hard_stop", JudgeAction::Lock},
    }};
    const std::string lower = text::to_ascii_lower(text::trim(word));
    for (const auto& [name, action] : table)
        if (name == lower)
            return action;
    return std::nullopt;
}

std::string clean(const std::optional<std::string>& text) {
    return text ? std::string(text::trim(*text)) : std::string();
}

Outcome parse_judgment(std::string_view text) {
    const std::optional<std::string_view> object = first_object(text);
    if (!object)
        return no_json();
    Result<json::Value> content = json::parse_content(*object);
    if (!content.ok())
        return schema(content.error().message);
    Result<RawVerdict> read = json::read_content<RawVerdict>(with_field_names(*content, kVerdictAliases));
    if (!read.ok())
        return schema(read.error().message);
    const RawVerdict& verdict = *read;
    const std::string note = clean(verdict.note);
    if (verdict.call) {
        const std::string word = verdict.call->name.value_or("none");
        const std::optional<JudgeAction> action = map_action(word);
        if (!action)
            return unknown_tool(word);
        return Judgment{clean(verdict.call->message), note, *action};
    }
    if (!verdict.action) {
        if (object->find("\"call\"") != std::string_view::npos)
            return Judgment{"", note, JudgeAction::None};
        return schema("missing \"action\"");
    }
    const std::optional<JudgeAction> action = map_action(*verdict.action);
    if (!action)
        return unknown_action(*verdict.action);
    std::string message = clean(verdict.message);
    if (message.empty() && rank(*action) > 0)
        message = note;
    return Judgment{std::move(message), note, *action};
}

Outcome judgment_from_tool_calls(std::string_view text, const std::vector<ToolCall>& calls) {
    if (!calls.empty()) {
        const ToolCall* taken = nullptr;
        JudgeAction taken_action = JudgeAction::None;
        for (const ToolCall& call : calls) {
            const std::optional<JudgeAction> action = map_action(call.name);
            if (!action)
                return unknown_tool(call.name);
            if (taken == nullptr || rank(*action) > rank(taken_action)) {
                taken = &call;
                taken_action = *action;
            }
        }
        return Judgment{std::string(text::trim(taken->message)), std::string(text::trim(text)), taken_action};
    }
    const bool looks_like_verdict =
        text.find('{') != std::string_view::npos &&
        (text.find("\"action\"") != std::string_view::npos || text.find("\"call\"") != std::string_view::npos);
    if (looks_like_verdict) {
        Outcome parsed = parse_judgment(text);
        if (std::holds_alternative<Judgment>(parsed))
            return parsed;
    }
    // A model that answers in plain prose is quiet.
    return Judgment{"", std::string(text::trim(text)), JudgeAction::None};
}

} // namespace omba::inference::parse
