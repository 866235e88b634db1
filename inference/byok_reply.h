#pragma once

// Reading a provider's reply document in either dialect into one form, and
// the token usage it reports.

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "inference/trace.h"

namespace omba::inference {

struct ToolCall {
    std::string name;    ///< empty when the reply gave none
    std::string message; ///< the "message" argument; empty when absent or not a string

    bool operator==(const ToolCall&) const = default;
};

/// What a reply says, whatever the dialect.
struct Reply {
    std::string text; ///< the model's free text, untrimmed
    std::vector<ToolCall> tool_calls;
    std::vector<std::string> tool_call_ids; ///< of the calls that carried one
    std::optional<std::string> served_model;
    std::optional<std::string> served_provider;
    json::Value assistant_message; ///< to replay in a later chat request
};

namespace byok {

/// An OpenAI-compatible chat completion; the provider's error, a refusal,
/// no message or an output cut by the token limit give their texts.
[[nodiscard]] Result<Reply> openai_extract(const json::Value& document);
/// A Messages API reply, likewise.
[[nodiscard]] Result<Reply> anthropic_extract(const json::Value& document);
/// The usage the document reports; what is missing stays none.
Usage usage_from(bool openai, const json::Value& document);

} // namespace byok
} // namespace omba::inference
