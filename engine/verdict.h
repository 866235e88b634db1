#pragma once

// The engine's decision about one step and the strength scale it is written
// in. Rungs (0 nothing, 1 nudge, 2 cover, 3 lock) and actions map onto each
// other through the helpers below.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace omba::engine {

/// Ordered by strength: a later enumerator is a stronger answer.
enum class JudgeAction : uint8_t { None, Message, Nudge, Cover, Lock };

/// Attached to the verdict that records the person overriding the ladder.
struct Override {
    int64_t overridden_at = 0; ///< the engine's latest signal time then
    double cost = 0.0;         ///< a whole number, kept as a float
};

struct Verdict {
    std::string verdict_id; ///< "v-" and the engine's verdict counter
    int64_t timestamp = 0;
    JudgeAction action = JudgeAction::None;
    std::string reason; ///< one sentence for the person
    std::string note;   ///< the judge's private note; left out of JSON when empty
    std::vector<std::string> signals_used;
    bool ai_invoked = false;
    uint8_t ai_tier = 0; ///< 0 no judge, 1 a judge on the device, 2 any other
    std::optional<Override> override_stamp;
};

/// The word of an action ("none", "message", "nudge", "cover", "lock").
std::string_view action_word(JudgeAction action);

/// The action standing for a rung: 0 none, 1 nudge, 2 cover, 3 and above lock.
JudgeAction action_for_rung(uint8_t rung);

/// The rung an action asks for; none and message ask for none (absent).
std::optional<uint8_t> rung_for_action(JudgeAction action);

/// The strength of an action on the rung scale, for comparing and reporting
/// answers: none and message 0, nudge 1, cover 2, lock 3.
uint8_t action_level(JudgeAction action);

/// The name of a rung in texts: "none", "nudge", "cover", "lock" (3 and above).
std::string_view rung_name(uint8_t rung);

} // namespace omba::engine

namespace omba::json {

template <> struct Enum<engine::JudgeAction> {
    static constexpr std::string_view name = "JudgeAction";
    static constexpr std::array<std::string_view, 5> words{"none", "message", "nudge", "cover", "lock"};
};

template <> struct Record<engine::Override> {
    static constexpr std::string_view name = "Override";
    static constexpr auto members = json::members(required("overridden_at", &engine::Override::overridden_at),
                                                  required("cost", &engine::Override::cost));
};

template <> struct Record<engine::Verdict> {
    static constexpr std::string_view name = "Verdict";
    static constexpr auto members = json::members(
        required("verdict_id", &engine::Verdict::verdict_id), required("timestamp", &engine::Verdict::timestamp),
        required("action", &engine::Verdict::action), required("reason", &engine::Verdict::reason),
        defaulted("note", &engine::Verdict::note, SkipIfEmpty),
        required("signals_used", &engine::Verdict::signals_used), required("ai_invoked", &engine::Verdict::ai_invoked),
        required("ai_tier", &engine::Verdict::ai_tier),
        optional("override", &engine::Verdict::override_stamp, SkipIfNone));
};

} // namespace omba::json
