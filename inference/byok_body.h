#pragma once

// The JSON bodies the language-model judge sends: the Messages API
// (Anthropic) and OpenAI-compatible chat completions, single-shot or with
// chat memory, answers as JSON or as tool calls, and the reasoning settings
// of each provider. Pure builders; objects are sorted maps, so every body is
// written with its keys in ascending order.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "duvire/config/judging_settings.h"
#include "engine/judge.h"

namespace omba::inference {

/// One remembered exchange of chat memory.
struct ChatTurn {
    std::vector<std::string> tool_call_ids; ///< the model's tool calls in that turn, in order
    json::Value user_content;               ///< exactly as sent in that turn
    json::Value assistant_message;          ///< replayed unchanged

    bool operator==(const ChatTurn&) const = default;
};

namespace byok {

/// Screenshots as standard base64 JPEG text, one per display in order.
using Images = std::vector<std::string>;

/// Whether a provider word speaks the OpenAI-compatible dialect: every
/// provider without a preset does, and every preset so marked.
bool openai_compatible(std::string_view provider);

json::Value anthropic_user_blocks(std::string_view text, const Images& images);
json::Value openai_user_content(std::string_view text, const Images& images);

json::Value tool_input_schema();
json::Value verdict_schema_for(bool allow_message);
json::Value openai_tools(bool allow_message);
json::Value anthropic_tools(bool allow_message);

/// Single-shot bodies of each dialect before the reasoning settings.
json::Value anthropic_body_full(std::string_view model, const engine::JudgeContext& context, const Images& images,
                                bool tools, bool allow_message);
json::Value openai_body_full(std::string_view model, const engine::JudgeContext& context, const Images& images,
                             bool tools, bool allow_message);

/// Adds the answer-format keys; a body that is not an object stays as it is.
void apply_output(json::Value& body, bool openai, bool tools, bool allow_message);
/// Adds the one reasoning key of the provider and answers it (empty when
/// the body is not an object); "max_tokens" follows the reasoning budget.
std::vector<std::string> apply_thinking(json::Value& body, bool openai, std::string_view provider,
                                        config::Thinking level);
/// Whether a provider's error text names the reasoning settings.
bool rejects_thinking(std::string_view error, const std::vector<std::string>& keys);
/// OpenRouter reports usage when asked.
void apply_provider_extras(json::Value& body, std::string_view provider);
/// The parts without their images.
json::Array strip_openai_images(const json::Array& parts);

/// The single-shot body of a check ("timeline" memory).
json::Value request_body(const config::ByokConfig& config, const engine::JudgeContext& context, const Images& images);

struct ChatBody {
    json::Value body;
    json::Value user_content; ///< this check's, to remember with the answer
};
/// The chat-memory body: the replayed turns, then this check's message.
ChatBody chat_request_body(const config::ByokConfig& config, const engine::JudgeContext& context, const Images& images,
                           const std::vector<ChatTurn>& turns, const std::vector<engine::TimelineEntry>& new_entries);

} // namespace byok
} // namespace omba::inference
