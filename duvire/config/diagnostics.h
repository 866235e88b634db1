#pragma once

// How settings records appear in diagnostics (test failures, debug output):
// compact JSON with every secret masked. The three keys, the device token, the
// gate's secret records and the pass-sentence itself never show; "<set>" says
// that one is present.

#include <iosfwd>
#include <string>

#include "duvire/config/duvire_config.h"

namespace omba::config {

std::string debug_text(const DuvireConfig& config);

// Picked up by GoogleTest when it prints a value.
void PrintTo(const DuvireConfig& config, std::ostream* out);
void PrintTo(const DeciderConfig& config, std::ostream* out);
void PrintTo(const ByokConfig& config, std::ostream* out);
void PrintTo(const SeatConfig& config, std::ostream* out);

} // namespace omba::config
