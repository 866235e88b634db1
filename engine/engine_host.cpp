// The operations the host calls on their own: the screen-unchanged step,
// overrides, the flush of the open episode and the host's notes.

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/serialization.h"

namespace omba::engine {

std::optional<EngineEvent> EngineCore::static_tick(int64_t now) {
    m_last_signal_ms = std::max(m_last_signal_ms, now);
    std::optional<RungDecision> decision = m_ladder.static_step(now);
    if (!decision)
        return std::nullopt;
    const uint8_t climbed = decision->rung;
    const JudgeAction action = action_for_rung(climbed);

    Verdict verdict;
    verdict.reason = m_last_message
                         ? fmt::format("{} Still there after the {}.", *m_last_message, rung_name(climbed - 1))
                         : decision->reason;
    verdict.verdict_id = next_verdict_id();
    verdict.timestamp = now;
    verdict.action = action;
    verdict.signals_used = {"static"};
    const uint64_t seq = m_timeline.push_kind(
        now, TimelineKind::Static, action,
        fmt::format("{}: The screen did not change after the last intervention.", action_word(action)));
    // Recorded like any verdict, without asking the ladder again.
    Episode episode = record_verdict(verdict, climbed);
    return EngineEvent{std::move(episode), std::move(verdict), std::move(*decision), seq};
}

double EngineCore::override_rung(uint8_t rung) {
    const int64_t now = m_last_signal_ms;
    const double cost = m_ladder.record_override(rung, now);
    const JudgeAction action = action_for_rung(rung);

    Verdict verdict;
    verdict.verdict_id = next_verdict_id();
    verdict.timestamp = now;
    verdict.action = action;
    // The cost is a whole number and reads without a fraction: "cost 38".
    verdict.reason = fmt::format("Override of rung {} (cost {}).", rung, static_cast<long long>(cost));
    verdict.signals_used = {"override"};
    verdict.override_stamp = m_ladder.build_override_stamp(now, cost);
    m_timeline.push_kind(now, TimelineKind::Override, action,
                         fmt::format("The person overrode the {}.", rung_name(rung)));
    // Not the latest verdict, not counted, no episode: only the ledger keeps it.
    m_ledger.append(VerdictPayload{serialization::serialize_verdict(verdict), "override", rung});
    return cost;
}

std::optional<EngineEvent> EngineCore::flush() {
    std::optional<FinalizedEpisode> closed = m_episodes.finalize(m_last_signal_ms);
    if (!closed)
        return std::nullopt;
    Episode episode = std::move(closed->episode);
    episode.verdict = std::exchange(m_last_verdict, std::nullopt);
    episode.rung = std::exchange(m_episode_rung, 0);
    m_ledger.append(EpisodePayload{serialization::serialize_episode(episode)});
    if (!episode.verdict)
        return std::nullopt;

    RungDecision closing;
    closing.reason = "Closed.";
    closing.safe_close = m_ladder.current_rung() == 3;
    closing.rung = m_ladder.current_rung();
    Verdict verdict = *episode.verdict;
    return EngineEvent{std::move(episode), std::move(verdict), std::move(closing), std::nullopt};
}

uint64_t EngineCore::note(int64_t at, std::string_view text) {
    m_last_signal_ms = std::max(m_last_signal_ms, at);
    return m_timeline.push_kind(at, TimelineKind::Host, JudgeAction::None, text);
}

uint64_t EngineCore::note_release(int64_t at, std::string_view text) {
    const uint64_t seq = note(at, text);
    m_ladder.clear_grace();
    return seq;
}

FreshTimeline EngineCore::take_fresh_timeline() {
    return FreshTimeline{m_id, m_timeline.take_fresh()};
}

} // namespace omba::engine
