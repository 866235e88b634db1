#include "app/shell/event_hub.h"

#include <algorithm>
#include <utility>

#include "base/json/writer.h"

namespace omba::shell {

std::optional<Event> EventHub::Listener::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, wait, [&] { return !m_queue.empty() || !m_open; });
    if (m_queue.empty())
        return std::nullopt;
    Event event = std::move(m_queue.front());
    m_queue.pop_front();
    return event;
}

bool EventHub::Listener::open() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

std::shared_ptr<EventHub::Listener> EventHub::listen() {
    auto listener = std::make_shared<Listener>();
    std::lock_guard lock(m_mutex);
    if (m_closed)
        listener->m_open = false;
    else
        m_listeners.push_back(listener);
    return listener;
}

void EventHub::unlisten(const std::shared_ptr<Listener>& listener) {
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_listeners, listener);
    }
    {
        std::lock_guard lock(listener->m_mutex);
        listener->m_open = false;
    }
    listener->m_ready.notify_all();
}

void EventHub::publish(std::string_view name, const json::Value& payload) {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(m_mutex);
        if (m_listeners.empty())
            return;
        listeners = m_listeners;
    }
    const std::string data = json::write_compact(payload);
    for (const std::shared_ptr<Listener>& listener : listeners) {
        {
            std::lock_guard lock(listener->m_mutex);
            if (!listener->m_open)
                continue;
            if (listener->m_queue.size() >= kQueueLimit) {
                // A page that stopped reading loses its stream; it reconnects
                // and reads the status afresh.
                listener->m_open = false;
                listener->m_queue.clear();
            } else {
                listener->m_queue.push_back(Event{std::string(name), data});
            }
        }
        listener->m_ready.notify_all();
    }
}

void EventHub::close() {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        listeners.swap(m_listeners);
    }
    for (const std::shared_ptr<Listener>& listener : listeners) {
        {
            std::lock_guard lock(listener->m_mutex);
            listener->m_open = false;
        }
        listener->m_ready.notify_all();
    }
}

std::size_t EventHub::listener_count() const {
    std::lock_guard lock(m_mutex);
    return m_listeners.size();
}

} // namespace omba::shell
