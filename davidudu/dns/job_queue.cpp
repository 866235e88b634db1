#include "davidudu/dns/job_queue.h"

#include <algorithm>

namespace omba::dns {

namespace {
// Jobs one woken worker is expected to take at once.
constexpr size_t kBatchHint = 4;
} // namespace

void StreamReply::set(std::optional<Message> answer) {
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
        m_done = true;
        m_ready.notify_one();
    }
    if (m_wake)
        m_wake->ring();
}

bool StreamReply::take(std::optional<Message>& answer) {
    std::lock_guard lock(m_mutex);
    if (!m_done)
        return false;
    answer = std::move(m_answer);
    return true;
}

std::optional<Message> StreamReply::wait(Deadline until) {
    std::unique_lock lock(m_mutex);
    if (!m_ready.wait_until(lock, until, [&] { return m_done; }))
        return std::nullopt;
    return std::move(m_answer);
}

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

size_t JobQueue::push(std::vector<UdpJob>& jobs) {
    size_t woken = 0;
    size_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        for (UdpJob& job : jobs) {
            if (m_jobs.size() == m_capacity) {
                m_jobs.pop_front();
                ++m_dropped;
                ++dropped;
            }
            m_jobs.push_back(std::move(job));
        }
        // Enough workers for the batch; one that finds more left wakes the next.
        woken = std::min(m_waiting, (jobs.size() + kBatchHint - 1) / kBatchHint);
    }
    jobs.clear();
    for (size_t i = 0; i < woken; ++i)
        m_ready.notify_one();
    return dropped;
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
    // A push wakes as many workers as its batch needs at a worker's pace; one
    // job at a time, each one passes the rest on.
    bool more = !m_jobs.empty() && m_waiting > 0;
    lock.unlock();
    if (more)
        m_ready.notify_one();
    return job;
}

bool JobQueue::pop_some(std::vector<UdpJob>& out, size_t most) {
    out.clear();
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_ready.wait(lock, [&] { return !m_jobs.empty() || m_producers == 0; });
    --m_waiting;
    // A fair share: forwarded queries keep a worker busy for a whole upstream
    // exchange each, so one worker must not sit on the others' work.
    size_t share = (m_jobs.size() + m_waiting) / (m_waiting + 1);
    size_t take = std::min({most, m_jobs.size(), std::max<size_t>(share, 1)});
    for (size_t i = 0; i < take; ++i) {
        out.push_back(std::move(m_jobs.front()));
        m_jobs.pop_front();
    }
    bool more = !m_jobs.empty() && m_waiting > 0;
    lock.unlock();
    if (more)
        m_ready.notify_one();
    return !out.empty();
}

uint64_t JobQueue::dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

} // namespace omba::dns
