#include "duvire/judge/chain_judge.h"

#include <fmt/format.h>

#include <array>

#include "base/json/json.h"
#include "base/text/chars.h"
#include "base/time/clock.h"
#include "duvire/config/seat_relay.h"
#include "inference/decide_answers.h"
#include "inference/steady.h"
#include "inference/trace.h"

namespace omba::judge {

namespace {

using inference::decide::Escalation;

constexpr std::string_view kNoLocalJudge = "on-device judging is not available in this build";
// How long the language model's last answer is held for the same screen.
constexpr uint64_t kHoldMs = 20'000;

constexpr std::array<std::string_view, 3> kReasons{"unsure", "weak", "unread"};

std::string_view reason_name(Escalation reason) {
    return kReasons[static_cast<size_t>(reason)];
}

bool is_text_model(std::string_view model_id) {
    for (std::string_view id : config::kOnDeviceModels)
        if (id == model_id)
            return true;
    return false;
}

std::variant<std::unique_ptr<inference::DeciderClient>, inference::DecideError>
build_decider(const config::DuvireConfig& settings, const ChainOptions& options) {
    if (std::optional<wire::SeatCredential> relay = seat::relay_of(settings))
        return inference::DeciderClient::relayed(
            seat::relayed_decider(settings),
            inference::DeciderRelay{relay->convex_url, relay->seat_id, relay->device_token}, options.decider);
    return inference::DeciderClient::create(settings.decider, options.decider);
}

uint64_t screen_chars(const engine::JudgeRequest& request) {
    const std::optional<std::string>& text = request.context.a11y_summary;
    return text ? text::count_chars(*text) : 0;
}

} // namespace

ChainJudge::ChainJudge(std::unique_ptr<inference::DeciderClient> decider, std::unique_ptr<inference::ByokJudge> llm,
                       inference::HoldOptions hold)
    : m_decider(std::move(decider)), m_llm(std::move(llm)), m_hold(kHoldMs, std::move(hold)) {
    if (!m_decider)
        m_decider_error = "the decider is not configured";
}

ChainJudge::ChainJudge(Result<std::unique_ptr<OnDeviceJudge>> local) : m_hold(kHoldMs) {
    if (local.ok() && local.value())
        m_local = std::move(local).value();
    else
        m_local = Unavailable{local.ok() ? std::string(kNoLocalJudge) : std::move(local).error().message};
}

std::unique_ptr<ChainJudge> ChainJudge::from_config(const config::DuvireConfig& settings,
                                                    const std::filesystem::path& models, const ChainOptions& options) {
    // 1. The on-device chain; nothing else is built.
    if (settings.judges_on_device()) {
        const std::string model_id = settings.decider.model_id();
        if (!options.on_device)
            return std::make_unique<ChainJudge>(Error(std::string(kNoLocalJudge)));
        return std::make_unique<ChainJudge>(options.on_device(models, model_id));
    }
    // 2. The decision service, through the household when the seat relays.
    std::unique_ptr<inference::DeciderClient> decider;
    std::optional<std::string> decider_error;
    auto built = build_decider(settings, options);
    if (auto* client = std::get_if<std::unique_ptr<inference::DeciderClient>>(&built))
        decider = std::move(*client);
    else
        decider_error = std::get<inference::DecideError>(built).display();
    // 3. The language model, only in "unsure" mode; a setting that does not
    // build is left out without a report.
    std::unique_ptr<inference::ByokJudge> llm;
    if (settings.llm_mode == config::LlmMode::Unsure && settings.llm) {
        config::ByokConfig setting = *settings.llm;
        setting.allow_message = setting.allow_message && settings.allow_message;
        Result<std::unique_ptr<inference::ByokJudge>> made = inference::ByokJudge::create(setting, options.llm);
        if (made.ok())
            llm = std::move(made).value();
    }
    auto chain = std::make_unique<ChainJudge>(std::move(decider), std::move(llm), options.hold);
    if (decider_error)
        chain->m_decider_error = std::move(decider_error);
    return chain;
}

engine::JudgeCapabilities ChainJudge::capabilities() const {
    if (const auto* judge = std::get_if<std::unique_ptr<OnDeviceJudge>>(&m_local))
        return {is_text_model((*judge)->model_id()) ? "local:adaptive" : "local:images", true, true};
    if (std::holds_alternative<Unavailable>(m_local))
        return {"local:unavailable", true, true};
    if (m_decider && m_llm)
        return {m_decider->config().id() + "+" + m_llm->capabilities().label, true, false};
    if (m_decider)
        return {m_decider->config().id(), true, false};
    if (m_llm)
        return {m_llm->capabilities().label, true, false};
    return {"none", true, false};
}

ChainOutcome ChainJudge::last_outcome() const {
    auto locked = m_outcome.lock();
    if (locked.poisoned())
        return ChainOutcome{};
    return *locked;
}

void ChainJudge::set(bool answered, std::string_view by, std::string_view route, std::optional<std::string> error,
                     std::optional<std::string> code) {
    ChainOutcome next{now_ms(), answered, std::string(by), std::string(route), std::move(error), std::move(code)};
    auto locked = m_outcome.lock();
    if (locked.poisoned())
        return;
    *locked = std::move(next);
}

engine::JudgeError ChainJudge::fail(std::string message, std::optional<std::string> code) {
    set(false, "none", "error", message, std::move(code));
    return engine::JudgeError{std::move(message)};
}

void ChainJudge::poison_outcome_for_test() {
    try {
        auto locked = m_outcome.lock();
        throw 0;
    } catch (int) {
    }
}

OnDeviceJudge* ChainJudge::local() const {
    const auto* judge = std::get_if<std::unique_ptr<OnDeviceJudge>>(&m_local);
    return judge != nullptr ? judge->get() : nullptr;
}

std::optional<std::string> ChainJudge::local_error() const {
    const auto* unavailable = std::get_if<Unavailable>(&m_local);
    return unavailable != nullptr ? std::optional<std::string>(unavailable->error) : std::nullopt;
}

TextWorker* ChainJudge::text_worker() const {
    OnDeviceJudge* judge = local();
    return judge != nullptr ? judge->text_worker() : nullptr;
}

engine::JudgeAnswer ChainJudge::judge(const engine::JudgeRequest& request) {
    if (on_device())
        return judge_on_device(request);
    return judge_remote(request);
}

engine::JudgeAnswer ChainJudge::judge_on_device(const engine::JudgeRequest& request) {
    OnDeviceJudge* judge = local();
    if (judge == nullptr)
        return fail(std::get<Unavailable>(m_local).error, "local_unavailable");
    Result<RoutedJudgment> routed = judge->judge(request);
    if (!routed.ok())
        return fail(std::move(routed).error().message, "local_unavailable");
    set(true, "local", routed->route, std::nullopt, std::nullopt);
    return std::move(routed->judgment);
}

engine::JudgeAnswer ChainJudge::judge_remote(const engine::JudgeRequest& request) {
    // 2. No decider: the language model alone, or nothing.
    if (!m_decider) {
        if (m_llm) {
            engine::JudgeAnswer answer = ask_llm(request, "no decision model is configured");
            if (auto* error = std::get_if<engine::JudgeError>(&answer))
                return fail(std::move(error->message), std::nullopt);
            return answer;
        }
        const std::string text =
            m_decider_error && !m_decider_error->empty() ? *m_decider_error : std::string("no judge is configured");
        return fail(text, "unconfigured");
    }

    // 3. The decision service, with one trace step for its look.
    const std::string decider_id = m_decider->config().id();
    const int64_t start = inference::steady_now_ms();
    std::variant<inference::Decided, inference::DecideError> outcome =
        m_decider->decide(request, m_decide_thresholds[0], m_decide_thresholds[1]);
    inference::JudgeStep step = inference::trace::step_from("decide", decider_id, request, request.frames.size());
    step.latency_ms = static_cast<uint64_t>(std::max<int64_t>(0, inference::steady_now_ms() - start));
    const uint64_t chars = screen_chars(request);

    if (auto* failure = std::get_if<inference::DecideError>(&outcome)) {
        const std::string text = failure->display();
        const std::string code(failure->reason_id());
        inference::trace::record_step(step.with_error(text));
        inference::trace::record_route("decide", decider_id, false, text);
        if (!m_llm)
            return fail(text, code);
        engine::JudgeAnswer answer = ask_llm(request, fmt::format("the decision model could not answer ({})", code));
        if (auto* error = std::get_if<engine::JudgeError>(&answer))
            return fail(fmt::format("{}; the LLM failed too: {}", text, error->message), code);
        return answer;
    }

    inference::Decided& decided = std::get<inference::Decided>(outcome);
    const std::string route_text = decided.route.escalated
                                       ? fmt::format("llm:{}", reason_name(decided.route.reason))
                                       : fmt::format("act:{}", engine::action_word(decided.route.action));
    if (decided.judgment) {
        step = step.with_judgment(*decided.judgment);
    } else {
        step.outcome = "escalate";
        if (m_llm)
            step.next = "llm";
    }
    json::Object detail;
    detail.set("answers", json::to_value(decided.answers));
    detail.set("images", json::Value(decided.images));
    step.detail = json::Value(std::move(detail));

    inference::TriageDebug triage;
    triage.at_ms = now_ms();
    triage.judge = decider_id;
    if (decided.answers.action) {
        triage.choice = decided.answers.action->choice;
        triage.probabilities = decided.answers.action->probabilities;
    }
    triage.breach = decided.answers.breach;
    triage.content = decided.answers.content;
    triage.explanation = decided.answers.explanation;
    triage.decision = route_text;
    triage.latency_ms = step.latency_ms.value_or(0);
    triage.screen_chars = chars;
    triage.images = decided.images;
    inference::trace::record_triage(triage);
    inference::trace::record_step(step);

    // 7. Settled with a judgment.
    if (decided.judgment) {
        inference::trace::record_route("decide", decider_id, false, std::nullopt);
        set(true, "decider", route_text, std::nullopt, std::nullopt);
        return std::move(*decided.judgment);
    }

    // 8. Escalated: the language model, a quiet answer, or the unread failure.
    const Escalation reason = decided.route.escalated ? decided.route.reason : Escalation::Unusable;
    const std::string reading = inference::decide::reading(decided.answers, reason);
    if (m_llm) {
        engine::JudgeAnswer answer = ask_llm(request, reading);
        if (auto* error = std::get_if<engine::JudgeError>(&answer))
            return fail(fmt::format("the LLM failed after the decider was {}: {}", reason_name(reason), error->message),
                        std::nullopt);
        return answer;
    }
    if (reason == Escalation::Unusable)
        return fail(reading, "malformed");
    set(true, "quiet", fmt::format("quiet:{}", reason_name(reason)), std::nullopt, std::nullopt);
    return engine::Judgment{"",
                            inference::decide::note_for(request.context, decided.answers, engine::JudgeAction::None),
                            engine::JudgeAction::None};
}

engine::JudgeAnswer ChainJudge::ask_llm(const engine::JudgeRequest& request, std::string_view trigger) {
    if (!m_llm)
        return engine::JudgeError{"no LLM"};
    const std::string route = fmt::format("llm:{}", trigger);

    // The same screen again soon after an answer: the held answer, no call.
    if (std::optional<inference::LlmHold::Replayed> held = m_hold.replay(request)) {
        inference::JudgeStep step = inference::trace::step_from("hold", "llm-hold", request, request.frames.size())
                                        .with_judgment(held->judgment);
        step.outcome = "replayed";
        step.trigger = held->quiet_hold ? "surface just cleared" : "same screen";
        inference::trace::record_step(std::move(step));
        set(true, "hold", route, std::nullopt, std::nullopt);
        return std::move(held->judgment);
    }

    engine::JudgeRequest asked{request.context, request.frames};
    asked.context.trigger = std::string(trigger);
    inference::trace::set_next_trigger(trigger);
    engine::JudgeAnswer answer = m_llm->judge(asked);
    const std::string label = m_llm->capabilities().label;
    if (auto* error = std::get_if<engine::JudgeError>(&answer)) {
        inference::trace::record_route("llm", label, false, error->message);
        return answer;
    }
    m_hold.record(request, std::get<engine::Judgment>(answer));
    inference::trace::record_route("llm", label, false, std::nullopt);
    set(true, "llm", route, std::nullopt, std::nullopt);
    return answer;
}

} // namespace omba::judge
