#pragma once

// What the browser tests may ask of a shell started in its explicit test
// mode: read and close windows, read the tray item and choose its items,
// emit an event to the page, and read the names of invoked commands. A
// shell started without the test mode has none of this.

#include "app/shell/shell_runtime.h"
#include "base/json/value.h"
#include "base/result.h"

#include <functional>
#include <string_view>

namespace omba::shell {

/// Sends an event to the page (the bridge's event stream).
using EventEmitter = std::function<Status(std::string_view event, const json::Value& payload)>;

class TestControl {
public:
    TestControl(ShellRuntime& runtime, EventEmitter emit) : m_runtime(runtime), m_emit(std::move(emit)) {}

    /// One operation by name with its arguments (an object):
    /// "window" {label} → the window's state; "close" {label} → null, the
    /// request is on its way to the handler; "tray" → the tray item;
    /// "tray_click" {id} → null; "emit" {event, payload} → null;
    /// "commands" → the names of invoked commands, in order.
    [[nodiscard]] Result<json::Value> handle(std::string_view operation, const json::Value& args);

private:
    ShellRuntime& m_runtime; // outlives the test mode
    EventEmitter m_emit;     // none: "emit" is refused
};

} // namespace omba::shell
