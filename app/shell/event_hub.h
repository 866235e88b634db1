#pragma once

// The fan-out of application events to the pages that listen (the event
// stream). Each listener has its own bounded queue: a page that stops reading
// loses its stream, never the other pages' events, and never blocks the
// thread that emits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace omba::shell {

/// One emitted event: its channel name and its payload as compact JSON text.
struct Event {
    std::string name;
    std::string data;
};

class EventHub {
public:
    /// Events a listener may have waiting before it is cut off.
    static constexpr std::size_t kQueueLimit = 4096;

    class Listener {
    public:
        /// The next event, waiting at most `wait` for one; none when none came,
        /// or when the hub closed or cut this listener off (see `open`).
        std::optional<Event> next(std::chrono::milliseconds wait);
        bool open() const;

    private:
        friend class EventHub;
        mutable std::mutex m_mutex;
        std::condition_variable m_ready;
        std::deque<Event> m_queue; // guarded by m_mutex
        bool m_open = true;        // guarded by m_mutex; false once closed or cut off
    };

    EventHub() = default;
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    /// A new listener that sees every event published from now on; a closed
    /// hub hands out a listener that is already closed.
    std::shared_ptr<Listener> listen();
    void unlisten(const std::shared_ptr<Listener>& listener);
    void publish(std::string_view name, const json::Value& payload);
    /// Closes every listener and refuses new ones (the server is stopping).
    void close();
    std::size_t listener_count() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Listener>> m_listeners; // guarded by m_mutex
    bool m_closed = false;                              // guarded by m_mutex
};

} // namespace omba::shell
