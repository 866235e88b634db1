#pragma once

// The shell's own operations as the page invokes them through the bridge:
// each call is checked against the resolved capability before it runs, so
// the page can follow event channels and read window state, and nothing more.

#include "app/shell/app_context.h"
#include "app/shell/window_model.h"
#include "base/json/value.h"
#include "base/result.h"
#include "base/thread/thread.h"

#include <cstdint>
#include <set>
#include <string>

namespace omba::shell {

struct ShellCall {
    std::string operation; ///< "area:name", e.g. "window:inner_size"
    std::string window;    ///< the calling window's label
    InvokeContext context = InvokeContext::Local;
    json::Value args;      ///< an object, or null
};

class ShellOperations {
public:
    ShellOperations(const ResolvedCapability& capability, WindowModel& windows)
        : m_capability(capability), m_windows(windows) {}

    /// The operation's answer; a refusal names the operation and nothing runs.
    [[nodiscard]] Result<json::Value> invoke(const ShellCall& call);

private:
    [[nodiscard]] Result<json::Value> window_query(const ShellCall& call);

    const ResolvedCapability& m_capability;           // owned by the application context
    WindowModel& m_windows;                           // the windows the queries read
    thread::Guarded<std::set<std::uint64_t>> m_listeners; // ids handed out by event:listen
    thread::Guarded<std::uint64_t> m_next_listener{1};     // the next id to hand out
};

} // namespace omba::shell
