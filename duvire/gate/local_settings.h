#pragma once

// The settings authority while no Davidudu is attached: the person's own
// gate consents to loosening changes. Keeps no state; every operation reads
// the settings afresh.

#include <memory>

#include "duvire/config/config_store.h"
#include "duvire/gate/gate_backend.h"
#include "duvire/gate/settings_authority.h"

namespace omba::gate {

class LocalSettings final : public SettingsAuthority {
public:
    LocalSettings(std::shared_ptr<config::ConfigStore> store, std::shared_ptr<GateBackend> gate)
        : m_store(std::move(store)), m_gate(std::move(gate)) {}

    /// Never fails.
    Result<ApprovedSettings> approved() override;
    Result<ApprovedSettings> propose(const config::GovernedSettings& settings,
                                     const std::optional<access::GateTicket>& ticket) override;

private:
    std::shared_ptr<config::ConfigStore> m_store; // the settings
    std::shared_ptr<GateBackend> m_gate;          // the gate installed with this authority
};

} // namespace omba::gate
