#include "app/commands/shell_sink.h"

namespace omba::commands {

void ShellSink::signal(const json::Value& payload) {
    m_app.emit("monitor://signal", payload);
}

void ShellSink::intervention(const json::Value& event) {
    m_app.emit("monitor://intervention", event);
    shell::tray::refresh(m_app);
}

void ShellSink::status(const ::omba::monitor::MonitorStatus& status) {
    Shown now{status.paused, status.holding, status.last_error};
    auto last = m_last.lock();
    if (last.poisoned() || *last == now)
        return;
    *last = std::move(now);
    // Held across the refresh, so two changes reach the tray in order.
    shell::tray::refresh(m_app);
}

} // namespace omba::commands
