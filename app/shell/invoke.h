#pragma once

// One command call as the shell hands it to the application's handler.

#include <functional>
#include <string>
#include <variant>

#include "app/shell/app_handle.h"
#include "app/shell/reply.h"
#include "base/json/value.h"

namespace omba::shell {

/// A raw byte body, which the shell can carry instead of JSON arguments.
struct BytesPayload {
    std::string bytes;
};

/// The call's arguments: a JSON object keyed by argument name, or raw bytes.
using CallArgs = std::variant<json::Object, BytesPayload>;

struct InvokeCall {
    std::string name; ///< as sent: matched whole and with its letter case
    CallArgs args;
    AppHandle app;
    Reply reply;
};

/// The application's one handler for its own commands: true when it took the
/// call (which is then answered once, now or later), false when the name is
/// not one of its commands (the call is left as it was and the shell answers
/// it with "Command {} not found").
using Dispatcher = std::function<bool(InvokeCall& call)>;

/// The shell's own answer to a name no command has.
std::string command_not_found(std::string_view name);

} // namespace omba::shell
