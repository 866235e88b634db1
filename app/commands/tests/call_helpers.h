#pragma once

// Calls as the shell makes them: a name, arguments as JSON text (or raw
// bytes), the application handle and a reply, then the one answer.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/commands/dispatch.h"
#include "app/shell/invoke.h"
#include "base/json/json.h"

namespace omba::commands::testing {

inline shell::CallArgs json_args(std::string_view text) {
    json::Value value = must(json::parse(text));
    return shell::CallArgs(std::move(value.as_object()));
}

inline shell::CallArgs bytes_args(std::string bytes) {
    return shell::CallArgs(shell::BytesPayload{std::move(bytes)});
}

struct Answer {
    bool taken = false;
    shell::ReplyOutcome outcome;
};

/// Dispatches the call and waits for its answer; a call not taken is
/// answered here as the shell answers it.
inline Answer dispatch(std::string name, shell::CallArgs args, shell::AppHandle app = shell::AppHandle::create()) {
    shell::PendingReply pending;
    shell::InvokeCall call{std::move(name), std::move(args), std::move(app), pending.reply()};
    Answer answer;
    answer.taken = dispatch_command(call);
    if (!answer.taken)
        call.reply.reject(shell::command_not_found(call.name));
    { shell::InvokeCall done = std::move(call); }
    answer.outcome = pending.wait();
    return answer;
}

inline Answer dispatch(std::string name, std::string_view args = "{}") {
    return dispatch(std::move(name), json_args(args));
}

/// Runs one command on the calling thread, as its task would.
inline shell::ReplyOutcome run_here(const Command& command, shell::CallArgs args,
                                    shell::AppHandle app = shell::AppHandle::create()) {
    shell::PendingReply pending;
    shell::InvokeCall call{std::string(command.name), std::move(args), std::move(app), pending.reply()};
    run_guarded(command, call);
    { shell::InvokeCall done = std::move(call); }
    return pending.wait();
}

inline std::string describe(const shell::ReplyOutcome& outcome) {
    return outcome.ok ? "ok " + json::write_compact(outcome.value) : "error " + outcome.error;
}

} // namespace omba::commands::testing
