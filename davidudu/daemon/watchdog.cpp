#include "davidudu/daemon/watchdog.h"

#include <algorithm>

namespace omba::davidudu::daemon {

std::string intervention_text(const protect::Intervention& intervention) {
    return std::visit(
        [](const auto& shown) -> std::string {
            if constexpr (requires { shown.reason; })
                return shown.reason;
            else
                return shown.text;
        },
        intervention);
}

void Watchdog::set_cover(CoverKind kind, std::optional<std::string> text) {
    std::erase_if(covers, [kind](const CoverReason& reason) { return reason.kind == kind; });
    if (text)
        covers.push_back(CoverReason{kind, std::move(*text)});
}

std::optional<std::string> Watchdog::wanted_cover() const {
    const CoverReason* winner = nullptr;
    for (const CoverReason& reason : covers)
        if (!winner || reason.kind >= winner->kind) // the later one wins a tie
            winner = &reason;
    if (!winner)
        return std::nullopt;
    return winner->text;
}

void Watchdog::cover_effects(Effects& effects) {
    std::optional<std::string> wanted = wanted_cover();
    if (wanted) {
        if (shown_cover == wanted)
            return;
        shown_cover = *wanted;
        effects.emplace_back(effect::ShowShield{std::move(*wanted)});
        return;
    }
    if (shown_cover) {
        shown_cover.reset();
        effects.emplace_back(effect::HideShield{});
    }
}

Effects Watchdog::duvire_cover(const std::optional<protect::Intervention>& intervention) {
    set_cover(CoverKind::DuvireRequest,
              intervention ? std::optional<std::string>(intervention_text(*intervention)) : std::nullopt);
    Effects effects;
    cover_effects(effects);
    return effects;
}

} // namespace omba::davidudu::daemon
