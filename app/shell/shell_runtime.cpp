#include "app/shell/shell_runtime.h"

namespace omba::shell {

std::string_view activation_policy_word(ActivationPolicy policy) {
    switch (policy) {
    case ActivationPolicy::Regular:
        return "regular";
    case ActivationPolicy::Accessory:
        return "accessory";
    case ActivationPolicy::Prohibited:
        return "prohibited";
    }
    return "regular";
}

void InvokedCommands::record(std::string_view name) {
    m_names.lock()->emplace_back(name);
}

std::vector<std::string> InvokedCommands::names() const {
    return *m_names.lock();
}

} // namespace omba::shell
