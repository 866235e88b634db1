#pragma once

// The JSON values the ledger holds of episodes and verdicts (keys sorted,
// null members kept).

#include "base/json/value.h"
#include "engine/episode.h"
#include "engine/verdict.h"

namespace omba::engine::serialization {

json::Value serialize_episode(const Episode& episode);
json::Value serialize_verdict(const Verdict& verdict);

} // namespace omba::engine::serialization
