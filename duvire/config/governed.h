#pragma once

// The governed subset of the Duvire's settings record: taken from it and
// written back into it. The subset's own rules live with the shared record.

#include "duvire/config/duvire_config.h"
#include "governed/governed_settings.h"

namespace omba::config {

using governed::GovernedDecider;
using governed::GovernedLlm;
using governed::GovernedSettings;

/// The subset of `config`, with texts normalised so that equal settings give
/// equal subsets: the intention and endpoints trimmed, the decider model as
/// `DeciderConfig::model_id` gives it.
GovernedSettings governed_from_config(const DuvireConfig& config);

/// Writes `settings` into `config`. A decider or language-model key stays
/// only while its provider and trimmed endpoint stay the same, so a key is
/// never sent to an address someone else chose.
void apply_governed(const GovernedSettings& settings, DuvireConfig& config);

} // namespace omba::config
