#pragma once

#include <memory>

#include "base/result.h"
#include "duvire/config/config_store.h"
#include "duvire/config/log_sink.h"

namespace omba::config {

/// The Duvire's settings store: "duvire.json" in the Duvire's folder, with its
/// secrets in the credential store kept there. Fails only when there is no
/// home folder ("HOME is not set"); nothing is read or created yet.
[[nodiscard]] Result<std::shared_ptr<ConfigStore>> open_duvire_store(LogSink log = {});

} // namespace omba::config
