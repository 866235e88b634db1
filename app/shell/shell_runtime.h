#pragma once

// The shell's side of the running application: the event loop on the main
// thread, the windows, the tray item, the activation policy, and the names
// of the commands the page invoked (kept for the test mode only).

#include "app/shell/event_loop.h"
#include "app/shell/tray_standin.h"
#include "app/shell/window_model.h"
#include "base/thread/thread.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace omba::shell {

/// Regular: a Dock icon and a menu bar of its own; Accessory: a menu-bar
/// application without a Dock icon; Prohibited: neither.
enum class ActivationPolicy { Regular, Accessory, Prohibited };

std::string_view activation_policy_word(ActivationPolicy policy);

/// The names of invoked commands, in order. Arguments are never kept: they
/// may hold secrets.
class InvokedCommands {
public:
    void record(std::string_view name);
    std::vector<std::string> names() const;

private:
    thread::Guarded<std::vector<std::string>> m_names; // in invocation order
};

class ShellRuntime {
public:
    ShellRuntime() = default;
    ShellRuntime(const ShellRuntime&) = delete;
    ShellRuntime& operator=(const ShellRuntime&) = delete;

    EventLoop& loop() { return m_loop; }
    WindowModel& windows() { return m_windows; }
    TrayStandin& tray() { return m_tray; }
    InvokedCommands& invoked() { return m_invoked; }

    void set_activation_policy(ActivationPolicy policy) { m_activation.store(policy); }
    ActivationPolicy activation_policy() const { return m_activation.load(); }

    /// Ends the event loop; `run` of the loop then answers `code`.
    void exit(int code) { m_loop.exit(code); }

private:
    EventLoop m_loop;                 // declared first: the models post to it
    WindowModel m_windows{m_loop};    // every window by label
    TrayStandin m_tray{m_loop};       // the one tray item
    InvokedCommands m_invoked;        // names only
    std::atomic<ActivationPolicy> m_activation{ActivationPolicy::Regular}; // set by the setup hook
};

} // namespace omba::shell
