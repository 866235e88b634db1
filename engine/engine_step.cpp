// The signal step: intake, episodes, the pact, and either a rule verdict or a
// parked request for the judge; then recording the judge's answer.

#include <atomic>

#include <fmt/format.h>

#include "base/text/case_mapping.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "engine/engine.h"
#include "engine/serialization.h"

namespace omba::engine {

namespace {

// The only process-wide state of the engine; the first engine is number 1.
std::atomic<uint64_t> s_next_engine_id{1};

std::string trimmed_valid(std::string_view text) {
    return text::to_valid_utf8(text::trim(text));
}

std::vector<std::string> signals_for(const PolicyDecision& decision) {
    if (decision.matched_rule_ids.empty())
        return {"tier0"};
    std::vector<std::string> signals;
    signals.reserve(decision.matched_rule_ids.size() + 1);
    for (const std::string& id : decision.matched_rule_ids)
        signals.push_back("pact:" + text::to_valid_utf8(id));
    return signals;
}

Verdict plain_verdict(std::string verdict_id, int64_t now, JudgeAction action, std::string reason,
                      std::vector<std::string> signals_used) {
    Verdict verdict;
    verdict.verdict_id = std::move(verdict_id);
    verdict.timestamp = now;
    verdict.action = action;
    verdict.reason = std::move(reason);
    verdict.signals_used = std::move(signals_used);
    return verdict;
}

} // namespace

EvalInput eval_input_from(const Episode& current, const std::optional<EpisodeSurface>& surface) {
    EvalInput input;
    input.app = current.app;
    input.title = current.title;
    if (surface) {
        input.url = surface->url;
        input.category = surface->category;
    }
    return input;
}

std::string capitalize(std::string_view text) {
    return text::upper_first(text);
}

EngineCore::EngineCore(EngineConfig config)
    : m_pact(std::move(config.pact)), m_episodes(config.episode_options.value_or(EpisodeBuilderOptions::defaults())),
      m_ladder(config.ladder ? config.ladder->base_hold_ms : ladder::kDefaultBaseHoldMs,
               config.ladder ? config.ladder->strictness : m_pact.strictness),
      m_id(s_next_engine_id.fetch_add(1)) {}

std::string EngineCore::next_verdict_id() {
    return fmt::format("v-{}", m_next_verdict++);
}

void EngineCore::clear_host_inputs() {
    m_frames.clear();
    m_typed.reset();
    m_a11y_summary.reset();
    m_changes.reset();
}

void EngineCore::close_episode(Episode closed) {
    closed.verdict = std::exchange(m_last_verdict, std::nullopt);
    closed.rung = std::exchange(m_episode_rung, 0);
    m_ledger.append(EpisodePayload{serialization::serialize_episode(closed)});
}

Result<Step> EngineCore::begin_signal(const RawSignalLike& raw) {
    // 1. A refused signal changes nothing, host inputs included.
    Signal signal = OMBA_TRY(episode::normalize_signal(raw, m_last_signal_ms));
    const int64_t now = signal.timestamp;
    m_last_signal_ms = std::max(m_last_signal_ms, now);

    // 2. Episodes; a closed one carries the previous step's verdict.
    ConsumeResult consumed = m_episodes.consume(signal);
    if (consumed.closed)
        close_episode(std::move(*consumed.closed));

    // 3. The pact.
    const std::optional<EpisodeSurface> surface = m_episodes.open_surface();
    const PolicyDecision decision = pact::evaluate_policy(m_pact, eval_input_from(consumed.current, surface));
    std::string verdict_id = next_verdict_id();
    std::vector<std::string> signals_used = signals_for(decision);

    // 4. Typed text is noted before the verdict, so a judge sees it.
    if (std::optional<std::string> typed = std::exchange(m_typed, std::nullopt); typed && !text::is_blank(*typed))
        m_timeline.push_kind(now, TimelineKind::Typed, JudgeAction::None,
                             fmt::format("Typed: \"{}\"", text::trim(*typed)));

    // 5. A rule or the idle test decides, or the judge is asked.
    std::optional<Verdict> verdict;
    std::optional<uint64_t> seq;
    if (decision.disposition == Disposition::Allow) {
        verdict = pact::allow_verdict(decision, now, verdict_id, std::move(signals_used));
    } else if (decision.disposition == Disposition::Deny) {
        const uint8_t rung = m_ladder.current_rung();
        const bool lock = rung >= 3 || (rung == 2 && m_ladder.grace_until_ms() <= now);
        const JudgeAction action = lock ? JudgeAction::Lock : JudgeAction::Cover;
        verdict = pact::deny_verdict(decision, now, verdict_id, std::move(signals_used), action);
        seq = m_timeline.push_kind(now, TimelineKind::Rule, action,
                                   fmt::format("{}: {}", action_word(action), verdict->reason));
    } else if (surface && surface->idle) {
        verdict = plain_verdict(std::move(verdict_id), now, JudgeAction::None, "Idle \u2014 nobody is at the screen.",
                                std::move(signals_used));
    }
    if (verdict) {
        clear_host_inputs();
        return Step(conclude(std::move(*verdict), now, seq));
    }

    PendingJudgement pending;
    pending.request.context = context_for(consumed.current, surface, now);
    pending.request.frames = std::exchange(m_frames, {});
    clear_host_inputs();
    pending.verdict_id = std::move(verdict_id);
    pending.signals_used = std::move(signals_used);
    pending.engine_id = m_id;
    pending.timestamp = now;
    return Step(std::move(pending));
}

JudgeContext EngineCore::context_for(const Episode& current, const std::optional<EpisodeSurface>& surface,
                                     int64_t now) const {
    JudgeContext context;
    context.intention = m_pact.intention;
    // The pact's word, also when the configuration gave the ladder another.
    context.strictness = std::string(json::enum_word(m_pact.strictness));
    context.now = now;
    context.app = current.app;
    context.title = current.title;
    if (surface) {
        context.url = surface->url;
        context.category = surface->category;
    }
    context.a11y_summary = m_a11y_summary;
    context.timeline = m_timeline.recent();
    context.changes = m_changes;
    return context;
}

EngineEvent EngineCore::finish_with(PendingJudgement pending, JudgeAnswer answer,
                                    const JudgeCapabilities& capabilities) {
    const size_t frame_count = pending.request.frames.size();
    pending.request = {};

    const bool judged = std::holds_alternative<Judgment>(answer);
    Judgment judgment =
        judged ? std::move(std::get<Judgment>(answer))
               : Judgment{"Judge unavailable: " + std::get<JudgeError>(answer).message, "", JudgeAction::None};
    std::vector<std::string> signals_used = std::move(pending.signals_used);
    signals_used.push_back(fmt::format("judge:{}:{}frames", text::to_valid_utf8(capabilities.label), frame_count));
    const std::string message = trimmed_valid(judgment.message);
    const std::string note = trimmed_valid(judgment.note);
    const JudgeAction action = judgment.action;

    std::string reason;
    switch (action) {
    case JudgeAction::None:
        reason = !note.empty() ? note : !message.empty() ? message : "Nothing new.";
        break;
    case JudgeAction::Message:
        reason = !message.empty() ? message : !note.empty() ? note : "Nothing new.";
        break;
    case JudgeAction::Nudge:
    case JudgeAction::Cover:
    case JudgeAction::Lock:
        if (!message.empty())
            reason = message;
        else if (m_last_message)
            reason = *m_last_message;
        else
            reason = fmt::format("{} (no message).", capitalize(action_word(action)));
        if (judged && !message.empty())
            m_last_message = message;
        break;
    }

    std::optional<uint64_t> seq;
    if (judged) {
        const std::string memo = trimmed_valid(judgment.memo());
        if (!memo.empty() || action != JudgeAction::None)
            seq = m_timeline.push_kind(pending.timestamp, TimelineKind::Judge, action,
                                       fmt::format("{}: {}", action_word(action), memo.empty() ? reason : memo));
    }

    Verdict verdict = plain_verdict(std::move(pending.verdict_id), pending.timestamp, action, std::move(reason),
                                    std::move(signals_used));
    verdict.note = note;
    verdict.ai_invoked = true;
    verdict.ai_tier = capabilities.on_device ? 1 : 2;
    return conclude(std::move(verdict), pending.timestamp, seq);
}

EngineEvent EngineCore::conclude(Verdict verdict, int64_t now, std::optional<uint64_t> seq) {
    if (!verdict.ai_invoked && verdict.action == JudgeAction::None && m_ladder.current_rung() != 0)
        seq = m_timeline.push_kind(now, TimelineKind::Rule, JudgeAction::None, "none: " + verdict.reason);
    RungDecision decision = m_ladder.decide(verdict, now);
    Episode episode = record_verdict(verdict, decision.rung);
    return EngineEvent{std::move(episode), std::move(verdict), std::move(decision), seq};
}

Episode EngineCore::record_verdict(const Verdict& verdict, uint8_t rung) {
    m_last_verdict = verdict;
    m_episode_rung = std::max(m_episode_rung, rung);
    std::optional<Episode> open = m_episodes.open_episode();
    Episode episode;
    if (open) {
        episode = std::move(*open);
    } else {
        episode.episode_id = "none";
        episode.start_time = verdict.timestamp;
    }
    episode.verdict = verdict;
    episode.rung = m_episode_rung;
    m_ledger.append(VerdictPayload{serialization::serialize_verdict(verdict), episode.episode_id, rung});
    ++m_verdict_count;
    return episode;
}

EngineState EngineCore::state() const {
    EngineState state;
    state.mode = m_pact.mode;
    state.current_rung = m_ladder.current_rung();
    state.consecutive_off_task = m_ladder.consecutive_off_task();
    state.override_count = m_ladder.override_count();
    state.verdict_count = m_verdict_count;
    if (m_ladder.grace_until_ms() > 0)
        state.grace_until_ms = m_ladder.grace_until_ms();
    state.timeline = m_timeline.recent();
    state.open_episode = m_episodes.open_episode();
    if (state.open_episode) {
        state.open_episode->verdict = m_last_verdict;
        state.open_episode->rung = m_episode_rung;
    }
    return state;
}

} // namespace omba::engine
