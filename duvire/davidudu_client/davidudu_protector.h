#pragma once

// The platform protector while a Davidudu is attached: the Davidudu does the
// work; the Duvire forwards the policy and collects the tamper events.

#include <memory>

#include "duvire/platform/protector.h"
#include "wire/client.h"

namespace omba::davidudu_client {

class DaviduduProtector final : public platform::Protector {
public:
    explicit DaviduduProtector(std::shared_ptr<wire::DaviduduClient> client) : m_client(std::move(client)) {}

    protect::ProtectionReport apply(const protect::ProtectionPolicy& policy) override {
        return m_client->protector_apply(policy);
    }
    std::vector<protect::TamperEvent> drain_tamper() override { return m_client->protector_drain(); }
    protect::ProtectorStatus status() override { return m_client->protector_status(); }

private:
    std::shared_ptr<wire::DaviduduClient> m_client;
};

} // namespace omba::davidudu_client
