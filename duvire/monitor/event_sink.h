#pragma once

// How the monitor reports to the desktop shell. The monitor holds one sink
// for the life of its thread and calls it only from that thread, with no
// lock held.

#include "base/json/value.h"
#include "duvire/monitor/monitor_status.h"

namespace omba::monitor {

class EventSink {
public:
    virtual ~EventSink() = default;

    /// The sensing payload of a pass that handed the engine a new signal.
    virtual void signal(const json::Value& payload) = 0;
    /// A verdict, hold or hold-release event.
    virtual void intervention(const json::Value& event) = 0;
    /// The status just published.
    virtual void status(const MonitorStatus& status) = 0;

protected:
    EventSink() = default;
    EventSink(const EventSink&) = default;
    EventSink& operator=(const EventSink&) = default;
};

} // namespace omba::monitor
