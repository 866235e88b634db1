#include "inference/byok_body.h"

#include "base/text/case_mapping.h"
#include "duvire/config/provider_presets.h"
#include "inference/json_internal.h"
#include "inference/prompt.h"

namespace omba::inference::byok {

namespace {

using detail::object;
using json::Array;
using json::Object;
using json::Value;

constexpr uint64_t kMaxTokens = 512;

Value ephemeral() {
    return object({{"type", "ephemeral"}});
}

Value text_block(std::string_view text, bool cached) {
    std::vector<json::Member> members{{"type", "text"}, {"text", Value(text)}};
    if (cached)
        members.emplace_back("cache_control", ephemeral());
    return object(std::move(members));
}

Value anthropic_tool_choice() {
    return object({{"type", "auto"}, {"disable_parallel_tool_use", true}});
}

Value openai_response_format(bool allow_message) {
    return object({{"type", "json_schema"},
                   {"json_schema",
                    object({{"name", "verdict"}, {"strict", true}, {"schema", verdict_schema_for(allow_message)}})}});
}

Value anthropic_output_config(bool allow_message) {
    return object({{"format", object({{"type", "json_schema"}, {"schema", verdict_schema_for(allow_message)}})}});
}

std::string system_prompt(bool tools, bool vision, const engine::JudgeContext& context, bool chat, bool allow_message) {
    const std::optional<std::string_view> strictness =
        context.strictness ? std::optional<std::string_view>(*context.strictness) : std::nullopt;
    return tools ? prompt::system_prompt_tools(vision, context.intention, strictness, chat, allow_message)
                 : prompt::system_prompt_json(vision, context.intention, strictness, chat, allow_message);
}

bool has_image_turns(const std::vector<ChatTurn>& turns) {
    for (const ChatTurn& turn : turns)
        if (turn.user_content.is_array() && turn.user_content.as_array().size() > 1)
            return true;
    return false;
}

Value tool_result(const std::string& id) {
    return object({{"type", "tool_result"}, {"tool_use_id", Value(id)}, {"content", "done"}});
}

bool type_is(const Value& part, std::string_view type) {
    const Value* found = part.find("type");
    return found != nullptr && found->is_string() && found->as_string() == type;
}

Array anthropic_chat_messages(const std::vector<ChatTurn>& turns, size_t keep_images_from, const Value& blocks) {
    Array messages;
    std::vector<std::string> pending;
    for (size_t i = 0; i < turns.size(); ++i) {
        const ChatTurn& turn = turns[i];
        Array content;
        for (const std::string& id : pending)
            content.push_back(tool_result(id));
        if (turn.user_content.is_array())
            for (const Value& block : turn.user_content.as_array())
                if (i >= keep_images_from || !type_is(block, "image"))
                    content.push_back(block);
        messages.push_back(object({{"role", "user"}, {"content", Value(std::move(content))}}));
        Value assistant = turn.assistant_message;
        // The end of the replayed history is the cache mark: everything before
        // the newest user message can be reused.
        if (i + 1 == turns.size() && assistant.is_object()) {
            Value* content_value = assistant.as_object().find("content");
            if (content_value != nullptr && content_value->is_array() && !content_value->as_array().empty() &&
                content_value->as_array().back().is_object())
                content_value->as_array().back().as_object().set("cache_control", ephemeral());
        }
        messages.push_back(std::move(assistant));
        pending = turn.tool_call_ids;
    }
    Array last;
    for (const std::string& id : pending)
        last.push_back(tool_result(id));
    for (const Value& block : blocks.as_array())
        last.push_back(block);
    messages.push_back(object({{"role", "user"}, {"content", Value(std::move(last))}}));
    return messages;
}

Array openai_chat_messages(const std::string& system, const std::vector<ChatTurn>& turns, size_t keep_images_from,
                           const Value& content) {
    Array messages;
    messages.push_back(object({{"role", "system"}, {"content", Value(system)}}));
    for (size_t i = 0; i < turns.size(); ++i) {
        const ChatTurn& turn = turns[i];
        Value user = turn.user_content;
        if (i < keep_images_from && user.is_array())
            user = Value(strip_openai_images(user.as_array()));
        messages.push_back(object({{"role", "user"}, {"content", std::move(user)}}));
        messages.push_back(turn.assistant_message);
        for (const std::string& id : turn.tool_call_ids)
            messages.push_back(object({{"role", "tool"}, {"tool_call_id", Value(id)}, {"content", "done"}}));
    }
    messages.push_back(object({{"role", "user"}, {"content", content}}));
    return messages;
}

uint64_t budget_of(config::Thinking level) {
    switch (level) {
    case config::Thinking::Low:
        return 1024;
    case config::Thinking::Medium:
        return 4096;
    case config::Thinking::High:
        return 16384;
    case config::Thinking::Off:
        break;
    }
    return 0;
}

} // namespace

bool openai_compatible(std::string_view provider) {
    const config::ProviderPreset* preset = config::preset_by_id(provider);
    return preset == nullptr || preset->openai_compatible;
}

Value anthropic_user_blocks(std::string_view text, const Images& images) {
    Array blocks{text_block(text, false)};
    for (const std::string& image : images)
        blocks.push_back(
            object({{"type", "image"},
                    {"source", object({{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", Value(image)}})}}));
    return Value(std::move(blocks));
}

Value openai_user_content(std::string_view text, const Images& images) {
    if (images.empty())
        return Value(text);
    Array parts{text_block(text, false)};
    for (const std::string& image : images)
        parts.push_back(object(
            {{"type", "image_url"}, {"image_url", object({{"url", Value("data:image/jpeg;base64," + image)}})}}));
    return Value(std::move(parts));
}

Value tool_input_schema() {
    return object({{"type", "object"},
                   {"properties",
                    object({{"message", object({{"type", "string"},
                                                {"description", Value(prompt::message_parameter_description())}})}})},
                   {"required", Value(Array{"message"})},
                   {"additionalProperties", false}});
}

Value verdict_schema_for(bool allow_message) {
    Array actions{"none"};
    if (allow_message)
        actions.push_back("message");
    for (const char* word : {"nudge", "cover", "lock"})
        actions.push_back(word);
    return object({{"type", "object"},
                   {"properties", object({{"action", object({{"type", "string"}, {"enum", Value(std::move(actions))}})},
                                          {"message", object({{"type", "string"}})},
                                          {"note", object({{"type", "string"}})}})},
                   {"required", Value(Array{"action", "message", "note"})},
                   {"additionalProperties", false}});
}

Value openai_tools(bool allow_message) {
    Array list;
    for (const prompt::Tool& tool : prompt::tools(allow_message))
        list.push_back(object({{"type", "function"},
                               {"function", object({{"name", Value(tool.name)},
                                                    {"description", Value(tool.description)},
                                                    {"parameters", tool_input_schema()},
                                                    {"strict", true}})}}));
    return Value(std::move(list));
}

Value anthropic_tools(bool allow_message) {
    Array list;
    for (const prompt::Tool& tool : prompt::tools(allow_message))
        list.push_back(object({{"name", Value(tool.name)},
                               {"description", Value(tool.description)},
                               {"input_schema", tool_input_schema()},
                               {"strict", true}}));
    return Value(std::move(list));
}

Value anthropic_body_full(std::string_view model, const engine::JudgeContext& context, const Images& images, bool tools,
                          bool allow_message) {
    const std::string system = system_prompt(tools, !images.empty(), context, false, allow_message);
    const std::string facts = prompt::render_facts(context, images.size());
    Value body = object(
        {{"model", Value(model)},
         {"max_tokens", Value(kMaxTokens)},
         {"system",
          Value(Array{text_block(system, true), text_block(prompt::render_timeline(context.timeline), true)})},
         {"messages", Value(Array{object({{"role", "user"}, {"content", anthropic_user_blocks(facts, images)}})})}});
    apply_output(body, false, tools, allow_message);
    return body;
}

Value openai_body_full(std::string_view model, const engine::JudgeContext& context, const Images& images, bool tools,
                       bool allow_message) {
    const std::string system = system_prompt(tools, !images.empty(), context, false, allow_message);
    const std::string facts = prompt::render_facts(context, images.size());
    Value body = object(
        {{"model", Value(model)},
         {"max_tokens", Value(kMaxTokens)},
         {"messages",
          Value(Array{object({{"role", "system"}, {"content", Value(system)}}),
                      object({{"role", "system"}, {"content", Value(prompt::render_timeline(context.timeline))}}),
                      object({{"role", "user"}, {"content", openai_user_content(facts, images)}})})}});
    apply_output(body, true, tools, allow_message);
    return body;
}

void apply_output(Value& body, bool openai, bool tools, bool allow_message) {
    if (!body.is_object())
        return;
    Object& keys = body.as_object();
    if (openai && tools) {
        keys.set("tools", openai_tools(allow_message));
        keys.set("tool_choice", "auto");
    } else if (openai) {
        keys.set("response_format", openai_response_format(allow_message));
    } else if (tools) {
        keys.set("tools", anthropic_tools(allow_message));
        keys.set("tool_choice", anthropic_tool_choice());
    } else {
        keys.set("output_config", anthropic_output_config(allow_message));
    }
}

std::vector<std::string> apply_thinking(Value& body, bool openai, std::string_view provider, config::Thinking level) {
    if (!body.is_object())
        return {};
    Object& keys = body.as_object();
    const uint64_t budget = budget_of(level);
    const bool on = level != config::Thinking::Off;
    if (!openai) {
        if (on) {
            keys.set("thinking", object({{"type", "enabled"}, {"budget_tokens", Value(budget)}}));
            keys.set("max_tokens", Value(budget + kMaxTokens));
        } else {
            keys.set("thinking", object({{"type", "disabled"}}));
        }
        return {"thinking"};
    }
    std::string key;
    if (provider == "llamacpp") {
        key = "chat_template_kwargs";
        keys.set(key, object({{"enable_thinking", on}}));
    } else if (provider == "openrouter") {
        key = "reasoning";
        keys.set(key, on ? object({{"effort", Value(json::enum_word(level))}}) : object({{"enabled", false}}));
    } else if (provider == "ollama") {
        key = "think";
        keys.set(key, on);
    } else {
        key = "reasoning_effort";
        keys.set(key, on ? Value(json::enum_word(level)) : Value("none"));
    }
    if (on)
        keys.set("max_tokens", Value(budget + kMaxTokens));
    if (provider == "openai") {
        if (const Value* max = keys.find("max_tokens")) {
            Value moved = *max;
            keys.erase("max_tokens");
            keys.set("max_completion_tokens", std::move(moved));
        }
    }
    return {key};
}

bool rejects_thinking(std::string_view error, const std::vector<std::string>& keys) {
    const std::string lower = text::to_ascii_lower(error);
    for (const std::string& key : keys)
        if (lower.find(text::to_ascii_lower(key)) != std::string::npos)
            return true;
    return lower.find("reasoning") != std::string::npos || lower.find("thinking") != std::string::npos;
}

void apply_provider_extras(Value& body, std::string_view provider) {
    if (provider == "openrouter" && body.is_object())
        body.as_object().set("usage", object({{"include", true}}));
}

Array strip_openai_images(const Array& parts) {
    Array kept;
    for (const Value& part : parts)
        if (!type_is(part, "image_url"))
            kept.push_back(part);
    return kept;
}

Value request_body(const config::ByokConfig& config, const engine::JudgeContext& context, const Images& images) {
    const bool openai = openai_compatible(config.provider);
    const bool tools = config.output == config::OutputStyle::Tools;
    Value body = openai ? openai_body_full(config.model, context, images, tools, config.allow_message)
                        : anthropic_body_full(config.model, context, images, tools, config.allow_message);
    (void)apply_thinking(body, openai, config.provider, config.thinking);
    apply_provider_extras(body, config.provider);
    return body;
}

ChatBody chat_request_body(const config::ByokConfig& config, const engine::JudgeContext& context, const Images& images,
                           const std::vector<ChatTurn>& turns, const std::vector<engine::TimelineEntry>& new_entries) {
    const bool openai = openai_compatible(config.provider);
    const bool tools = config.output == config::OutputStyle::Tools;
    const bool vision = !images.empty() || has_image_turns(turns);
    const std::string system = system_prompt(tools, vision, context, true, config.allow_message);
    const std::string check = prompt::render_tail_chat(context, images.size(), new_entries);
    const size_t keep = config.chat_image_turns;
    const size_t keep_images_from = turns.size() > keep ? turns.size() - keep : 0;

    ChatBody out;
    Object keys;
    keys.set("model", Value(config.model));
    keys.set("max_tokens", Value(kMaxTokens));
    if (openai) {
        out.user_content = openai_user_content(check, images);
        keys.set("messages", Value(openai_chat_messages(system, turns, keep_images_from, out.user_content)));
    } else {
        out.user_content = anthropic_user_blocks(check, images);
        keys.set("system", Value(Array{text_block(system, true)}));
        keys.set("messages", Value(anthropic_chat_messages(turns, keep_images_from, out.user_content)));
    }
    out.body = Value(std::move(keys));
    apply_output(out.body, openai, tools, config.allow_message);
    (void)apply_thinking(out.body, openai, config.provider, config.thinking);
    if (openai)
        apply_provider_extras(out.body, config.provider);
    return out;
}

} // namespace omba::inference::byok
