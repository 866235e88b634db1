#include "app/shell/event_loop.h"

#include <cstdio>
#include <exception>

namespace omba::shell {

void EventLoop::post(Task task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || m_exit_code)
            return;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

int EventLoop::run() {
    {
        std::lock_guard lock(m_mutex);
        m_loop_thread = std::this_thread::get_id();
    }
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_exit_code.has_value() || !m_tasks.empty(); });
            if (m_exit_code) {
                m_tasks.clear();
                m_ended = true;
                m_loop_thread.reset();
                return *m_exit_code;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "omba: a task of the event loop failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "omba: a task of the event loop failed: unknown exception\n");
        }
    }
}

void EventLoop::exit(int code) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_exit_code)
            m_exit_code = code;
    }
    m_wake.notify_all();
}

bool EventLoop::on_loop_thread() const {
    std::lock_guard lock(m_mutex);
    return m_loop_thread == std::this_thread::get_id();
}

bool EventLoop::ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

} // namespace omba::shell
