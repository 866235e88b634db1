#include "duvire/config/duvire_config.h"

#include <algorithm>

namespace omba::config {

const ByokConfig* DuvireConfig::llm_active() const {
    if (seat || decider.provider == DeciderProvider::Local || llm_mode != LlmMode::Unsure || !llm)
        return nullptr;
    return llm->validate().ok() ? &*llm : nullptr;
}

bool DuvireConfig::cloud_governed() const { return seat && seat->paired(); }

bool DuvireConfig::decider_configured() const {
    if (seat || decider.provider == DeciderProvider::Local)
        return true;
    return decider.configured();
}

bool DuvireConfig::judges_on_device() const {
    return decider.provider == DeciderProvider::Local && (!seat || (cloud_policy && cloud_policy->decider_delivered));
}

bool DuvireConfig::adaptive() const {
    return judges_on_device() && std::find(std::begin(kOnDeviceModels), std::end(kOnDeviceModels), decider.model) !=
           std::end(kOnDeviceModels);
}

} // namespace omba::config
