#pragma once

// Configuring the gate: its methods, their bounds and its secrets. Every
// change that opens a new way in, makes one quicker or wider, or replaces or
// removes a secret needs a "gate_configure" ticket once the gate is set up.

#include <cstdint>
#include <optional>

#include "davidudu/common/gate/gate.h"
#include "davidudu/common/gate_file.h"

namespace omba::davidudu::gate {

/// `settings` within the gate's bounds: delays and windows clamped, invalid
/// schedules dropped and at most twenty kept.
access::AccessSettings bounded(access::AccessSettings settings);

/// Applies `input` to the gate, or refuses and changes nothing but the
/// pruning of spent tickets. The caller saves the gate in every case.
Refusal configure(GateFile& gate, const GateConfigInput& input, const std::optional<access::GateTicket>& ticket,
                  int64_t now_ms);

} // namespace omba::davidudu::gate
