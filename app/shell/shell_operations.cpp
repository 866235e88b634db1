#include "app/shell/shell_operations.h"

#include "app/shell/shell_records.h"
#include "base/json/json.h"

#include <fmt/format.h>

namespace omba::shell {

Result<json::Value> ShellOperations::invoke(const ShellCall& call) {
    OMBA_TRY(m_capability.check(call.operation, call.window, call.context));
    if (call.operation == "event:listen") {
        const json::Value* event = call.args.find("event");
        if (event == nullptr || !event->is_string() || event->as_string().empty())
            return Error("event:listen needs the name of an event");
        const std::uint64_t id = m_next_listener.with_locked([](std::uint64_t& next) { return next++; });
        m_listeners.lock()->insert(id);
        json::Object answer;
        answer.set("id", json::Value(id));
        return json::Value(std::move(answer));
    }
    if (call.operation == "event:unlisten") {
        const json::Value* id = call.args.find("id");
        if (id == nullptr || id->type() != json::Value::Type::Unsigned)
            return Error("event:unlisten needs the id of a listener");
        m_listeners.lock()->erase(id->as_unsigned());
        return json::Value(nullptr);
    }
    return window_query(call);
}

Result<json::Value> ShellOperations::window_query(const ShellCall& call) {
    const std::optional<WindowState> state = m_windows.state(call.window);
    if (!state)
        return Error(fmt::format("no window labelled \"{}\"", call.window));
    const std::string& op = call.operation;
    if (op == "window:title")
        return json::Value(state->title);
    if (op == "window:inner_size")
        return json::to_value(state->inner_size);
    if (op == "window:min_inner_size")
        return json::to_value(state->min_inner_size);
    if (op == "window:scale_factor")
        return json::Value(1.0);
    if (op == "window:theme")
        return json::Value(nullptr);
    const std::pair<std::string_view, bool> flags[] = {
        {"window:is_visible", state->visible},       {"window:is_focused", state->focused},
        {"window:is_minimized", state->minimized},   {"window:is_maximized", state->maximized},
        {"window:is_fullscreen", state->fullscreen}, {"window:is_resizable", state->resizable},
        {"window:is_decorated", state->decorated},
    };
    for (const auto& [name, flag] : flags)
        if (op == name)
            return json::Value(flag);
    // Granted but not answered here would be a gap between the grant and this table.
    return Error(fmt::format("{} is not a shell operation", op));
}

} // namespace omba::shell
