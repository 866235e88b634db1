// The access gate's commands: each runs one operation of the current gate
// and answers the gate's status as it now is, or the gate's text unchanged.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/command.h"
#include "duvire/davidudu_client/davidudu_gate.h"
#include "duvire/runtime/duvire.h"

namespace omba::commands {

namespace {

using GatePtr = std::shared_ptr<gate::GateBackend>;

/// Runs `operation` on the current gate; its failure is the answer, its
/// value is dropped for the fresh status.
template <class Operation> Result<json::Value> on_gate(Operation operation, const shell::AppHandle* refresh = nullptr) {
    const std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    const GatePtr gate = duvire->gate();
    if constexpr (std::is_void_v<decltype(operation(gate))>) {
        operation(gate);
    } else {
        auto done = operation(gate);
        if (!done.ok())
            return std::move(done).error();
    }
    if (refresh != nullptr)
        shell::tray::refresh(*refresh);
    return duvire->access_status();
}

Result<json::Value> access_status() {
    return on_gate([](const GatePtr&) {});
}

/// The action an unlock is for: "session" opens the gate's window; the
/// one-shot actions, which no window serves, get an unlock of their own.
Result<std::string> unlock_action(std::optional<std::string> action) {
    if (!action || *action == "session")
        return std::string("session");
    if (davidudu_client::one_shot_action(*action))
        return std::move(*action);
    return Error(fmt::format("an unlock is for \"session\", \"break_glass\" or \"uninstall\", not \"{}\"", *action));
}

Result<json::Value> access_unlock(const shell::AppHandle& app, std::string method, std::optional<std::string> secret,
                                  std::optional<std::string> action) {
    const std::string unlock_for = OMBA_TRY(unlock_action(std::move(action)));
    return on_gate([&](const GatePtr& gate) { return gate->unlock(unlock_for, method, secret.value_or("")); }, &app);
}

Result<json::Value> access_lock(const shell::AppHandle& app) {
    return on_gate([](const GatePtr& gate) { (void)gate->lock(); }, &app);
}

Result<json::Value> access_request_delay() {
    return on_gate([](const GatePtr& gate) { return gate->request_delay(); });
}

Result<json::Value> access_cancel_delay() {
    return on_gate([](const GatePtr& gate) { return gate->cancel_delay(); });
}

Result<json::Value> access_sentence_set(std::string sentence) {
    json::Object change;
    change.set("sentence", json::Value(std::move(sentence)));
    return on_gate([&](const GatePtr& gate) { return gate->configure(json::Value(std::move(change)), std::nullopt); });
}

Result<json::Value> access_settings_set(json::Value settings) {
    json::Object change;
    change.set("settings", std::move(settings));
    return on_gate([&](const GatePtr& gate) { return gate->configure(json::Value(std::move(change)), std::nullopt); });
}

} // namespace

std::vector<Command> access_commands() {
    std::vector<Command> c;
    c.push_back(command("access_sentence_set", access_sentence_set, required<std::string>("sentence")));
    c.push_back(command("access_settings_set", access_settings_set, required<json::Value>("settings")));
    c.push_back(command("access_cancel_delay", access_cancel_delay));
    c.push_back(command("access_request_delay", access_request_delay));
    c.push_back(command("access_lock", access_lock, app_handle()));
    c.push_back(command("access_unlock", access_unlock, app_handle(), required<std::string>("method"),
                        optional<std::string>("secret"), optional<std::string>("action")));
    c.push_back(command("access_status", access_status));
    return c;
}

} // namespace omba::commands
