#pragma once

// The accountability engine: a pact, a judge, the episode builder, the ladder,
// the timeline and the ledger, driven one activity signal at a time.
//
// A step decided by the pact or the idle rule completes in `begin_signal`. A
// step that needs the judge comes in two halves so that the host can call the
// judge without holding the engine: `begin_signal` parks the request in a
// `PendingJudgement`, the host asks the judge, and `finish_judgement` records
// the answer. Every engine takes a number from one process-wide counter, so an
// answer parked by an engine that has since been replaced is dropped.
//
// The engine takes no locks and reads no clock: the host holds it under one
// lock and every instant comes with the signal or from the caller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "engine/episode.h"
#include "engine/evaluation.h"
#include "engine/judge.h"
#include "engine/ladder.h"
#include "engine/ledger.h"
#include "engine/pact.h"
#include "engine/signal.h"
#include "engine/timeline.h"
#include "engine/verdict.h"

namespace omba::engine {

struct LadderSettings {
    int64_t base_hold_ms = ladder::kDefaultBaseHoldMs;
    Strictness strictness = Strictness::Gentle;
};

struct EngineConfig {
    Pact pact;
    std::optional<EpisodeBuilderOptions> episode_options; ///< absent: the defaults
    std::optional<LadderSettings> ladder;                 ///< absent: 90000 ms and the pact's strictness
};

/// The parked half of a judged step. Move-only: one parked step gives one
/// answer.
struct PendingJudgement {
    std::string verdict_id;
    std::vector<std::string> signals_used;
    JudgeRequest request;
    uint64_t engine_id = 0; ///< the engine that parked it
    int64_t timestamp = 0;  ///< the step's time

    PendingJudgement() = default;
    PendingJudgement(PendingJudgement&&) = default;
    PendingJudgement& operator=(PendingJudgement&&) = default;
    PendingJudgement(const PendingJudgement&) = delete;
    PendingJudgement& operator=(const PendingJudgement&) = delete;
};

struct EngineEvent {
    Episode episode; ///< with this verdict and the episode's highest rung filled in
    Verdict verdict;
    RungDecision intervention;
    std::optional<uint64_t> timeline_seq; ///< the entry written about this verdict, if any
};

/// The answer of `begin_signal`: done, or the judge must be asked.
using Step = std::variant<EngineEvent, PendingJudgement>;

struct EngineState {
    Mode mode = Mode::SelfMode;
    uint8_t current_rung = 0;
    uint32_t consecutive_off_task = 0;
    uint32_t override_count = 0;
    uint64_t verdict_count = 0;
    std::optional<int64_t> grace_until_ms; ///< present only when greater than 0
    std::vector<TimelineEntry> timeline;   ///< the recent window
    std::optional<Episode> open_episode;   ///< with the latest verdict and rung filled in
};

/// The timeline entries written since the host last took them, with the
/// number of the engine that wrote them.
struct FreshTimeline {
    uint64_t engine_id = 0;
    std::vector<TimelineEntry> entries;
};

/// Everything of the engine that does not depend on the judge's type.
class EngineCore {
public:
    explicit EngineCore(EngineConfig config);
    EngineCore(EngineCore&&) = default;
    EngineCore& operator=(EngineCore&&) = default;
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    uint64_t id() const { return m_id; }

    // Host inputs for the next step, consumed by it whatever its outcome
    // (except when the signal is refused).
    void set_current_frames(std::vector<SharedCapture> frames) { m_frames = std::move(frames); }
    void set_typed(std::optional<std::string> typed) { m_typed = std::move(typed); }
    void set_a11y_summary(std::optional<std::string> summary) { m_a11y_summary = std::move(summary); }
    void set_changes(std::optional<ChangeFlags> changes) { m_changes = changes; }

    /// The first half of a step. Fails only with "unknown signal type: {}",
    /// changing nothing.
    [[nodiscard]] Result<Step> begin_signal(const RawSignalLike& raw);

    /// The screen stayed the same after an intervention: climbs one rung.
    std::optional<EngineEvent> static_tick(int64_t now);
    /// Records that the person overrode `rung`; answers the cost.
    double override_rung(uint8_t rung);
    /// Closes the open episode and writes it to the ledger; answers an event
    /// only when the episode had a verdict.
    std::optional<EngineEvent> flush();
    /// A note from the host; answers the entry's seq.
    uint64_t note(int64_t at, std::string_view text);
    /// A note that also ends grace, so the next off-task verdict applies at once.
    uint64_t note_release(int64_t at, std::string_view text);
    FreshTimeline take_fresh_timeline();

    EngineState state() const;

    const Pact& pact() const { return m_pact; }
    const Ledger& ledger() const { return m_ledger; }
    const Timeline& timeline() const { return m_timeline; }
    const ladder::Escalator& escalator() const { return m_ladder; }
    uint64_t verdict_count() const { return m_verdict_count; }
    int64_t last_signal_ms() const { return m_last_signal_ms; }
    const std::optional<Verdict>& last_verdict() const { return m_last_verdict; }

protected:
    /// The second half of a judged step, once the engine's id was checked.
    EngineEvent finish_with(PendingJudgement pending, JudgeAnswer answer, const JudgeCapabilities& capabilities);

private:
    std::string next_verdict_id();
    void close_episode(Episode closed);
    EngineEvent conclude(Verdict verdict, int64_t now, std::optional<uint64_t> seq);
    Episode record_verdict(const Verdict& verdict, uint8_t rung);
    JudgeContext context_for(const Episode& current, const std::optional<EpisodeSurface>& surface, int64_t now) const;
    void clear_host_inputs();

    Pact m_pact;
    EpisodeBuilder m_episodes;
    ladder::Escalator m_ladder;
    Ledger m_ledger;
    Timeline m_timeline;
    uint64_t m_id;                             // from the process-wide counter
    uint64_t m_next_verdict = 0;               // numbers the next verdict id
    uint64_t m_verdict_count = 0;              // every verdict except overrides
    int64_t m_last_signal_ms = 0;              // latest signal or screen-unchanged time
    std::optional<Verdict> m_last_verdict;     // taken into the episode when it closes
    uint8_t m_episode_rung = 0;                // highest rung of the open episode
    std::optional<std::string> m_last_message; // latest judge message with nudge or stronger
    std::vector<SharedCapture> m_frames;       // host input
    std::optional<std::string> m_typed;        // host input
    std::optional<std::string> m_a11y_summary; // host input
    std::optional<ChangeFlags> m_changes;      // host input
};

/// The engine over a judge of type J, held through a shared handle.
template <Judge J> class Engine : public EngineCore {
public:
    Engine(EngineConfig config, std::shared_ptr<J> judge) : EngineCore(std::move(config)), m_judge(std::move(judge)) {}

    /// Records the judge's answer; answers nothing (and changes nothing) when
    /// the judgement was parked by another engine.
    std::optional<EngineEvent> finish_judgement(PendingJudgement pending, JudgeAnswer answer) {
        if (pending.engine_id != id())
            return std::nullopt;
        JudgeCapabilities capabilities = m_judge->capabilities();
        return finish_with(std::move(pending), std::move(answer), capabilities);
    }

    /// A whole step, calling the judge while the caller holds the engine.
    [[nodiscard]] Result<EngineEvent> process_signal(const RawSignalLike& raw) {
        Step step = OMBA_TRY(begin_signal(raw));
        if (auto* done = std::get_if<EngineEvent>(&step))
            return std::move(*done);
        auto& pending = std::get<PendingJudgement>(step);
        JudgeAnswer answer = m_judge->judge(pending.request);
        JudgeCapabilities capabilities = m_judge->capabilities();
        return finish_with(std::move(pending), std::move(answer), capabilities);
    }

    const std::shared_ptr<J>& judge() const { return m_judge; }

private:
    std::shared_ptr<J> m_judge; // shared with the host
};

/// The current episode's app and title with the open episode's URL and category.
EvalInput eval_input_from(const Episode& current, const std::optional<EpisodeSurface>& surface);
/// The first character upper-cased by the full mapping, the rest unchanged.
std::string capitalize(std::string_view text);

} // namespace omba::engine

namespace omba::json {

template <> struct Record<engine::EngineEvent> {
    static constexpr std::string_view name = "EngineEvent";
    static constexpr auto members = json::members(required("episode", &engine::EngineEvent::episode),
                                                  required("verdict", &engine::EngineEvent::verdict),
                                                  required("intervention", &engine::EngineEvent::intervention),
                                                  optional("timeline_seq", &engine::EngineEvent::timeline_seq));
};

template <> struct Record<engine::EngineState> {
    static constexpr std::string_view name = "EngineState";
    static constexpr auto members = json::members(
        required("mode", &engine::EngineState::mode), required("current_rung", &engine::EngineState::current_rung),
        required("consecutive_off_task", &engine::EngineState::consecutive_off_task),
        required("override_count", &engine::EngineState::override_count),
        required("verdict_count", &engine::EngineState::verdict_count),
        optional("grace_until_ms", &engine::EngineState::grace_until_ms),
        required("timeline", &engine::EngineState::timeline),
        optional("open_episode", &engine::EngineState::open_episode));
};

} // namespace omba::json
