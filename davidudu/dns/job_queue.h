#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/io/doorbell.h"
#include "davidudu/dns/resolver.h"
#include "davidudu/dns/socket_address.h"
#include "davidudu/dns/socket_util.h"
#include "davidudu/dns/upstreams.h"
#include "davidudu/dns/wire.h"

namespace omba::dns {

/// Where a TCP connection waits for a worker's answer to its message.
class StreamReply {
public:
    StreamReply() = default;
    /// `wake` is rung once the answer is set, for a loop that does not wait
    /// on this reply alone.
    explicit StreamReply(std::shared_ptr<const io::Doorbell> wake) : m_wake(std::move(wake)) {}

    /// Once; no answer ends the connection.
    void set(std::optional<Message> answer);
    /// The answer, or none when there is none or `until` passed first.
    std::optional<Message> wait(Deadline until);
    /// Without waiting: whether it is set, and then the answer.
    bool take(std::optional<Message>& answer);

private:
    std::shared_ptr<const io::Doorbell> m_wake;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<Message> m_answer; // guarded by m_mutex
    bool m_done = false;             // guarded by m_mutex
};

/// One datagram waiting for a worker; the answer leaves through the socket
/// it came in on.
struct UdpJob {
    Message bytes;
    SocketAddress sender;
    std::shared_ptr<const Fd> socket;
    /// When the client will have given up on it.
    Deadline deadline;
    /// Set once a worker, or the loop that took the message, found that the
    /// answer needs an upstream.
    std::optional<Deferred> deferred = std::nullopt;
    size_t udp_limit = 0;
    /// Set for a message that came over TCP: the answer goes there, whole,
    /// instead of into a datagram.
    std::shared_ptr<StreamReply> stream = nullptr;
};

/// First in, first out, bounded: when full, the oldest job is dropped, since
/// its client is the likeliest to have given up already. Closed once every
/// producer has left and then drained by the workers.
class JobQueue {
public:
    explicit JobQueue(size_t capacity);
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void add_producer();
    /// The last producer leaving closes the queue.
    void remove_producer();

    /// Never waits; answers how many older jobs were dropped to make room.
    size_t push(std::vector<UdpJob>& jobs);
    /// Waits for the next job; none once the queue is closed and empty.
    std::optional<UdpJob> pop();
    /// Waits for the next jobs and takes up to `most` of them, oldest first;
    /// false once the queue is closed and empty.
    bool pop_some(std::vector<UdpJob>& out, size_t most);

    size_t capacity() const { return m_capacity; }
    uint64_t dropped() const;

private:
    const size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<UdpJob> m_jobs; // guarded by m_mutex
    size_t m_producers = 0;    // guarded by m_mutex
    size_t m_waiting = 0;      // workers blocked in pop, guarded by m_mutex
    uint64_t m_dropped = 0;    // guarded by m_mutex
};

} // namespace omba::dns
