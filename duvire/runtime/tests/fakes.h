#pragma once

// A gate and a settings authority that answer fixed texts, standing in for
// the Davidudu's in tests of the Duvire object.

#include <string>

#include "duvire/gate/gate_backend.h"
#include "duvire/gate/settings_authority.h"

namespace omba::runtime::testing {

class RefusingGate final : public gate::GateBackend {
public:
    explicit RefusingGate(std::string refusal) : m_refusal(std::move(refusal)) {}

    access::GateState state() override { return {}; }
    Result<access::GateTicket> unlock(std::string_view, std::string_view, std::string_view) override {
        return Error(m_refusal);
    }
    Result<access::GateState> request_delay() override { return Error(m_refusal); }
    Result<access::GateState> cancel_delay() override { return Error(m_refusal); }
    access::GateState lock() override { return {}; }
    Result<access::GateState> configure(const json::Value&, const std::optional<access::GateTicket>&) override {
        return Error(m_refusal);
    }
    Result<access::GateTicket> ticket_for(std::string_view action) override {
        if (action == "pair")
            return access::GateTicket{"pair", 1, 2, "davidudu", "bWFj"};
        return Error(m_refusal);
    }
    bool verify(const access::GateTicket&, std::string_view) override { return false; }
    std::optional<std::int64_t> delayed_requested_at() override { return std::nullopt; }

private:
    std::string m_refusal;
};

class RefusingSettings final : public gate::SettingsAuthority {
public:
    Result<gate::ApprovedSettings> approved() override { return Error("managed: by the davidudu"); }
    Result<gate::ApprovedSettings> propose(const config::GovernedSettings&,
                                           const std::optional<access::GateTicket>&) override {
        return Error("managed: by the davidudu");
    }
};

} // namespace omba::runtime::testing
