#include "inference/decider_client.h"

#include <cmath>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text/chars.h"
#include "base/text/white_space.h"
#include "base/time/clock.h"
#include "inference/backoff.h"
#include "inference/json_internal.h"
#include "inference/redact_internal.h"
#include "inference/trace.h"

namespace omba::inference {

namespace {

using Kind = DecideError::Kind;
using detail::object;
using json::Value;

constexpr int64_t kTimeoutMs = 8000;
constexpr int64_t kCredentialPauseMs = 60000;
constexpr int64_t kRelayPauseMs = 30000;
constexpr std::string_view kRevoked = "invalid or revoked device credential";

DecideError error(Kind kind, std::string text = {}) {
    return DecideError{kind, std::move(text), 0, 0};
}

// The time since `start` on the client's clock, never negative.
uint64_t since(const SteadyClock& clock, int64_t start) {
    return static_cast<uint64_t>(std::max<int64_t>(clock() - start, 0));
}

} // namespace

std::string DecideError::display() const {
    switch (kind) {
    case Kind::Unconfigured:
        return "the decider is not configured: " + text;
    case Kind::InvalidApiKey:
        return "the decider rejected the API key (HTTP 401)";
    case Kind::InsufficientQuota:
        return "the decider account is out of quota (HTTP 402)";
    case Kind::RateLimited:
        return fmt::format("the decider is rate-limiting; next check in {}s", seconds);
    case Kind::Rejected:
        return fmt::format("the decider refused the request (HTTP {}): {}", status, text);
    case Kind::Unreachable:
        return "the decider is unreachable: " + text;
    case Kind::Malformed:
        return "the decider's answer could not be read: " + text;
    }
    return text;
}

std::string_view DecideError::reason_id() const {
    switch (kind) {
    case Kind::Unconfigured:
        return "unconfigured";
    case Kind::InvalidApiKey:
        return "invalid_api_key";
    case Kind::InsufficientQuota:
        return "insufficient_quota";
    case Kind::RateLimited:
        return "rate_limited";
    case Kind::Rejected:
        return "rejected";
    case Kind::Unreachable:
        return "unreachable";
    case Kind::Malformed:
        return "malformed";
    }
    return "unreachable";
}

Result<std::string> DeciderRelay::action_url(std::string_view server) {
    std::string_view trimmed = text::trim(server);
    while (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://"))
        return Error("the device's Omba server address is missing");
    return std::string(trimmed) + "/api/action";
}

namespace decide_http {

Value relay_request(const DeciderRelay& relay, const Value& body) {
    return object(
        {{"path", "decide:relay"},
         {"args",
          object({{"seatId", Value(relay.seat_id)}, {"deviceToken", Value(relay.device_token)}, {"body", body}})},
         {"format", "json"}});
}

std::variant<HostAnswer, DecideError> relay_answer(std::string_view text, std::string_view device_token) {
    Result<Value> parsed = json::parse(text);
    if (!parsed.ok())
        return error(Kind::Unreachable, "Omba's server sent no answer: " + parsed.error().message);
    const Value& answer = *parsed;
    const Value* status = answer.find("status");
    if (status != nullptr && status->is_string() && status->as_string() == "success") {
        const Value* found = answer.find("value");
        const Value v = found != nullptr ? *found : Value();
        const Value* code = v.is_object() ? v.find("status") : nullptr;
        std::optional<double> number;
        if (code != nullptr && code->type() == Value::Type::Unsigned)
            number = static_cast<double>(code->as_unsigned());
        else if (code != nullptr && code->type() == Value::Type::Double)
            number = code->as_double();
        if (number && std::floor(*number) == *number && *number >= 100 && *number <= 599) {
            HostAnswer host;
            host.status = static_cast<uint16_t>(*number);
            if (const Value* body = v.find("body"); body != nullptr && body->is_string())
                host.body = body->as_string();
            if (const Value* retry = v.find("retryAfter"); retry != nullptr && retry->is_string())
                host.retry_after = retry->as_string();
            return host;
        }
        std::string had;
        if (v.is_null()) {
            had = "nothing";
        } else if (v.is_string()) {
            had = "a string";
        } else if (v.is_object()) {
            for (const auto& [key, ignored] : v.as_object())
                had += (had.empty() ? "" : ", ") + key;
        } else {
            had = "a non-object";
        }
        return error(Kind::Malformed, "Omba's server sent an answer without a status (it had: " + had + ")");
    }
    const Value* message = answer.find("errorMessage");
    const std::string text_of = message != nullptr && message->is_string() ? message->as_string() : "unknown error";
    if (text_of.find(kRevoked) != std::string::npos)
        return error(Kind::Unconfigured, "this device is no longer connected to a household");
    const std::string said = detail::without_secret(text_of, device_token);
    return error(Kind::Unreachable, "Omba's server: " + std::string(text::first_chars(said, 200)));
}

} // namespace decide_http

std::variant<std::unique_ptr<DeciderClient>, DecideError> DeciderClient::create(config::DeciderConfig config,
                                                                                DeciderOptions options) {
    return with_timeout(std::move(config), kTimeoutMs, std::move(options));
}

std::variant<std::unique_ptr<DeciderClient>, DecideError>
DeciderClient::with_timeout(config::DeciderConfig config, int64_t timeout_ms, DeciderOptions options) {
    if (Status valid = config.validate(); !valid.ok())
        return error(Kind::Unconfigured, valid.error().message);
    return std::unique_ptr<DeciderClient>(
        new DeciderClient(std::move(config), std::nullopt, timeout_ms, std::move(options)));
}

std::variant<std::unique_ptr<DeciderClient>, DecideError>
DeciderClient::relayed(config::DeciderConfig config, DeciderRelay relay, DeciderOptions options) {
    Result<std::string> url = DeciderRelay::action_url(relay.server);
    if (!url.ok())
        return error(Kind::Unconfigured, url.error().message);
    if (text::is_blank(relay.seat_id) || text::is_blank(relay.device_token))
        return error(Kind::Unconfigured, "this device is not connected to a household");
    config.api_key.clear();
    return std::unique_ptr<DeciderClient>(
        new DeciderClient(std::move(config), std::move(relay), kTimeoutMs, std::move(options)));
}

DeciderClient::DeciderClient(config::DeciderConfig config, std::optional<DeciderRelay> relay, int64_t timeout_ms,
                             DeciderOptions options)
    : m_config(std::move(config)), m_relay(std::move(relay)), m_options(std::move(options)),
      m_client(http::Limits{timeout_ms, timeout_ms, m_options.max_body_bytes}) {}

// Neither the key nor the device token ever reaches a text made here, even
// when a service quotes them back.
std::string DeciderClient::scrubbed(std::string text) const {
    text = detail::without_secret(std::move(text), m_config.api_key);
    return m_relay ? detail::without_secret(std::move(text), m_relay->device_token) : text;
}

void DeciderClient::pause(int64_t duration_ms, std::optional<DecideError> stored) {
    auto held = m_pause.lock();
    if (!held.poisoned())
        *held = Pause{m_options.steady() + duration_ms, std::move(stored)};
}

DecideError DeciderClient::fail_and_pause(DecideError failure, int64_t pause_ms) {
    pause(pause_ms, failure);
    return failure;
}

std::variant<Value, DecideError> DeciderClient::post(const Value& body) {
    {
        auto held = m_pause.lock();
        const int64_t now = m_options.steady();
        if (!held.poisoned() && *held && (*held)->until > now) {
            if ((*held)->error)
                return *(*held)->error;
            DecideError limited = error(Kind::RateLimited);
            limited.seconds = static_cast<uint64_t>(std::max<int64_t>(((*held)->until - now) / 1000, 1));
            return limited;
        }
    }
    if (m_relay)
        return post_relayed(body);

    Result<std::string> url = m_config.url();
    if (!url.ok())
        return error(Kind::Unconfigured, url.error().message);
    http::Request request;
    request.url = *url;
    request.headers = {{"content-type", "application/json"},
                       {"authorization", "Bearer " + std::string(text::trim(m_config.api_key))}};
    if (m_config.provider == config::DeciderProvider::OpenRouter)
        request.headers.emplace_back("x-title", "Omba Duvire");
    request.carries_credential = true;
    request.body = json::write_compact(body);
    Result<http::Response> response = m_client.send(request);
    if (!response.ok())
        return error(Kind::Unreachable, scrubbed(response.error().message));
    if (response->body_error)
        return error(Kind::Unreachable, "read response: " + *response->body_error);
    return evaluate(response->status, response->body, response->header("retry-after"));
}

std::variant<Value, DecideError> DeciderClient::post_relayed(const Value& body) {
    Result<std::string> url = DeciderRelay::action_url(m_relay->server);
    if (!url.ok())
        return error(Kind::Unconfigured, url.error().message);
    http::Request request;
    request.url = *url;
    request.headers = {{"content-type", "application/json"}};
    request.carries_credential = true; // the device token travels in the body
    if (!m_options.development)
        request.plain_http_hosts = {};
    request.body = json::write_compact(decide_http::relay_request(*m_relay, body));
    Result<http::Response> response = m_client.send(request);
    if (!response.ok())
        return error(Kind::Unreachable, "Omba's server: " + scrubbed(response.error().message));
    auto relay_failure = [&](DecideError failure) {
        failure.text = scrubbed(std::move(failure.text));
        return fail_and_pause(failure, failure.kind == Kind::Unconfigured ? kCredentialPauseMs : kRelayPauseMs);
    };
    if (response->status < 400) {
        if (response->body_error)
            return error(Kind::Unreachable, "read Omba's answer: " + *response->body_error);
        auto answer = decide_http::relay_answer(response->body, m_relay->device_token);
        if (DecideError* failure = std::get_if<DecideError>(&answer))
            return relay_failure(std::move(*failure));
        const HostAnswer& host = std::get<HostAnswer>(answer);
        return evaluate(host.status, host.body, host.retry_after);
    }
    const std::string text = response->body_error ? std::string() : response->body;
    auto answer = decide_http::relay_answer(text, m_relay->device_token);
    if (const HostAnswer* host = std::get_if<HostAnswer>(&answer))
        return evaluate(host->status, host->body, host->retry_after);
    if (text.find(kRevoked) != std::string::npos)
        return relay_failure(std::get<DecideError>(std::move(answer)));
    return fail_and_pause(error(Kind::Unreachable, fmt::format("Omba's server answered HTTP {}", response->status)),
                          kRelayPauseMs);
}

std::variant<Value, DecideError> DeciderClient::evaluate(uint16_t status, const std::string& body,
                                                         std::optional<std::string_view> retry_after) {
    if (status >= 200 && status <= 299) {
        Result<Value> parsed = json::parse(body);
        if (!parsed.ok())
            return error(Kind::Malformed, "not JSON: " + parsed.error().message);
        return std::move(parsed).value();
    }
    if (std::optional<uint64_t> wait = byok_http::backoff_for(status, retry_after)) {
        const int64_t wait_ms = static_cast<int64_t>(*wait) * 1000;
        if (status == 429) {
            pause(wait_ms, std::nullopt); // calls meanwhile report the seconds left
            DecideError limited = error(Kind::RateLimited);
            limited.seconds = *wait;
            return limited;
        }
        return fail_and_pause(error(Kind::Unreachable, fmt::format("HTTP {}; retrying in {}s", status, *wait)),
                              wait_ms);
    }
    if (status == 401)
        return fail_and_pause(error(Kind::InvalidApiKey), kCredentialPauseMs);
    if (status == 402)
        return fail_and_pause(error(Kind::InsufficientQuota), kCredentialPauseMs);
    if (status >= 500 && status <= 599)
        return error(Kind::Unreachable, fmt::format("HTTP {}", status));
    // The secrets leave the whole body before it is cut, so that no part of
    // one survives the cut.
    DecideError rejected =
        error(Kind::Rejected, std::string(text::first_chars(text::collapse_white_space(scrubbed(body)), 200)));
    rejected.status = status;
    if (status == 403)
        return fail_and_pause(rejected, kCredentialPauseMs);
    return rejected;
}

std::variant<Decided, DecideError> DeciderClient::decide(const engine::JudgeRequest& request, double none_threshold,
                                                         double act_threshold) {
    const int64_t start = m_options.steady();
    const std::vector<decide::Attachment> attachments = images(m_config, request);
    const Value body = decide::request_body(m_config, request.context, attachments);
    const uint64_t request_bytes = json::write_compact(body).size();
    const uint64_t prepare_ms = since(m_options.steady, start);
    const uint64_t sent = std::min(attachments.size(), decide::kMaxScreenshots);

    const int64_t exchange_start = m_options.steady();
    std::variant<Answers, DecideError> outcome = [&]() -> std::variant<Answers, DecideError> {
        auto answer = post(body);
        if (DecideError* failure = std::get_if<DecideError>(&answer))
            return std::move(*failure);
        Result<Answers> parsed = decide::parse_response(std::get<Value>(answer));
        if (!parsed.ok())
            return error(Kind::Malformed, scrubbed(parsed.error().message));
        return std::move(parsed).value();
    }();
    const uint64_t latency_ms = since(m_options.steady, exchange_start);

    JudgeCall call;
    call.at_ms = now_ms();
    call.judge = m_config.id();
    call.served_provider = std::string(json::enum_word(m_config.provider));
    call.latency_ms = latency_ms;
    call.prepare_ms = prepare_ms;
    call.total_ms = since(m_options.steady, start);
    call.request_bytes = request_bytes;
    call.images = sent;
    if (const Answers* answers = std::get_if<Answers>(&outcome)) {
        call.served_model = answers->served_model;
        call.usage = answers->usage;
        call.ok = true;
    } else {
        call.error = std::get<DecideError>(outcome).display();
    }
    trace::record_call(call);
    if (DecideError* failure = std::get_if<DecideError>(&outcome))
        return std::move(*failure);

    Decided decided;
    decided.answers = std::get<Answers>(std::move(outcome));
    decided.route = decide::route(decided.answers.action, none_threshold, act_threshold);
    if (!decided.route.escalated)
        decided.judgment = decide::judgment_for(decided.route.action, decided.answers, request.context);
    decided.latency_ms = latency_ms;
    decided.images = sent;
    return decided;
}

Value DeciderClient::models_list() {
    std::optional<std::string> url = m_config.models_url();
    http::Request request;
    request.method = "GET";
    request.url = *url;
    request.headers = {{"authorization", "Bearer " + std::string(text::trim(m_config.api_key))}};
    request.carries_credential = true;
    Result<http::Response> response = m_client.send(request);
    if (!response.ok())
        return object({{"error", Value(scrubbed(response.error().message))}});
    if (response->status >= 400)
        return object({{"error", Value(fmt::format("HTTP {}", response->status))}});
    if (response->body_error)
        return Value();
    Result<Value> parsed = json::parse(response->body);
    if (!parsed.ok())
        return Value();
    json::Array ids;
    if (const Value* data = parsed->find("data"); data != nullptr && data->is_array())
        for (const Value& model : data->as_array())
            if (const Value* id = model.find("id"))
                ids.push_back(*id);
    return Value(std::move(ids));
}

Value DeciderClient::probe() {
    std::vector<json::Member> report{
        {"provider", Value(json::enum_word(m_config.provider))},
        {"model", Value(m_config.model_id())},
        {"via", m_relay ? "omba" : "direct"},
    };
    Result<std::string> url = m_config.url();
    report.emplace_back("url", !m_relay && url.ok() ? Value(*url) : Value());
    if (!m_relay && m_config.models_url())
        report.emplace_back("models", models_list());

    engine::JudgeRequest request;
    request.context = decide::probe_context();
    const int64_t start = m_options.steady();
    auto outcome = decide(request, decide::kNoneThreshold, decide::kActThreshold);
    const uint64_t elapsed = since(m_options.steady, start);
    if (const DecideError* failure = std::get_if<DecideError>(&outcome)) {
        report.emplace_back("ok", false);
        report.emplace_back("error", Value(failure->display()));
        report.emplace_back("code", Value(failure->reason_id()));
        return object(std::move(report));
    }
    const Decided& decided = std::get<Decided>(outcome);
    const Status passed = decide::probe_passed(decided.answers);
    report.emplace_back("ok", passed.ok());
    report.emplace_back("latency_ms", Value(elapsed));
    report.emplace_back("answers", json::to_value(decided.answers));
    report.emplace_back("reading", Value(decide::reading(decided.answers, std::nullopt)));
    if (!passed.ok())
        report.emplace_back("error", Value(passed.error().message));
    return object(std::move(report));
}

} // namespace omba::inference
