#pragma once

// The application's handler for the page's commands.

#include <span>
#include <string_view>

#include "app/commands/command.h"
#include "app/shell/invoke.h"

namespace omba::commands {

/// Takes a call of one of the application's commands and answers it once:
/// `mirel_available` at once on the calling thread, every other command in a
/// task of its own. Answers false, leaving the call untouched, for any other
/// name (matched whole and with its letter case). A command that throws is
/// answered "internal error in `{command}`" after the overlay gave the
/// screen back (`omba_overlay_emergency_unlock`).
bool dispatch_command(shell::InvokeCall& call);

/// The command of a name, or none.
const Command* find_command(std::string_view name);
/// Every command of the table, in the order of its parts.
std::span<const Command> all_commands();

/// Runs a command on the calling thread as a task runs it, with the failure
/// guard above; for callers that already are on a worker.
void run_guarded(const Command& command, shell::InvokeCall& call);

} // namespace omba::commands
