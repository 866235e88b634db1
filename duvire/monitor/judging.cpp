// The judging and enforcement half of a monitor pass: the signal or the
// static step, the judgement with the engine lock free, the blind hold, and
// the shaped intervention on screen.

#include <fmt/format.h>

#include <algorithm>

#include "base/text/white_space.h"
#include "duvire/monitor/pass_internal.h"

namespace omba::monitor::pass {

namespace {

constexpr int64_t kOnDeviceMaxGraceMs = 18'000;
constexpr uint64_t kMinLockBaseSecs = 5;
constexpr uint64_t kMaxLockBaseSecs = 600;

void mark_unanswered(LoopState& state, int64_t now_ms) {
    if (!state.unanswered_since)
        state.unanswered_since = now_ms;
}

// Takes the engine's number and the timeline entries written since the last take.
void take_timeline(DuvireEngine& engine, Pass& pass) {
    engine::FreshTimeline fresh = engine.take_fresh_timeline();
    pass.engine_id = fresh.engine_id;
    pass.entries = std::move(fresh.entries);
}

// 1. The on-device text worker.
void worker_step(Pass& pass, const LoopState& state) {
    judge::TextWorker* worker = pass.chain->text_worker();
    if (worker == nullptr)
        return;
    if (state.fresh || pass.focus_changed || !pass.focus || pass.blind_reason)
        worker->reset();
    pass.worker_finished = worker->finished();
}

enum class Step { Neither, Signal, Static };

// 2. A new signal, the static step, or neither.
Step choose_step(Context& c, Pass& pass) {
    LoopState& st = c.state;
    Step step = Step::Neither;
    if (pass.focus) {
        bool due = pass.focus_changed || pass.worker_finished || pass.display_changed;
        if (pass.image_only())
            due = due || st.unanswered_since || pass.site_flagged || st.fresh;
        else
            due = due || pass.typed || pass.text_changed || st.fresh || pass.site_flagged || st.unanswered_since;
        step = due || judgement_pending(st) ? Step::Signal : Step::Static;
    }
    pass.fresh_at_signal = st.fresh;
    st.fresh = false;
    for (platform::Frame& frame : pass.frames) {
        auto capture = std::make_shared<engine::RawCapture>();
        capture->pixels = std::move(frame.rgba);
        capture->captured_at = pass.now_ms;
        capture->width = frame.width;
        capture->height = frame.height;
        pass.captures.push_back(std::move(capture));
    }
    pass.frames.clear();
    if (pass.display_changed)
        ++st.shots;
    return pass.blind_reason ? Step::Neither : step;
}

engine::RawSignalLike raw_signal(const sensing::SensedSignal& s) {
    return engine::RawSignalLike{s.timestamp, s.kind,     s.app,          s.url,
                                 s.title,     s.category, s.idle_seconds, s.media_playing};
}

// 4. The judgement, with no engine lock held while the chain judges.
void judge_pending(Context& c, Pass& pass, engine::PendingJudgement pending_judgement) {
    LoopState& st = c.state;
    const std::shared_ptr<judge::ChainJudge> chain = c.host.judge();
    const int64_t started = c.timing.steady_ms();
    engine::JudgeAnswer answer = chain->judge(pending_judgement.request);
    const judge::ChainOutcome outcome = chain->last_outcome();
    const int64_t elapsed = std::max<int64_t>(c.timing.steady_ms() - started, 0);
    if (outcome.answered)
        st.unanswered_since.reset();
    else
        mark_unanswered(st, pass.now_ms);
    {
        auto status = c.shared.status.lock();
        if (!status.poisoned()) {
            if (outcome.by == "local") {
                if (judge::TextWorker* worker = chain->text_worker()) {
                    const judge::WorkerStats stats = worker->stats();
                    status->mirel_checks = stats.checks;
                    status->last_mirel_ms = stats.last_ms;
                }
                if (outcome.route.find("image") != std::string::npos) {
                    ++status->image_checks;
                    status->last_local_ms = static_cast<uint64_t>(elapsed);
                }
            }
            status->judge = outcome;
            status->last_judged_ms = pass.now_ms;
        }
    }
    c.host.on_engine([&](DuvireEngine& engine) {
        pass.event = engine.finish_judgement(std::move(pending_judgement), std::move(answer));
        if (pass.event)
            take_timeline(engine, pass);
    });
}

// 3. The engine signal.
void signal_step(Context& c, Pass& pass) {
    LoopState& st = c.state;
    sensing::SensedSignal signal =
        pass.focus_signal
            ? *pass.focus_signal
            : sensing::NativeFocus{pass.focus->app, pass.focus->title, pass.focus->url}.to_signal(pass.now_ms);
    if (pass.site_label)
        signal.category = pass.site_label;
    send_signal_payload(c, pass, signal);

    const engine::ChangeFlags changes{pass.focus_changed, pass.text_changed || pass.fresh_at_signal,
                                      pass.display_changed || pass.fresh_at_signal || judgement_pending(st),
                                      pass.typed_chars > 0};
    std::optional<std::string> screen_text;
    if (pass.judges_text) {
        const std::string_view trimmed = text::trim(*pass.judges_text);
        if (!trimmed.empty())
            screen_text = std::string(trimmed);
    }
    std::optional<Result<engine::Step>> step;
    const bool armed = c.host.on_engine([&](DuvireEngine& engine) {
        if (!pass.captures.empty())
            engine.set_current_frames(pass.captures);
        engine.set_typed(pass.typed);
        engine.set_a11y_summary(screen_text);
        engine.set_changes(changes);
        step = engine.begin_signal(raw_signal(signal));
        if (step->ok() && std::holds_alternative<engine::EngineEvent>(**step))
            take_timeline(engine, pass);
    });
    if (!armed || !step) {
        mark_unanswered(st, pass.now_ms);
        return;
    }
    if (!step->ok()) {
        c.shared.error(fmt::format("engine: {}", step->error().message));
        return;
    }
    if (auto* event = std::get_if<engine::EngineEvent>(&**step)) {
        pass.event = std::move(*event);
        return;
    }
    judge_pending(c, pass, std::get<engine::PendingJudgement>(std::move(**step)));
}

// 5. The static step.
void static_step(Context& c, Pass& pass) {
    c.host.on_engine([&](DuvireEngine& engine) { pass.event = engine.static_tick(pass.now_ms); });
    if (pass.event)
        c.host.on_engine([&](DuvireEngine& engine) { take_timeline(engine, pass); });
}

json::Value hold_event(const protect::Intervention& hold) {
    json::Object event;
    event.set("actuated", json::Value(true));
    event.set("intervention", json::to_value(hold));
    event.set("kind", json::Value("hold"));
    return json::Value(std::move(event));
}

// 6. The blind hold.
void blind_hold(Context& c, Pass& pass) {
    LoopState& st = c.state;
    const protect::ProtectionPolicy& protection = pass.settings.protection;
    const bool armed = pass.on_device || protection.hold_when_blind;
    int64_t grace_ms = static_cast<int64_t>(std::max<uint32_t>(protection.blind_grace_secs, 1)) * 1000;
    if (pass.on_device)
        grace_ms = std::min(grace_ms, kOnDeviceMaxGraceMs);
    if (armed) {
        if (pass.blind_reason) {
            if (st.blind_since && pass.now_ms - *st.blind_since >= grace_ms)
                pass.hold_reason = pass.blind_reason;
        } else if (st.unanswered_since && pass.now_ms - *st.unanswered_since >= grace_ms) {
            const judge::ChainOutcome outcome = c.host.judge()->last_outcome();
            pass.hold_reason =
                fmt::format("Duvire cannot judge the screen: {}", outcome.error.value_or("no judge answered"));
        }
    }
    const std::optional<protect::Intervention> up = c.device.enforcer->showing();
    if (pass.hold_reason) {
        const protect::Intervention hold = pass.on_device
                                               ? protect::Intervention(protect::intervention::Cover{*pass.hold_reason})
                                               : protect::Intervention(protect::intervention::Hold{*pass.hold_reason});
        if (up != hold) {
            if (Status applied = c.device.enforcer->apply(hold); !applied.ok())
                c.shared.error(fmt::format("hold: {}", applied.error().message));
            c.sink.intervention(hold_event(hold));
        }
    } else if (up && std::holds_alternative<protect::intervention::Hold>(*up)) {
        (void)c.device.enforcer->release();
        json::Object event;
        event.set("actuated", json::Value(true));
        event.set("kind", json::Value("release_hold"));
        c.sink.intervention(json::Value(std::move(event)));
        note(c.host, pass.now_ms, "Duvire can see and judge again; the hold lifted.");
    }
    auto status = c.shared.status.lock();
    if (!status.poisoned()) {
        status->holding = pass.hold_reason.has_value();
        status->hold_reason = pass.hold_reason;
    }
}

std::string intervention_text(const engine::EngineEvent& event) {
    const std::string_view reason = text::trim(event.verdict.reason);
    return reason.empty() ? event.intervention.reason : std::string(reason);
}

// 7. The shaped intervention and the judge's message.
void enforce(Context& c, Pass& pass) {
    if (!pass.event || pass.hold_reason)
        return;
    const engine::EngineEvent& event = *pass.event;
    platform::Enforcer& enforcer = *c.device.enforcer;
    if (event.intervention.applied) {
        const std::optional<protect::Intervention> up = enforcer.showing();
        const uint64_t base_ms =
            std::clamp<uint64_t>(pass.settings.ladder.lock_base_secs, kMinLockBaseSecs, kMaxLockBaseSecs) * 1000;
        const bool cover_up = up && std::holds_alternative<protect::intervention::Cover>(*up);
        std::optional<protect::Intervention> shaped =
            c.state.ladder.shape(event.intervention.rung, intervention_text(event), pass.now_ms, base_ms, cover_up);
        if (!shaped) {
            if (up && std::holds_alternative<protect::intervention::Nudge>(*up))
                (void)enforcer.release();
        } else if (Status applied = enforcer.apply(*shaped); !applied.ok()) {
            c.shared.error(fmt::format("enforce: {}", applied.error().message));
            if (std::holds_alternative<protect::intervention::Nudge>(*shaped)) {
                note(c.host, pass.now_ms, "The reminder could not be shown.");
                c.state.fresh = true;
            }
        } else {
            pass.shown = std::move(shaped);
        }
    }
    if (event.verdict.action == engine::JudgeAction::Message && event.verdict.ai_invoked &&
        pass.settings.allow_message) {
        const protect::Intervention message = protect::intervention::Message{event.verdict.reason};
        // A message the enforcer could not show is not reported as shown.
        if (enforcer.apply(message).ok() && !pass.shown)
            pass.shown = message;
    }
}

} // namespace

void judge_and_enforce(Context& c, Pass& pass) {
    worker_step(pass, c.state);
    const Step step = choose_step(c, pass);
    if (step == Step::Signal)
        signal_step(c, pass);
    else if (step == Step::Static)
        static_step(c, pass);
    blind_hold(c, pass);
    enforce(c, pass);
    if (pass.event)
        report_event(c, pass);
}

void note(MonitorHost& host, int64_t at_ms, std::string_view text, bool release) {
    host.on_engine([&](DuvireEngine& engine) {
        if (release)
            (void)engine.note_release(at_ms, text);
        else
            (void)engine.note(at_ms, text);
    });
}

} // namespace omba::monitor::pass
