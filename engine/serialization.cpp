#include "engine/serialization.h"

namespace omba::engine::serialization {

json::Value serialize_episode(const Episode& episode) {
    return json::to_value(episode);
}

json::Value serialize_verdict(const Verdict& verdict) {
    return json::to_value(verdict);
}

} // namespace omba::engine::serialization
