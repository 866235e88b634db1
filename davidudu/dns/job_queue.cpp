#include "davidudu/dns/job_queue.h"

namespace omba::dns {

JobQueue::JobQueue(size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

void JobQueue::add_producer() {
    std::lock_guard lock(m_mutex);
    ++m_producers;
}

void JobQueue::remove_producer() {
    std::lock_guard lock(m_mutex);
    if (m_producers > 0 && --m_producers == 0)
        m_ready.notify_all();
}

void JobQueue::push(std::vector<UdpJob>& jobs) {
    size_t woken = 0;
    {
        std::lock_guard lock(m_mutex);
        for (UdpJob& job : jobs) {
            if (m_jobs.size() == m_capacity) {
                m_jobs.pop_front();
                ++m_dropped;
            }
            m_jobs.push_back(std::move(job));
        }
        woken = std::min(m_waiting, jobs.size());
    }
    jobs.clear();
    for (size_t i = 0; i < woken; ++i)
        m_ready.notify_one();
}

std::optional<UdpJob> JobQueue::pop() {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_ready.wait(lock, [&] { return !m_jobs.empty() || m_producers == 0; });
    --m_waiting;
    if (m_jobs.empty())
        return std::nullopt;
    UdpJob job = std::move(m_jobs.front());
    m_jobs.pop_front();
    return job;
}

uint64_t JobQueue::dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

} // namespace omba::dns
