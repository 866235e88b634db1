// The commands that work with the accountability engine: three pact
// conversions that need nothing, arming the Duvire's engine with a pact, and
// six that act on the armed engine under its lock.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command.h"
#include "app/commands/signal_dto.h"
#include "duvire/monitor/monitor_text.h"
#include "duvire/runtime/duvire.h"
#include "engine/ledger.h"
#include "engine/pact.h"

namespace omba::commands {

namespace {

using json::Object;
using json::Value;

constexpr std::string_view kNoEngine = "engine not created";

Result<Value> engine_compile_pact(engine::PlainPact plain) {
    engine::Pact pact = OMBA_TRY(engine::pact::compile_pact(plain).into_result());
    return json::to_value(pact);
}

Value engine_render_pact(engine::Pact pact) {
    return json::to_value(engine::pact::render_pact(pact));
}

std::string engine_describe_pact(engine::Pact pact) {
    return engine::pact::describe_pact(pact);
}

/// The pact the Duvire arms from its settings, compiled; none without an
/// intention or when it does not compile.
std::optional<engine::Pact> settings_pact(const config::DuvireConfig& settings) {
    const std::optional<engine::PlainPact> plain = runtime::settings_pact(settings);
    if (!plain)
        return std::nullopt;
    engine::PactCompileResult compiled = engine::pact::compile_pact(*plain);
    if (!compiled.ok())
        return std::nullopt;
    return std::move(compiled).value();
}

/// A pact as arming sees it: its "site:" rules are replaced by the current
/// site rules either way, so they do not make two pacts differ.
Value armed_form(engine::Pact pact) {
    std::erase_if(pact.rules, [](const engine::PactRule& rule) { return rule.id.starts_with("site:"); });
    return json::to_value(pact);
}

/// Arms the Duvire's engine with `pact`. Once setup is complete and an
/// engine is armed, a pact other than the one of the settings could loosen
/// what the person committed to, so it needs the gate's "loosen_settings"
/// first; the gate's refusal is answered unchanged.
Status engine_create(engine::Pact pact) {
    std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    const config::DuvireConfig settings = duvire->config();
    if (settings.setup_complete && duvire->engine_armed()) {
        const std::optional<engine::Pact> configured = settings_pact(settings);
        if (!configured || armed_form(*configured) != armed_form(pact))
            (void)OMBA_TRY(duvire->require("loosen_settings"));
    }
    return duvire->arm_with_pact(std::move(pact));
}

/// Runs `work` on the Duvire's engine; "engine not created" without one.
template <class Work> auto on_engine(Work&& work) -> Result<std::invoke_result_t<Work, runtime::DuvireEngine&>> {
    std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    auto done = duvire->with_engine(std::forward<Work>(work));
    if (!done)
        return Error(std::string(kNoEngine));
    return std::move(*done);
}

Value event_or_null(const std::optional<engine::EngineEvent>& event) {
    return event ? ::omba::monitor::event_value(*event) : Value();
}

Result<Value> engine_process_signal(SignalDto signal) {
    const engine::RawSignalLike raw = signal.to_raw();
    Result<engine::EngineEvent> event =
        OMBA_TRY(on_engine([&](runtime::DuvireEngine& engine) { return engine.process_signal(raw); }));
    if (!event)
        return std::move(event).error();
    return ::omba::monitor::event_value(*event);
}

Result<Value> engine_flush() {
    std::optional<engine::EngineEvent> event =
        OMBA_TRY(on_engine([](runtime::DuvireEngine& engine) { return engine.flush(); }));
    return event_or_null(event);
}

Result<double> engine_override_rung(uint8_t rung) {
    return on_engine([rung](runtime::DuvireEngine& engine) { return engine.override_rung(rung); });
}

Result<std::string> engine_export_ledger() {
    return on_engine([](runtime::DuvireEngine& engine) { return engine.ledger().export_jsonl(); });
}

Result<Value> engine_verify_ledger() {
    const bool valid = OMBA_TRY(on_engine(
        [](runtime::DuvireEngine& engine) { return engine::ledger::verify_chain(engine.ledger()).problems.empty(); }));
    Object reply;
    reply.set("valid", Value(valid));
    return Value(std::move(reply));
}

Result<Value> engine_state() {
    engine::EngineState state = OMBA_TRY(on_engine([](runtime::DuvireEngine& engine) { return engine.state(); }));
    Value reply = json::to_value(state);
    // The page reads the state's summary and timeline, not the open episode.
    reply.as_object().erase("open_episode");
    return reply;
}

} // namespace

std::vector<Command> engine_commands() {
    std::vector<Command> c;
    c.push_back(command("engine_compile_pact", engine_compile_pact, required<engine::PlainPact>("plain")));
    c.push_back(command("engine_render_pact", engine_render_pact, required<engine::Pact>("pact")));
    c.push_back(command("engine_describe_pact", engine_describe_pact, required<engine::Pact>("pact")));
    c.push_back(command("engine_create", engine_create, required<engine::Pact>("pact")));
    c.push_back(command("engine_process_signal", engine_process_signal, required<SignalDto>("signal")));
    c.push_back(command("engine_flush", engine_flush));
    c.push_back(command("engine_override_rung", engine_override_rung, required<uint8_t>("rung")));
    c.push_back(command("engine_export_ledger", engine_export_ledger));
    c.push_back(command("engine_verify_ledger", engine_verify_ledger));
    c.push_back(command("engine_state", engine_state));
    return c;
}

} // namespace omba::commands
