#include "duvire/gate/local_settings.h"

namespace omba::gate {

namespace {

constexpr std::string_view kLoosenAction = "loosen_settings";
constexpr std::string_view kManaged = "managed: these settings are managed in the Omba portal";
constexpr std::string_view kLocked = "locked: unlock settings first";

} // namespace

Result<ApprovedSettings> LocalSettings::approved() {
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
        return Error(std::string(kManaged));
    const auto loosens = [&](const config::DuvireConfig& config) {
        return config.setup_complete && config::governed_from_config(config).loosened_by(settings);
    };
    // The gate is asked outside the store's writer lock (it reads the
    // settings itself), and only when the change loosens what is in force
    // now; the record being edited is judged again inside the update, so a
    // tightening that lands in between is never undone without consent.
    const bool loosening = loosens(current);
    const bool consent =
        loosening && ((ticket && m_gate->verify(*ticket, kLoosenAction)) || m_gate->ticket_for(kLoosenAction).ok());
    if (loosening && !consent)
        return Error(std::string(kLocked));
    OMBA_TRY(m_store->update([&](config::DuvireConfig& config) -> Status {
        if (config.cloud_governed())
            return Error(std::string(kManaged));
        if (!consent && loosens(config))
            return Error(std::string(kLocked));
        config::apply_governed(settings, config);
        return ok();
    }));
    return approved();
}

} // namespace omba::gate
