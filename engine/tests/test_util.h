#pragma once

// Builders shared by the engine's tests.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/test_judges.h"

namespace omba::engine::test {

using List = std::optional<std::vector<std::string>>;

inline PactRule rule(std::string id, Disposition disposition, PactMatcher matcher,
                     std::optional<std::string> note = std::nullopt) {
    return PactRule{std::move(id), disposition, std::move(matcher), std::move(note)};
}

inline PactMatcher categories(std::vector<std::string> list) {
    PactMatcher m;
    m.categories = std::move(list);
    return m;
}
inline PactMatcher apps(std::vector<std::string> list) {
    PactMatcher m;
    m.apps = std::move(list);
    return m;
}
inline PactMatcher urls(std::vector<std::string> list) {
    PactMatcher m;
    m.url_contains = std::move(list);
    return m;
}

inline Pact make_pact(std::vector<PactRule> rules = {}, Strictness strictness = Strictness::Firm) {
    Pact pact;
    pact.version = 1;
    pact.mode = Mode::SelfMode;
    pact.intention = "Write the thesis";
    pact.strictness = strictness;
    pact.commitment_strength = CommitmentStrength::Soft;
    pact.rules = std::move(rules);
    return pact;
}

/// A focus change at `at` on `app`, with an optional category and URL.
inline RawSignalLike focus(int64_t at, std::string app, std::optional<std::string> category = std::nullopt,
                           std::optional<std::string> url = std::nullopt) {
    RawSignalLike raw;
    raw.timestamp = at;
    raw.type = "focus_change";
    raw.app = std::move(app);
    raw.category = std::move(category);
    raw.url = std::move(url);
    return raw;
}

inline RawSignalLike typed_signal(int64_t at, std::string type, std::string app) {
    RawSignalLike raw;
    raw.timestamp = at;
    raw.type = std::move(type);
    raw.app = std::move(app);
    return raw;
}

using testing::FixedJudge;
using testing::judgment;
using testing::ScriptedJudge;

inline std::shared_ptr<ScriptedJudge> scripted(std::vector<JudgeAnswer> script = {}, std::string label = "scripted",
                                               bool on_device = false) {
    return std::make_shared<ScriptedJudge>(std::move(script), std::move(label), on_device);
}

inline Engine<ScriptedJudge> make_engine(Pact pact, std::shared_ptr<ScriptedJudge> judge,
                                         std::optional<LadderSettings> ladder = std::nullopt) {
    EngineConfig config;
    config.pact = std::move(pact);
    config.ladder = ladder;
    return Engine<ScriptedJudge>(std::move(config), std::move(judge));
}

inline std::vector<std::string> texts_of(const std::vector<TimelineEntry>& entries) {
    std::vector<std::string> out;
    for (const TimelineEntry& e : entries)
        out.push_back(e.text);
    return out;
}

inline std::string kinds_of(const Ledger& ledger) {
    std::string out;
    for (const LedgerEntry& e : ledger.entries()) {
        if (!out.empty())
            out += ',';
        if (std::holds_alternative<EpisodePayload>(e.payload))
            out += "episode";
        else
            out += "verdict:" + std::get<VerdictPayload>(e.payload).episode_id;
    }
    return out;
}

} // namespace omba::engine::test
