#include "app/commands/arguments.h"

#include <fmt/format.h>

namespace omba::commands {

Error invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail));
}

namespace detail {

Result<const json::Value*> find_arg(const CallInput& input, std::string_view key) {
    if (std::holds_alternative<shell::BytesPayload>(input.args))
        return invalid_args(key, input.command,
                            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        input.command, key));
    return std::get<json::Object>(input.args).find(key);
}

} // namespace detail

} // namespace omba::commands
