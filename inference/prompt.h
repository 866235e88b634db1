#pragma once

// Every text the language-model judge puts in front of the model: the system
// prompts (answers as JSON or as tool calls), the per-check facts, the
// timeline, the chat-mode message of one check and the settings page's
// preview. The texts are part of the design and live only in prompt.cpp.
// The system prompt carries nothing that changes between checks, so a
// provider's prompt cache can reuse it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/judge.h"

namespace omba::inference::prompt {

/// One intervention tool: its name and what the model is told it does.
struct Tool {
    std::string_view name;
    std::string_view description;
};

/// The tools offered: "message", "nudge", "cover", "lock", without
/// "message" when plain messages are not allowed.
std::span<const Tool> tools(bool allow_message);
/// The description of every tool's one parameter, "message".
std::string_view message_parameter_description();

/// "HH:MM:SS" in UTC of a millisecond instant; a negative one is 00:00:00.
std::string time_of_day(int64_t ms);

std::string system_prompt_json(bool vision, std::string_view guidelines, std::optional<std::string_view> strictness,
                               bool chat, bool allow_message);
std::string system_prompt_tools(bool vision, std::string_view guidelines, std::optional<std::string_view> strictness,
                                bool chat, bool allow_message);

/// Appends "{label}: {trimmed value}\n" when the value is present and not blank.
void push_field(std::string& out, std::string_view label, const std::optional<std::string>& value);

/// The facts of one check; `images` is the number of screenshots attached.
std::string render_facts(const engine::JudgeContext& context, size_t images);
/// "Timeline (UTC):" and one line per entry.
std::string render_timeline(const std::vector<engine::TimelineEntry>& entries);
/// A check's text in chat memory: what happened since the last reply, then
/// the facts.
std::string render_tail_chat(const engine::JudgeContext& context, size_t images,
                             const std::vector<engine::TimelineEntry>& new_entries);

/// Everything the model would receive, for the settings page.
std::string preview_prompt_full(std::string_view guidelines, std::optional<std::string_view> strictness, bool tools,
                                bool chat, int64_t now_ms, bool allow_message);

} // namespace omba::inference::prompt
