#pragma once

// Reading the model's verdict: a JSON object in its free text, or its tool
// calls; the action words it may use; the cleaning of its texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "inference/byok_reply.h"

namespace omba::inference {

/// The verdict object the model writes when asked for JSON. The keys
/// "intervention" (action) and "reason", "observation", "observations"
/// (note) are read too.
struct RawCall {
    std::optional<std::string> name; ///< also "action" and "tool"
    std::optional<std::string> message;
};
struct RawVerdict {
    std::optional<std::string> action;
    std::optional<std::string> message;
    std::optional<std::string> note;
    std::optional<RawCall> call;
};

/// Why no verdict could be read.
struct ParseError {
    enum class Kind { NoJson, Schema, UnknownAction, UnknownTool };
    Kind kind;
    std::string text; ///< the whole text for the person
};

namespace parse {

/// The first JSON object in the text, read as the verdict.
[[nodiscard]] std::variant<engine::Judgment, ParseError> parse_judgment(std::string_view text);
/// The strongest of the tool calls, the free text as the note; without
/// calls, a verdict object in the text or a quiet answer.
[[nodiscard]] std::variant<engine::Judgment, ParseError> judgment_from_tool_calls(std::string_view text,
                                                                                  const std::vector<ToolCall>& calls);
/// A generous reading of an action word (trimmed, ASCII lower-cased).
std::optional<engine::JudgeAction> map_action(std::string_view word);
/// Trimmed, or empty when absent.
std::string clean(const std::optional<std::string>& text);

} // namespace parse
} // namespace omba::inference

namespace omba::json {

template <> struct Record<inference::RawCall> {
    using C = inference::RawCall;
    static constexpr std::string_view name = "RawCall";
    static constexpr auto members = json::members(optional("name", &C::name), optional("message", &C::message));
};

template <> struct Record<inference::RawVerdict> {
    using V = inference::RawVerdict;
    static constexpr std::string_view name = "RawVerdict";
    static constexpr auto members = json::members(optional("action", &V::action), optional("message", &V::message),
                                                  optional("note", &V::note), optional("call", &V::call));
};

} // namespace omba::json
