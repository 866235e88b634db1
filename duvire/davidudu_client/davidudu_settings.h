#pragma once

// The authority over the governed settings while a Davidudu is attached: the
// Davidudu holds the approved copy; the Duvire proposes changes to it and puts
// the approved copy back when its own file drifts.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "duvire/config/config_store.h"
#include "duvire/config/governed.h"
#include "duvire/gate/settings_authority.h"
#include "wire/client.h"

namespace omba::davidudu_client {

class DaviduduSettings final : public gate::SettingsAuthority {
public:
    DaviduduSettings(std::shared_ptr<wire::DaviduduClient> client, std::shared_ptr<config::ConfigStore> store)
        : m_client(std::move(client)), m_store(std::move(store)) {}

    Result<gate::ApprovedSettings> approved() override;
    Result<gate::ApprovedSettings> propose(const config::GovernedSettings& settings,
                                           const std::optional<access::GateTicket>& ticket) override;

    /// Proposes the local governed settings when they differ from the last
    /// approved hash; failures are left for the next heartbeat.
    void sync();
    /// Puts the Davidudu's approved copy into the local settings; true when
    /// they changed (the judging must then be rebuilt).
    Result<bool> restore(const json::Value& settings, const std::string& hash);

    /// The value proposed for `settings`: the governed subset, with "source"
    /// "cloud" and the household policy's version when a household governs it.
    static json::Value proposal(const config::DuvireConfig& settings);

    void remember(std::string hash);

private:
    std::shared_ptr<wire::DaviduduClient> m_client;
    std::shared_ptr<config::ConfigStore> m_store;
    std::mutex m_mutex;
    std::optional<std::string> m_last_hash; // guarded by m_mutex: the approved copy's hash last reported
};

} // namespace omba::davidudu_client
