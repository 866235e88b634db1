#pragma once

// Connected UDP sockets to the plain upstreams, shared by every query in
// flight: a few per upstream, each query on one of them under an ID no other
// query waiting on that socket holds. One thread reads them all and hands
// each reply to the query waiting for its ID and question on its socket;
// anything else (late, repeated, or for an ID or question no one asked) is
// dropped.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "davidudu/dns/socket_address.h"
#include "davidudu/dns/socket_util.h"
#include "davidudu/dns/wire.h"

namespace omba::dns {

class UpstreamPool {
public:
    static constexpr size_t kSocketsPerUpstream = 4;
    /// Upstreams past this many are asked on a socket of their own per query.
    static constexpr size_t kMaxUpstreams = 16;
    static constexpr size_t kReplyBuffer = 4096;

    UpstreamPool();
    ~UpstreamPool();
    UpstreamPool(const UpstreamPool&) = delete;
    UpstreamPool& operator=(const UpstreamPool&) = delete;

    /// The pool every resolver shares; never destroyed, since detached
    /// connection threads may still forward while the process ends.
    static UpstreamPool& shared();

    struct Reply {
        Message bytes;
        /// The datagram was longer than the receive buffer.
        bool cut = false;
    };

    /// Sends `query` to `upstream` under a fresh ID (written into `query`) and
    /// waits for the reply carrying that ID and the query's question until
    /// `until`. None when the pool cannot carry this query (no question to
    /// match, too many upstreams, no reader); the caller then asks on a socket
    /// of its own.
    std::optional<Result<Reply>> exchange(const SocketAddress& upstream, Message& query, Deadline until);

    /// Sockets open to all upstreams together.
    size_t sockets() const;
    /// Replies no waiting query took: late, repeated, or with an ID or
    /// question no one asked for.
    uint64_t unclaimed() const { return m_unclaimed.load(std::memory_order_relaxed); }

private:
    static constexpr size_t kReadBatch = 16;

    struct Waiter {
        MessageView question; // the query's question section
        Message reply;
        bool cut = false;
        bool done = false;
        int error = 0;
        std::condition_variable ready;
    };
    struct Socket {
        Fd fd;
        std::unordered_map<uint16_t, Waiter*> waiting; // guarded by the channel's mutex
    };
    struct Channel {
        SocketAddress upstream;
        std::mutex mutex;
        std::vector<Socket> sockets;
        size_t next = 0; // guarded by mutex
    };

    Channel* channel_for(const SocketAddress& upstream);
    void read_loop();
    void deliver(size_t channel, size_t socket);

    Fd m_epoll;
    Fd m_wake;
    std::thread m_reader;
    mutable std::shared_mutex m_channels_lock;
    std::vector<std::unique_ptr<Channel>> m_channels; // guarded by m_channels_lock; only ever grows
    std::atomic<uint64_t> m_unclaimed{0};
    std::vector<uint8_t> m_buffers = std::vector<uint8_t>(kReadBatch * kReplyBuffer); // the reader's alone
};

} // namespace omba::dns
