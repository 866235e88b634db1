#include "app/commands/dispatch.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/commands/task_runtime.h"
#include "native/omba_native.h"

namespace omba::commands {

#define OMBA_COMMAND_PART(part) std::vector<Command> part();
#include "app/commands/command_parts.def"
#undef OMBA_COMMAND_PART

namespace {

struct Table {
    std::vector<Command> commands;
    std::unordered_map<std::string_view, const Command*> by_name;
};

Table build_table() {
    Table table;
#define OMBA_COMMAND_PART(part)                                                                                        \
    for (Command & c : part())                                                                                         \
        table.commands.push_back(std::move(c));
#include "app/commands/command_parts.def"
#undef OMBA_COMMAND_PART
    for (const Command& c : table.commands)
        if (!table.by_name.emplace(c.name, &c).second)
            die(fmt::format("the command {} is declared twice", c.name));
    return table;
}

const Table& table() {
    static const Table t = build_table();
    return t;
}

} // namespace

const Command* find_command(std::string_view name) {
    const auto& by_name = table().by_name;
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

std::span<const Command> all_commands() {
    return table().commands;
}

void run_guarded(const Command& command, shell::InvokeCall& call) {
    try {
        command.run(call);
        return;
    } catch (...) {
    }
    // The failure may have left a cover on screen: the person gets the
    // system back first, then the call its one answer.
    omba_overlay_emergency_unlock();
    call.reply.reject(fmt::format("internal error in `{}`", command.name));
}

bool dispatch_command(shell::InvokeCall& call) {
    const Command* command = find_command(call.name);
    if (!command)
        return false;
    if (command->mode == Mode::InPlace) {
        run_guarded(*command, call);
        return true;
    }
    auto task = std::make_shared<shell::InvokeCall>(std::move(call));
    task_runtime().post([command, task] { run_guarded(*command, *task); });
    return true;
}

} // namespace omba::commands
