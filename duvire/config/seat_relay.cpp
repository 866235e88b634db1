#include "duvire/config/seat_relay.h"

namespace omba::seat {

namespace {

bool decider_delivered(const config::DuvireConfig& settings) {
    return settings.cloud_policy && settings.cloud_policy->decider_delivered;
}

} // namespace

std::optional<wire::SeatCredential> relay_of(const config::DuvireConfig& settings) {
    if (!settings.seat)
        return std::nullopt;
    // A delivered on-device decider judges on the device; an on-device choice
    // the household has not delivered yet goes to the household's service.
    if (settings.judges_on_device())
        return std::nullopt;
    const config::SeatConfig& seat = *settings.seat;
    return wire::SeatCredential{seat.convex_url, seat.seat_id, seat.device_token};
}

config::DeciderConfig relayed_decider(const config::DuvireConfig& settings) {
    if (!decider_delivered(settings)) {
        config::DeciderConfig decider = config::DeciderConfig::defaults();
        decider.provider = config::DeciderProvider::Omba;
        decider.send_screenshot = settings.decider.send_screenshot;
        return decider;
    }
    config::DeciderConfig decider = settings.decider;
    decider.api_key.clear();
    return decider;
}

} // namespace omba::seat
