#include "app/shell/invoke.h"

#include <fmt/format.h>

namespace omba::shell {

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

} // namespace omba::shell
