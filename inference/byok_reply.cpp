#include "inference/byok_reply.h"

#include <cmath>

#include "base/json/json.h"
#include "base/text/white_space.h"
#include "inference/json_internal.h"

namespace omba::inference::byok {

namespace {

using detail::member;
using detail::string_member;
using json::Value;

std::optional<std::string> trimmed_member(const Value& document, std::string_view key) {
    const std::string* text = string_member(document, key);
    if (text == nullptr || text::is_blank(*text))
        return std::nullopt;
    return std::string(text::trim(*text));
}

const Value& first_if_array(const Value& document) {
    if (document.is_array() && !document.as_array().empty())
        return document.as_array().front();
    return document;
}

std::optional<double> number(const Value* value) {
    if (value == nullptr)
        return std::nullopt;
    switch (value->type()) {
    case Value::Type::Unsigned:
        return static_cast<double>(value->as_unsigned());
    case Value::Type::Signed:
        return static_cast<double>(value->as_signed());
    case Value::Type::Double:
        return value->as_double();
    default:
        return std::nullopt;
    }
}

// A count read as a float: negative becomes 0, the fraction is dropped.
std::optional<uint64_t> count(const Value* value) {
    std::optional<double> n = number(value);
    if (!n || std::isnan(*n))
        return std::nullopt;
    if (*n <= 0)
        return uint64_t{0};
    if (*n >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(*n);
}

std::string provider_error(const Value& error, bool accept_string) {
    if (const std::string* message = string_member(error, "message"))
        return "provider error: " + *message;
    if (accept_string && error.is_string())
        return "provider error: " + error.as_string();
    return "provider error: unknown error";
}

} // namespace

Result<Reply> openai_extract(const Value& raw) {
    const Value& document = first_if_array(raw);
    if (const Value* error = member(document, "error"))
        return Error(provider_error(*error, true));
    const Value* choices = member(document, "choices");
    const Value* first = choices != nullptr && choices->is_array() && !choices->as_array().empty()
                             ? &choices->as_array().front()
                             : nullptr;
    const Value* message = first != nullptr ? member(*first, "message") : nullptr;
    if (message == nullptr)
        return Error("response carried no choices[0].message");
    if (const std::string* refusal = string_member(*message, "refusal"); refusal != nullptr && !refusal->empty())
        return Error("the provider declined to judge this content: " + *refusal);

    Reply reply;
    reply.served_model = trimmed_member(document, "model");
    reply.served_provider = trimmed_member(document, "provider");
    const Value* content = member(*message, "content");
    const Value* tool_calls = member(*message, "tool_calls");
    json::Object assistant;
    assistant.set("role", "assistant");
    assistant.set("content", content != nullptr ? *content : Value());
    if (tool_calls != nullptr)
        assistant.set("tool_calls", *tool_calls);
    reply.assistant_message = Value(std::move(assistant));
    if (content != nullptr && content->is_string())
        reply.text = content->as_string();
    if (tool_calls != nullptr && tool_calls->is_array()) {
        for (const Value& call : tool_calls->as_array()) {
            if (const std::string* id = string_member(call, "id"))
                reply.tool_call_ids.push_back(*id);
            const Value* function = member(call, "function");
            const Value& holder = function != nullptr ? *function : call;
            ToolCall parsed;
            if (const std::string* name = string_member(holder, "name"))
                parsed.name = *name;
            // Arguments usually come as JSON text; text that does not read
            // stands for itself (and has no "message").
            Value arguments = member(holder, "arguments") != nullptr ? *member(holder, "arguments") : Value();
            if (arguments.is_string()) {
                Result<Value> read = json::parse(arguments.as_string());
                if (read.ok())
                    arguments = std::move(read).value();
            }
            if (const std::string* text = string_member(arguments, "message"))
                parsed.message = *text;
            reply.tool_calls.push_back(std::move(parsed));
        }
    }
    const std::string* finish = first != nullptr ? string_member(*first, "finish_reason") : nullptr;
    if (reply.text.empty() && reply.tool_calls.empty() && finish != nullptr && *finish == "length")
        return Error("the model hit its output token limit before replying (thinking models spend tokens on "
                     "reasoning first; raise max_tokens)");
    return reply;
}

Result<Reply> anthropic_extract(const Value& document) {
    if (const Value* error = member(document, "error"))
        return Error(provider_error(*error, false));
    const std::string* stop = string_member(document, "stop_reason");
    if (stop != nullptr && *stop == "refusal")
        return Error("the provider declined to judge this content");
    const Value* content = member(document, "content");
    if (content == nullptr || !content->is_array())
        return Error("response carried no content");

    Reply reply;
    reply.served_model = trimmed_member(document, "model");
    reply.served_provider = trimmed_member(document, "provider");
    json::Object assistant;
    assistant.set("role", "assistant");
    assistant.set("content", *content);
    reply.assistant_message = Value(std::move(assistant));
    for (const Value& block : content->as_array()) {
        const std::string* type = string_member(block, "type");
        if (type == nullptr)
            continue;
        if (*type == "text") {
            if (const std::string* text = string_member(block, "text")) {
                if (!reply.text.empty())
                    reply.text += '\n';
                reply.text += *text;
            }
        } else if (*type == "tool_use") {
            if (const std::string* id = string_member(block, "id"))
                reply.tool_call_ids.push_back(*id);
            ToolCall call;
            if (const std::string* name = string_member(block, "name"))
                call.name = *name;
            if (const Value* input = member(block, "input"))
                if (const std::string* message = string_member(*input, "message"))
                    call.message = *message;
            reply.tool_calls.push_back(std::move(call));
        }
    }
    if (reply.text.empty() && reply.tool_calls.empty() && stop != nullptr && *stop == "max_tokens")
        return Error("the model hit its output token limit before replying (raise max_tokens)");
    return reply;
}

Usage usage_from(bool openai, const Value& raw) {
    Usage usage;
    const Value* u = member(first_if_array(raw), "usage");
    if (u == nullptr)
        return usage;
    if (openai) {
        usage.input_tokens = count(member(*u, "prompt_tokens"));
        usage.output_tokens = count(member(*u, "completion_tokens"));
        if (const Value* details = member(*u, "prompt_tokens_details"))
            usage.cached_tokens = count(member(*details, "cached_tokens"));
        if (const Value* details = member(*u, "completion_tokens_details"))
            usage.reasoning_tokens = count(member(*details, "reasoning_tokens"));
        std::optional<double> cost = number(member(*u, "cost"));
        if (cost && std::isfinite(*cost) && *cost >= 0)
            usage.cost_usd = cost;
    } else {
        usage.input_tokens = count(member(*u, "input_tokens"));
        usage.output_tokens = count(member(*u, "output_tokens"));
        usage.cached_tokens = count(member(*u, "cache_read_input_tokens"));
    }
    return usage;
}

} // namespace omba::inference::byok
