#include "inference/byok_judge.h"

#include <fmt/format.h>

#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "base/text/case_mapping.h"
#include "base/text/chars.h"
#include "base/text/white_space.h"
#include "base/time/clock.h"
#include "inference/backoff.h"
#include "inference/frame_jpeg.h"
#include "inference/redact_internal.h"
#include "inference/trace.h"
#include "inference/verdict.h"

namespace omba::inference {

namespace {

// A failure of `post` after which the provider is paused: never resent.
enum class PostError { Other = 1, Paused };

constexpr std::string_view kCannotBeUsed = "; this provider or model cannot be used";

std::string judge_id(const config::ByokConfig& c) {
    return fmt::format("byok:{}:{}:{}:think-{}:{}", c.provider, c.model, json::enum_word(c.output),
                       json::enum_word(c.thinking), json::enum_word(c.memory));
}

std::string format_failure(const ParseError& error) {
    return "the model did not answer in the required format (" + error.text + ")" + std::string(kCannotBeUsed);
}

std::variant<engine::Judgment, ParseError> verdict_of(bool tools, const Reply& reply) {
    return tools ? parse::judgment_from_tool_calls(reply.text, reply.tool_calls) : parse::parse_judgment(reply.text);
}

void remove_keys(json::Value& body, const std::vector<std::string>& keys) {
    if (!body.is_object())
        return;
    for (const std::string& key : keys)
        body.as_object().erase(key);
}

json::Value nullable(const std::optional<std::string>& v) {
    return v ? json::Value(*v) : json::Value();
}
json::Value nullable(const std::optional<uint64_t>& v) {
    return v ? json::Value(*v) : json::Value();
}
json::Value nullable(const std::optional<double>& v) {
    return v ? json::Value(*v) : json::Value();
}

json::Value call_detail(const JudgeCall& call) {
    return json::Value(json::Object::from_members({{"served_model", nullable(call.served_model)},
                                                   {"served_provider", nullable(call.served_provider)},
                                                   {"input_tokens", nullable(call.usage.input_tokens)},
                                                   {"output_tokens", nullable(call.usage.output_tokens)},
                                                   {"cached_tokens", nullable(call.usage.cached_tokens)},
                                                   {"cost_usd", nullable(call.usage.cost_usd)},
                                                   {"history_turns", json::Value(call.history_turns)}}));
}

} // namespace

Result<std::unique_ptr<ByokJudge>> ByokJudge::create(config::ByokConfig config, ByokOptions options) {
    OMBA_TRY(config.validate());
    return std::unique_ptr<ByokJudge>(new ByokJudge(std::move(config), std::move(options)));
}

ByokJudge::ByokJudge(config::ByokConfig config, ByokOptions options)
    : m_config(std::move(config)), m_id(judge_id(m_config)), m_openai(byok::openai_compatible(m_config.provider)),
      m_options(std::move(options)), m_client(m_options.limits) {}

engine::JudgeCapabilities ByokJudge::capabilities() const {
    return {m_id, true, false};
}

int64_t ByokJudge::elapsed_since(int64_t start) const {
    return std::max<int64_t>(m_options.steady() - start, 0);
}

// Providers sometimes quote the key they refused; it never reaches a text.
std::string ByokJudge::scrubbed(std::string text) const {
    return detail::without_secret(std::move(text), m_config.api_key);
}

engine::JudgeAnswer ByokJudge::judge(const engine::JudgeRequest& request) {
    // 1. A pause answers at once, without a request and untraced.
    {
        auto paused = m_paused_until.lock();
        const int64_t now = m_options.steady();
        if (!paused.poisoned() && *paused && **paused > now) {
            const int64_t seconds = std::max<int64_t>((**paused - now) / 1000, 1);
            return engine::JudgeError{fmt::format("provider rate-limited; next judgement in {}s", seconds)};
        }
    }
    const int64_t start = m_options.steady();

    // 3. Screenshots, encoded once at the configured width.
    byok::Images images;
    for (const engine::SharedCapture& frame : request.frames) {
        Result<std::string> b64 = byok_http::frame_to_jpeg_b64_at(*frame, m_config.image_width);
        if (!b64.ok())
            return engine::JudgeError{b64.error().message};
        images.push_back(std::move(b64).value());
    }

    // 4. The body; in chat memory the history is copied under its lock.
    json::Value body;
    std::optional<json::Value> user_content;
    uint64_t history_turns = 0;
    if (m_config.memory == config::Memory::Timeline) {
        body = byok::request_body(m_config, request.context, images);
    } else {
        std::vector<engine::TimelineEntry> new_entries;
        std::vector<ChatTurn> turns;
        {
            auto chat = m_chat.lock();
            if (chat.poisoned())
                return engine::JudgeError{"poisoned lock: another task failed inside"};
            const std::vector<engine::TimelineEntry>& timeline = request.context.timeline;
            if (chat->last_seq)
                for (const engine::TimelineEntry& entry : timeline)
                    if (entry.seq > *chat->last_seq)
                        new_entries.push_back(entry);
            if (!timeline.empty()) {
                uint64_t largest = 0;
                for (const engine::TimelineEntry& entry : timeline)
                    largest = std::max(largest, entry.seq);
                chat->last_seq = largest; // also when this judgement fails later
            }
            turns = chat->turns;
        }
        history_turns = turns.size();
        byok::ChatBody chat_body = byok::chat_request_body(m_config, request.context, images, turns, new_entries);
        body = std::move(chat_body.body);
        user_content = std::move(chat_body.user_content);
    }
    const uint64_t prepare_ms = static_cast<uint64_t>(elapsed_since(start));
    JudgeStep step = trace::step_from("ai", m_id, request, images.size());
    const uint64_t request_bytes = json::write_compact(body).size();

    // 8, 9. The exchange and the verdict.
    Result<Exchange> exchange = reply(body);
    std::optional<std::string> failure;
    engine::Judgment judgment;
    if (!exchange.ok()) {
        failure = exchange.error().message;
    } else {
        auto verdict = verdict_of(m_config.output == config::OutputStyle::Tools, exchange->reply);
        if (const ParseError* error = std::get_if<ParseError>(&verdict))
            failure = format_failure(*error);
        else
            judgment = std::get<engine::Judgment>(std::move(verdict));
    }
    const uint64_t total_ms = static_cast<uint64_t>(elapsed_since(start));

    JudgeCall call;
    call.at_ms = now_ms();
    call.judge = m_id;
    call.prepare_ms = prepare_ms;
    call.total_ms = total_ms;
    call.request_bytes = request_bytes;
    call.images = images.size();
    call.history_turns = history_turns;
    if (failure) {
        // Whatever made the text, the key leaves it whole before the trace
        // cuts it.
        failure = scrubbed(std::move(*failure));
        call.latency_ms = total_ms > prepare_ms ? total_ms - prepare_ms : 0;
        call.error = std::string(text::first_chars(*failure, 200));
        trace::record_call(call);
        trace::record_step(step.with_error(*failure));
        return engine::JudgeError{*failure};
    }

    if (user_content)
        remember_turn(exchange->reply, std::move(*user_content));
    call.served_model = exchange->reply.served_model;
    call.served_provider = exchange->reply.served_provider;
    call.latency_ms = exchange->latency_ms;
    call.usage = exchange->usage;
    call.tps = byok::tokens_per_second(call.usage.output_tokens, call.latency_ms);
    call.ok = true;
    trace::record_call(call);

    // A plain message the person has not allowed becomes a quiet note.
    if (!m_config.allow_message && judgment.action == engine::JudgeAction::Message) {
        judgment.action = engine::JudgeAction::None;
        if (text::is_blank(judgment.note))
            judgment.note = std::move(judgment.message);
        judgment.message.clear();
    }
    step = step.with_judgment(judgment);
    if (std::optional<JudgeCall> last = trace::last_call())
        step.detail = call_detail(*last);
    trace::record_step(std::move(step));
    return judgment;
}

void ByokJudge::remember_turn(const Reply& reply, json::Value user_content) {
    auto chat = m_chat.lock();
    if (chat.poisoned())
        return;
    chat->turns.push_back({reply.tool_call_ids, std::move(user_content), reply.assistant_message});
    const size_t max = m_config.chat_max_turns == 0 ? 1 : m_config.chat_max_turns;
    size_t keep = m_config.chat_keep_turns;
    if (keep == 0)
        keep = 1;
    if (keep > max)
        keep = max;
    if (chat->turns.size() >= max)
        chat->turns.erase(chat->turns.begin(), chat->turns.end() - static_cast<std::ptrdiff_t>(keep));
}

Result<ByokJudge::Exchange> ByokJudge::reply(const json::Value& body) {
    json::Value sent = body;
    // Which keys the reasoning settings add, learnt on a scratch copy.
    json::Value scratch = body;
    const std::vector<std::string> keys = byok::apply_thinking(scratch, m_openai, m_config.provider, m_config.thinking);
    if (m_thinking_rejected.load(std::memory_order_relaxed) && !keys.empty())
        remove_keys(sent, keys);

    const int64_t start = m_options.steady();
    Result<json::Value> document = post(sent);
    // One resend without the reasoning settings when the provider names them
    // in a client error, except inside a pause: a paused provider gets nothing.
    if (!document.ok() && !document.error().is(PostError::Paused) && document.error().message.starts_with("HTTP 4") &&
        !keys.empty() && byok::rejects_thinking(document.error().message, keys)) {
        m_thinking_rejected.store(true, std::memory_order_relaxed);
        remove_keys(sent, keys);
        document = post(sent);
    }
    if (!document.ok())
        return Error(document.error().message);
    Exchange out;
    out.latency_ms = static_cast<uint64_t>(elapsed_since(start));
    out.usage = byok::usage_from(m_openai, *document);
    Result<Reply> extracted = m_openai ? byok::openai_extract(*document) : byok::anthropic_extract(*document);
    if (!extracted.ok())
        return Error(scrubbed(extracted.error().message));
    out.reply = std::move(extracted).value();
    return out;
}

Result<json::Value> ByokJudge::post(const json::Value& body) {
    Result<std::string> url = m_config.url();
    if (!url.ok())
        return Error(url.error().message, PostError::Other);
    const std::string key(text::trim(m_config.api_key));
    http::Request request;
    request.url = *url;
    request.headers.emplace_back("content-type", "application/json");
    if (!m_openai) {
        request.headers.emplace_back("x-api-key", key);
        request.headers.emplace_back("anthropic-version", "2023-06-01");
    } else if (!key.empty()) {
        request.headers.emplace_back("authorization", "Bearer " + key);
    }
    request.carries_credential = !key.empty();
    request.body = json::write_compact(body);

    Result<http::Response> answer = m_client.send(request);
    if (!answer.ok())
        return Error(scrubbed("network error: " + answer.error().message), PostError::Other);
    const http::Response& response = *answer;
    if (response.status < 400) {
        if (response.body_error)
            return Error("read response: " + *response.body_error, PostError::Other);
        Result<json::Value> document = json::parse(response.body);
        if (!document.ok())
            return Error("provider returned non-JSON: " + document.error().message, PostError::Other);
        return std::move(document).value();
    }

    const std::optional<uint64_t> pause = byok_http::backoff_for(response.status, response.header("retry-after"));
    // A body that cannot be read whole counts as empty. The key leaves the
    // whole body before any part of it is cut into a text, so that a key
    // quoted back across the cut leaves no piece behind.
    const std::string body_text = response.body_error ? std::string() : scrubbed(response.body);
    const std::string snippet = text::collapse_white_space(body_text);
    if (pause) {
        {
            auto paused = m_paused_until.lock();
            if (!paused.poisoned())
                *paused = m_options.steady() + static_cast<int64_t>(*pause) * 1000;
        }
        std::string extra;
        if (!snippet.empty())
            extra = " (" + std::string(text::first_chars(snippet, 160)) + ")";
        return Error(fmt::format("HTTP {}: the provider is rate-limiting or overloaded; pausing judgements for {}s{}",
                                 response.status, *pause, extra),
                     PostError::Paused);
    }
    if (Result<json::Value> document = json::parse(body_text); document.ok()) {
        Result<Reply> extracted = m_openai ? byok::openai_extract(*document) : byok::anthropic_extract(*document);
        if (!extracted.ok() && extracted.error().message.starts_with("provider error:"))
            return Error(scrubbed(fmt::format("HTTP {}: {}", response.status, extracted.error().message)),
                         PostError::Other);
    }
    if (snippet.empty())
        return Error(fmt::format("HTTP {} from provider", response.status), PostError::Other);
    return Error(fmt::format("HTTP {} from provider: {}", response.status, text::first_chars(snippet, 240)),
                 PostError::Other);
}

Status ByokJudge::ping() {
    Result<std::string> image = byok_http::frame_to_jpeg_b64_at(byok::probe_image(), m_config.image_width);
    if (!image.ok())
        return Error(image.error().message);
    Result<Exchange> exchange = reply(byok::probe_body(m_config, {std::move(image).value()}));
    if (!exchange.ok())
        return Error(exchange.error().message);
    Status passed = byok::probe_passed(m_config.output == config::OutputStyle::Tools, exchange->reply);
    if (passed.ok())
        return passed;
    const std::string& text = passed.error().message;
    return Error(text.ends_with(kCannotBeUsed) ? text : text + std::string(kCannotBeUsed));
}

namespace byok {

engine::JudgeContext probe_context(bool tools) {
    engine::JudgeContext context;
    context.intention = fmt::format(
        "Connection test. The screenshot attached to this check is a plain background with ONE coloured square on "
        "it. Look at the screenshot and {}, with the message being ONLY the colour of the square as one lowercase "
        "English word (for example \"blue\"). Leave the note empty. This is not a real check: do not nudge, cover or "
        "lock.",
        tools ? "call the message tool" : "reply with \"action\": \"message\"");
    context.strictness = "firm";
    context.app = "Omba";
    context.title = "Connection test";
    context.now = 0;
    return context;
}

engine::RawCapture probe_image() {
    engine::RawCapture capture;
    capture.width = 320;
    capture.height = 200;
    capture.pixels.assign(320 * 200 * 4, 255);
    for (uint32_t y = 52; y < 52 + 96; ++y) {
        for (uint32_t x = 112; x < 112 + 96; ++x) {
            uint8_t* pixel = &capture.pixels[(y * 320 + x) * 4];
            pixel[0] = 220;
            pixel[1] = 30;
            pixel[2] = 30;
        }
    }
    return capture;
}

json::Value probe_body(const config::ByokConfig& config, const Images& images) {
    config::ByokConfig probe = config;
    probe.allow_message = true;
    return request_body(probe, probe_context(config.output == config::OutputStyle::Tools), images);
}

Status probe_passed(bool tools, const Reply& reply) {
    auto verdict = verdict_of(tools, reply);
    if (const ParseError* error = std::get_if<ParseError>(&verdict))
        return Error(format_failure(*error));
    if (tools && reply.tool_calls.empty())
        return Error("the model answered but never called a tool; this provider or model cannot use tool calls");
    const engine::Judgment& judgment = std::get<engine::Judgment>(verdict);
    const std::string lower = text::to_ascii_lower(judgment.message);
    for (std::string_view colour : {"red", "crimson", "scarlet"})
        if (lower.find(colour) != std::string::npos)
            return ok();
    std::string words;
    json::append_quoted(words, text::first_chars(judgment.message, 60));
    return Error("the model answered in the right format but could not see the test image (it said " + words +
                 ", the square is red); this model has no vision, or the provider dropped the image \u2014 pick a "
                 "vision model");
}

std::optional<double> tokens_per_second(std::optional<uint64_t> output_tokens, uint64_t latency_ms) {
    if (!output_tokens || latency_ms == 0)
        return std::nullopt;
    return static_cast<double>(*output_tokens) / (static_cast<double>(latency_ms) / 1000.0);
}

} // namespace byok
} // namespace omba::inference
