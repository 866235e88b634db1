#include "duvire/platform/intervention.h"

namespace omba::platform {

bool stays_up(const Intervention& shown) {
    return !std::holds_alternative<intervention::Message>(shown) && !std::holds_alternative<intervention::Nudge>(shown);
}

protect::TamperEvent defeated_tamper_event(const enforcer_event::Defeated& event, int64_t now_ms) {
    return protect::TamperEvent{protect::TamperKind::OverlayDefeated, now_ms, event.detail, false};
}

} // namespace omba::platform
