#pragma once

// Connected UDP sockets to the plain upstreams, shared by every query in
// flight: a few per upstream, each query on one of them under an ID no other
// query waiting on that socket holds. A few reader threads, each with its
// share of the sockets, hand each reply to the query waiting for its ID and
// question on its socket; anything else (late, repeated, or for an ID or
// question no one asked) is dropped. What a socket keeps for its queries
// (their IDs, their times, their waiters) keeps its room from one query to
// the next, so forwarding allocates nothing of the pool's own once warm.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "base/result.h"
#include "davidudu/dns/datagram_batch.h"
#include "davidudu/dns/socket_address.h"
#include "davidudu/dns/socket_util.h"
#include "davidudu/dns/upstream_pool_internal.h"
#include "davidudu/dns/wire.h"

namespace omba::dns {

class UpstreamPool {
public:
    /// Spread over many source ports, so an upstream that serves each port
    /// on one of its threads puts all of them to work.
    static constexpr size_t kSocketsPerUpstream = 16;
    /// Upstreams past this many are asked on a socket of their own per query.
    static constexpr size_t kMaxUpstreams = 16;
    static constexpr size_t kReplyBuffer = 4096;
    /// Queries sent with `start` waiting at once, all upstreams together;
    /// past them the callers wait their turn in their own bounded queues.
    static constexpr size_t kMaxStarted = 2048;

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

    /// Told, once, what became of a query sent with `start`.
    class Pending {
    public:
        virtual ~Pending() = default;
        /// The reply, or the failure: the upstream refused, or no reply
        /// came by the query's `until`. Called on the pool's reader thread
        /// (on the caller's when the send itself failed), never under a
        /// lock of the pool, so it may start another query. Datagrams for
        /// clients go into `out`: the pool sends them once it has told every
        /// query whose reply it read in one go, in one call per socket.
        virtual void finish(Result<Reply> reply, DatagramBatch& out) = 0;
    };

    /// `exchange` without waiting: sends and returns, and the reader tells
    /// `pending` the outcome, by `until` at the latest; the pool owns it
    /// from then on. False, and `pending` left with the caller, when the
    /// pool cannot carry this query or already carries kMaxStarted.
    bool start(const SocketAddress& upstream, Message& query, Deadline until, std::unique_ptr<Pending>& pending);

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
    // Answering the clients of started queries is most of their work: one
    // thread alone falls behind the workers that send the queries.
    static constexpr size_t kReaders = 4;

    // A question as sent: a name of at most 255 bytes, its type and class.
    static constexpr size_t kMaxQuestion = 255 + 4;

    // A query waiting on a socket for its reply, of one of the two kinds
    // below: which one `pending` tells.
    struct Waiter {
        MessageView question; // the query's question section
        // Set for a query sent with `start`, which the reader tells the
        // outcome instead of waking a thread.
        std::unique_ptr<Pending> pending;
        uint64_t serial = 0; // of a started query; 0 once it waits no more
    };
    // A query sent with `start`: its question is its own copy. Apart from
    // the thread in `exchange`, so the many of these in flight stay small.
    struct StartedWaiter : Waiter {
        std::array<uint8_t, kMaxQuestion> own_question;
    };
    // A thread in `exchange`, woken with the reply or the error.
    struct ExchangeWaiter : Waiter {
        Message reply;
        bool cut = false;
        bool done = false;
        int error = 0;
        std::condition_variable ready;
    };
    // What a started query is told once the socket's lock is free: its
    // reply, still in the reader's receive buffer, or the error.
    struct Outcome {
        std::unique_ptr<Pending> pending;
        MessageView reply;
        bool cut = false;
        int error = 0;
    };
    using Finished = std::vector<Outcome>;
    struct Socket {
        Fd fd;
        std::mutex mutex;
        // Guarded by mutex, but for its size: read without the lock to choose
        // where a new query goes.
        QueryIdTable<Waiter> waiting;
        // The started queries among them, by when they give up; kept under
        // the socket's own lock, so sending and answering a query take no
        // lock that all sockets share.
        ExpiryQueue expiries; // guarded by mutex
        size_t started = 0;   // of `waiting`; guarded by mutex
        // The last serial given to a started query here; a count of this
        // socket's own, so starting a query writes nothing all sockets share.
        uint64_t serials = 0; // guarded by mutex
        // Started queries' waiters that waited here before, for the next
        // ones: a query then allocates none. Guarded by mutex.
        std::vector<std::unique_ptr<StartedWaiter>> spare;
    };
    struct Channel {
        SocketAddress upstream;
        std::vector<std::unique_ptr<Socket>> sockets;
        std::atomic<size_t> next{0};
    };
    // A thread reading its share of the sockets (every kReaders-th one).
    struct Reader {
        Fd epoll;
        std::thread thread;
        std::vector<uint8_t> buffers = std::vector<uint8_t>(kReadBatch * kReplyBuffer); // the thread's alone
        DatagramBatch out{MSG_NOSIGNAL | MSG_DONTWAIT}; // never waits on a client's full buffer
    };

    Channel* channel_for(const SocketAddress& upstream);
    // The socket of `channel` the next query goes out on: one with few
    // queries waiting.
    static Socket& next_socket(Channel& channel);
    // An ID no query waiting on `socket` holds; under its lock.
    static uint16_t fresh_id(const Socket& socket);
    // A started query's waiter: one that waited on `socket` before, or a new
    // one when none is spare; under its lock.
    static std::unique_ptr<StartedWaiter> take_spare(Socket& socket);
    // Gives back a started query's waiter (`waiter` is one), taken out of
    // `waiting` and its pending one moved out; under the socket's lock.
    static void retire(Socket& socket, Waiter* waiter);
    // Drops the entries of answered queries from the front of the socket's
    // times, so the front is always a query still waiting; under its lock.
    static void drop_answered(Socket& socket);
    // Makes sure the timekeeping reader looks by `until`, ringing it unless
    // it is the caller.
    void look_by(Deadline until, bool ring = true);
    void read_loop(Reader& reader, bool keeps_time);
    void deliver(Reader& reader, size_t channel, size_t socket, Finished& finished);
    // Takes the started queries whose time is up; the wait until the next
    // one's, -1 when none waits.
    int expire(Finished& finished);
    void tell(Finished& finished, DatagramBatch& out);

    io::Doorbell m_wake;       // never cleared: every reader sees it and ends
    io::Doorbell m_timer_wake; // a start whose time is up before the reader would look
    // When the timekeeping reader looks next at the started queries' times:
    // never later than the first of them.
    std::atomic<Deadline::rep> m_reader_looks{kNoDeadline.time_since_epoch().count()};
    std::atomic<size_t> m_started{0};
    std::array<Reader, kReaders> m_readers;
    bool m_reading = false; // every reader started
    mutable std::shared_mutex m_channels_lock;
    std::vector<std::unique_ptr<Channel>> m_channels; // guarded by m_channels_lock; only ever grows
    std::atomic<uint64_t> m_unclaimed{0};
};

} // namespace omba::dns
