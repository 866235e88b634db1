#include "engine/verdict.h"

namespace omba::engine {

std::string_view action_word(JudgeAction action) {
    return json::enum_word(action);
}

JudgeAction action_for_rung(uint8_t rung) {
    switch (rung) {
    case 0:
        return JudgeAction::None;
    case 1:
        return JudgeAction::Nudge;
    case 2:
        return JudgeAction::Cover;
    default:
        return JudgeAction::Lock;
    }
}

std::optional<uint8_t> rung_for_action(JudgeAction action) {
    switch (action) {
    case JudgeAction::Nudge:
        return 1;
    case JudgeAction::Cover:
        return 2;
    case JudgeAction::Lock:
        return 3;
    case JudgeAction::None:
    case JudgeAction::Message:
        break;
    }
    return std::nullopt;
}

uint8_t action_level(JudgeAction action) {
    return rung_for_action(action).value_or(0);
}

std::string_view rung_name(uint8_t rung) {
    static constexpr std::array<std::string_view, 4> names{"none", "nudge", "cover", "lock"};
    return names[rung < 3 ? rung : 3];
}

} // namespace omba::engine
