#pragma once

// The monitor's reports as the desktop shell shows them: signals and
// interventions as events to the page, and the tray refreshed when what it
// shows changes.

#include <optional>
#include <string>

#include "app/shell/app_handle.h"
#include "base/thread/thread.h"
#include "duvire/monitor/event_sink.h"

namespace omba::commands {

class ShellSink final : public ::omba::monitor::EventSink {
public:
    /// Remembers paused false, holding false and no error, so the first
    /// status showing any of them refreshes the tray.
    explicit ShellSink(shell::AppHandle app) : m_app(std::move(app)) {}

    /// Emits "monitor://signal".
    void signal(const json::Value& payload) override;
    /// Emits "monitor://intervention", then refreshes the tray.
    void intervention(const json::Value& event) override;
    /// Refreshes the tray when paused, holding or the last error changed.
    void status(const ::omba::monitor::MonitorStatus& status) override;

private:
    /// What the tray last showed.
    struct Shown {
        bool paused = false;
        bool holding = false;
        std::optional<std::string> last_error;
        bool operator==(const Shown&) const = default;
    };

    shell::AppHandle m_app;           // never changes
    thread::Poisonable<Shown> m_last; // held across the tray refresh
};

} // namespace omba::commands
