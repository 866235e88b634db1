#include "duvire/gate/local_settings.h"

namespace omba::gate {

namespace {

constexpr std::string_view kLoosenAction = "loosen_settings";

} // namespace

ApprovedSettings LocalSettings::approved() {
    const config::DuvireConfig config = m_store->load();
    ApprovedSettings out;
    out.settings = config::governed_from_config(config);
    out.hash = out.settings.hash();
    out.version = config.cloud_policy ? config.cloud_policy->version : 0;
    return out;
}

Result<ApprovedSettings> LocalSettings::propose(const config::GovernedSettings& settings,
                                                const std::optional<access::GateTicket>& ticket) {
    const config::DuvireConfig current = m_store->load();
    if (current.cloud_governed())
        return Error("managed: these settings are managed in the Omba portal");
    if (current.setup_complete && config::governed_from_config(current).loosened_by(settings)) {
        const bool consent =
            (ticket && m_gate->verify(*ticket, kLoosenAction)) || m_gate->ticket_for(kLoosenAction).ok();
        if (!consent)
            return Error("locked: unlock settings first");
    }
    // The consent check and this write are separate steps, as the gate's own
    // operations are; the update itself is one step of the store.
    OMBA_TRY(m_store->update([&](config::DuvireConfig& config) -> Status {
        config::apply_governed(settings, config);
        return ok();
    }));
    return approved();
}

} // namespace omba::gate
