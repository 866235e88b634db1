#pragma once

// A long, reproducible run of the engine: signals on several surfaces, typed
// text, notes, screen-unchanged steps, overrides and flushes, with a judge
// that answers from a script. The same seed always gives the same run.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tests/test_util.h"

namespace omba::engine::test {

/// A small deterministic generator (64-bit LCG), so runs do not depend on the
/// standard library's distributions.
class Lcg {
public:
    explicit Lcg(uint64_t seed) : m_state(seed) {}
    uint32_t next() {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(m_state >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint64_t m_state;
};

inline Pact scripted_run_pact() {
    PactRule deny_social = rule("r0", Disposition::Deny, categories({"social"}));
    PactRule allow_work = rule("r1", Disposition::Allow, categories({"work"}), "deep \"work\"");
    PactRule review_video = rule("r2", Disposition::Review, categories({"video"}));
    PactRule deny_games = rule("r3", Disposition::Deny, apps({"GAME"}), "no games \u2014 ever");
    return make_pact({deny_social, allow_work, review_video, deny_games});
}

inline JudgeAnswer scripted_answer(Lcg& random) {
    static const char* const messages[] = {"",          "Back to the thesis.", "  padded  ",  "Ä \"quoted\" \\ slash /",
                                           "tab\there", "line\nbreak",         "\x01 control"};
    static const char* const notes[] = {"", "private", "  ", "ß note"};
    if (random.below(12) == 0)
        return JudgeError{"decision service unreachable"};
    Judgment j;
    j.action = static_cast<JudgeAction>(random.below(5));
    j.message = messages[random.below(7)];
    j.note = notes[random.below(4)];
    return j;
}

/// Runs `steps` operations on a new engine and answers it. Half of the
/// judged steps go through the split step.
inline Engine<ScriptedJudge> run_script(uint64_t seed, size_t steps) {
    static const char* const apps_list[] = {"Safari", "Editor", "Player", "Mega GAME", "Mail", " Terminal "};
    static const char* const categories_list[] = {"social", "work", "video", "", "news", "WORK"};
    Lcg random(seed);
    auto judge = std::make_shared<ScriptedJudge>(std::vector<JudgeAnswer>{}, "decider+byok:x", false);
    Engine<ScriptedJudge> engine = make_engine(scripted_run_pact(), judge);
    int64_t now = 1700000000000;
    for (size_t i = 0; i < steps; ++i) {
        now += 500 + random.below(20000);
        const uint32_t op = random.below(100);
        if (op < 5) {
            engine.static_tick(now);
        } else if (op < 7) {
            engine.override_rung(static_cast<uint8_t>(random.below(4)));
        } else if (op < 9) {
            engine.flush();
        } else if (op < 12) {
            engine.note(now, random.below(2) ? "paused" : "resumed after a long \u2026 break");
        } else if (op < 13) {
            engine.note_release(now, "cover ended");
        } else {
            RawSignalLike raw;
            raw.timestamp = now;
            static const char* const types[] = {"focus_change", "url_change", "app_change", "idle", "media", "input"};
            raw.type = types[random.below(6)];
            raw.app = apps_list[random.below(6)];
            if (const char* category = categories_list[random.below(6)]; *category)
                raw.category = category;
            raw.url = "https://Example.COM/page/" + std::to_string(random.below(50));
            raw.title = "Title " + std::to_string(random.below(9));
            if (*raw.type == "idle")
                raw.idle_seconds = random.below(120);
            if (*raw.type == "media")
                raw.media_playing = random.below(2) == 0;
            if (random.below(6) == 0)
                engine.set_typed("typed text " + std::to_string(i));
            engine.set_changes(ChangeFlags{random.below(2) == 0, random.below(2) == 0, false, false});
            judge->push(scripted_answer(random));
            if (random.below(2) == 0) {
                must(engine.process_signal(raw));
            } else {
                Step step = must(engine.begin_signal(raw));
                if (auto* pending = std::get_if<PendingJudgement>(&step)) {
                    JudgeAnswer answer = judge->judge(pending->request);
                    engine.finish_judgement(std::move(*pending), std::move(answer));
                }
            }
            // Answers left unused by rule-decided steps are dropped, so the
            // script stays aligned with the judged steps.
            while (judge->left() > 0)
                judge->judge(JudgeRequest{});
        }
    }
    return engine;
}

} // namespace omba::engine::test
