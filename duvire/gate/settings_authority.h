#pragma once

// Who decides whether a proposed change of the governed settings applies:
// the local authority, or the Davidudu through the Davidudu link.

#include <cstdint>
#include <optional>
#include <string>

#include "access/gate_ticket.h"
#include "base/result.h"
#include "duvire/config/governed.h"

namespace omba::gate {

/// The governed subset in force.
struct ApprovedSettings {
    config::GovernedSettings settings;
    std::string hash;          // GovernedSettings::hash of `settings`
    std::uint64_t version = 0; // the applied household policy's version, 0 without one

    bool operator==(const ApprovedSettings&) const = default;
};

class SettingsAuthority {
public:
    virtual ~SettingsAuthority() = default;
    /// The settings in force; an authority that must ask someone may fail
    /// with that failure's text.
    [[nodiscard]] virtual Result<ApprovedSettings> approved() = 0;
    /// Applies `settings` when allowed; a loosening change needs the gate's
    /// consent ("loosen_settings").
    [[nodiscard]] virtual Result<ApprovedSettings> propose(const config::GovernedSettings& settings,
                                                           const std::optional<access::GateTicket>& ticket) = 0;
};

} // namespace omba::gate
