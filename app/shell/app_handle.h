#pragma once

// The running application as the commands and the monitor see it: the event
// channels to the page and the tray. A handle is a cheap copy of one shared
// state; every copy reaches the same channels and the same tray, from any
// thread.

#include <memory>
#include <string_view>

#include "base/json/value.h"

namespace omba::shell {

class AppHandle;
class EventHub;

/// What the tray offers the shell: a recomputation of its menu from the
/// Duvire. Called from command tasks, the monitor thread and the tray's own
/// thread, possibly at the same time.
class TrayHook {
public:
    virtual ~TrayHook() = default;
    virtual void refresh(const AppHandle& app) = 0;

protected:
    TrayHook() = default;
};

class AppHandle {
public:
    /// A handle on a fresh application state with its own event channels.
    static AppHandle create();
    /// A handle whose events go to `hub`.
    explicit AppHandle(std::shared_ptr<EventHub> hub);

    /// Sends `payload` as the event `name` to every page listening; the
    /// outcome is not reported, and a page that is gone changes nothing.
    void emit(std::string_view name, const json::Value& payload) const;

    /// Installs the tray, or none to take it away. Safe from any thread; a
    /// refresh already running finishes on the tray it copied.
    void set_tray(std::shared_ptr<TrayHook> tray) const;
    std::shared_ptr<TrayHook> tray() const;

    const std::shared_ptr<EventHub>& events() const;

private:
    struct State;
    std::shared_ptr<State> m_state; // shared by every copy
};

namespace tray {

/// Recomputes the tray menu when the application holds a tray; does nothing
/// otherwise. Safe from any thread.
void refresh(const AppHandle& app);

} // namespace tray

} // namespace omba::shell
