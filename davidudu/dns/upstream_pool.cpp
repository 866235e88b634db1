#include "davidudu/dns/upstream_pool.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "base/thread/thread.h"

namespace omba::dns {

namespace {

constexpr uint64_t kWakeTag = ~uint64_t{0};
constexpr uint64_t kTimerTag = ~uint64_t{0} - 1;
// Replies for every query in flight on one socket: a burst the reader has
// not yet taken must not overflow the system's default buffer and be lost,
// which would cost each of those queries its whole wait.
constexpr int kSocketBufferBytes = 2 << 20;
// Waiters a socket keeps for its next started queries. A steady flow gives
// one back about as often as it takes one, so a few suffice; a burst's
// extra ones are let go, which keeps the pool's memory small (the whole
// daemon stays within a few tens of megabytes).
constexpr size_t kSpareWaiters = 16;
// Entries of answered queries the times of one socket may hold past twice
// its waiting ones before they are swept out.
constexpr size_t kExpirySlack = 64;

uint64_t tag(size_t channel, size_t socket) {
    return (static_cast<uint64_t>(channel) << 8) | socket;
}

// The end of the first question (its name, type and class), when the message
// has exactly one question that fits.
std::optional<size_t> question_end(MessageView message) {
    if (message.size() < 12 || wire::read_u16(message, 4) != 1)
        return std::nullopt;
    size_t at = 12;
    while (at < message.size() && message[at] != 0) {
        if ((message[at] & 0xC0) != 0) // no compression in a question we send
            return std::nullopt;
        at += 1 + message[at];
    }
    if (at + 5 > message.size())
        return std::nullopt;
    return at + 5;
}

char lower(uint8_t byte) {
    return static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
}

// The reply carries the same question: the name's labels alike but for the
// case of ASCII letters, type and class the same bytes.
bool same_question(MessageView question, MessageView reply) {
    if (reply.size() < 12 + question.size() || wire::read_u16(reply, 4) != 1)
        return false;
    size_t at = 0;
    const size_t name_end = question.size() - 4;
    while (at < name_end) {
        uint8_t length = question[at];
        if (reply[12 + at] != length)
            return false;
        for (size_t i = at + 1; i <= at + length && i < name_end; ++i)
            if (lower(question[i]) != lower(reply[12 + i]))
                return false;
        at += 1 + length;
    }
    return std::memcmp(question.data() + name_end, reply.data() + 12 + name_end, 4) == 0;
}

} // namespace

UpstreamPool::UpstreamPool() {
    if (!m_wake.valid() || !m_timer_wake.valid())
        return;
    // The first reader also keeps the time of the started queries.
    for (size_t i = 0; i < kReaders; ++i) {
        Reader& reader = m_readers[i];
        reader.epoll = Fd(::epoll_create1(EPOLL_CLOEXEC));
        if (!reader.epoll || !epoll_watch(reader.epoll.get(), m_wake.fd(), EPOLLIN, kWakeTag) ||
            (i == 0 && !epoll_watch(reader.epoll.get(), m_timer_wake.fd(), EPOLLIN, kTimerTag)))
            return;
    }
    for (size_t i = 0; i < kReaders; ++i) {
        Reader& reader = m_readers[i];
        Result<std::thread> thread =
            thread::spawn("omba-dns-upstream", [this, &reader, i] { read_loop(reader, i == 0); });
        if (!thread.ok())
            return;
        reader.thread = std::move(thread).value();
    }
    m_reading = true;
}

UpstreamPool::~UpstreamPool() {
    m_wake.ring();
    for (Reader& reader : m_readers)
        if (reader.thread.joinable())
            reader.thread.join();
    // Started queries still waiting go unanswered with the pool.
    for (const std::unique_ptr<Channel>& channel : m_channels)
        for (const std::unique_ptr<Socket>& socket : channel->sockets)
            socket->waiting.take_all([](uint16_t, Waiter* waiter) {
                if (waiter->pending)
                    delete static_cast<StartedWaiter*>(waiter);
            });
}

UpstreamPool& UpstreamPool::shared() {
    static UpstreamPool* pool = new UpstreamPool();
    return *pool;
}

size_t UpstreamPool::sockets() const {
    std::shared_lock lock(m_channels_lock);
    return m_channels.size() * kSocketsPerUpstream;
}

UpstreamPool::Channel* UpstreamPool::channel_for(const SocketAddress& upstream) {
    {
        std::shared_lock lock(m_channels_lock);
        for (const std::unique_ptr<Channel>& channel : m_channels)
            if (channel->upstream == upstream)
                return channel.get();
    }
    std::unique_lock lock(m_channels_lock);
    for (const std::unique_ptr<Channel>& channel : m_channels)
        if (channel->upstream == upstream)
            return channel.get();
    if (m_channels.size() >= kMaxUpstreams)
        return nullptr;
    auto channel = std::make_unique<Channel>();
    channel->upstream = upstream;
    const SocketAddress& wildcard = wildcard_of(upstream);
    const size_t index = m_channels.size();
    for (size_t i = 0; i < kSocketsPerUpstream; ++i) {
        Fd fd(::socket(upstream.family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd || ::bind(fd.get(), wildcard.raw(), wildcard.length()) != 0 ||
            ::connect(fd.get(), upstream.raw(), upstream.length()) != 0)
            return nullptr;
        // Past the system's cap when the daemon may (it runs as root).
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBufferBytes, sizeof kSocketBufferBytes) != 0)
            (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
        channel->sockets.push_back(std::make_unique<Socket>());
        channel->sockets.back()->fd = std::move(fd);
        channel->sockets.back()->spare.reserve(kSpareWaiters);
    }
    // Registered only once every socket is open, and each read under the
    // shared lock, so the reader never sees a channel being built.
    for (size_t i = 0; i < kSocketsPerUpstream; ++i)
        if (!epoll_watch(m_readers[i % kReaders].epoll.get(), channel->sockets[i]->fd.get(), EPOLLIN, tag(index, i)))
            return nullptr;
    m_channels.push_back(std::move(channel));
    return m_channels.back().get();
}

UpstreamPool::Socket& UpstreamPool::next_socket(Channel& channel) {
    // Of two sockets, the next in turn and one at random, the one with fewer
    // queries waiting. An upstream serving each source port on one of its
    // threads answers some ports slower than others (the system spreads the
    // ports over its threads unevenly, and each thread has its own load):
    // their queries pile up, and new ones go elsewhere. Taken in turn, every
    // socket would get as many queries, and the slowest thread would set
    // the pace for all of them.
    const size_t next = channel.next.fetch_add(1, std::memory_order_relaxed) % kSocketsPerUpstream;
    const size_t other = (next + 1 + random_query_id() % (kSocketsPerUpstream - 1)) % kSocketsPerUpstream;
    Socket& socket = *channel.sockets[next];
    Socket& alternative = *channel.sockets[other];
    if (alternative.waiting.size() < socket.waiting.size())
        return alternative;
    return socket;
}

uint16_t UpstreamPool::fresh_id(const Socket& socket) {
    // At most a few thousand queries wait at once: a free ID is found at the
    // first or second try.
    uint16_t id = 0;
    do
        id = random_query_id();
    while (socket.waiting.find(id) != nullptr);
    return id;
}

std::unique_ptr<UpstreamPool::StartedWaiter> UpstreamPool::take_spare(Socket& socket) {
    if (socket.spare.empty())
        return std::make_unique<StartedWaiter>();
    std::unique_ptr<StartedWaiter> waiter = std::move(socket.spare.back());
    socket.spare.pop_back();
    return waiter;
}

void UpstreamPool::retire(Socket& socket, Waiter* waiter) {
    auto* started = static_cast<StartedWaiter*>(waiter);
    --socket.started;
    started->serial = 0;
    if (socket.spare.size() < kSpareWaiters)
        socket.spare.emplace_back(started);
    else
        delete started;
}

namespace {

// The entry's query still waits: the same serial under its ID.
template <typename Waiting> bool still_waits(const Waiting& waiting, const ExpiryQueue::Entry& entry) {
    const auto* waiter = waiting.find(entry.id);
    return waiter != nullptr && waiter->serial == entry.serial;
}

} // namespace

void UpstreamPool::drop_answered(Socket& socket) {
    while (!socket.expiries.empty() && !still_waits(socket.waiting, socket.expiries.front()))
        socket.expiries.pop_front();
}

void UpstreamPool::look_by(Deadline until, bool ring) {
    const Deadline::rep wanted = until.time_since_epoch().count();
    Deadline::rep looks = m_reader_looks.load(std::memory_order_acquire);
    while (wanted < looks) {
        if (m_reader_looks.compare_exchange_weak(looks, wanted, std::memory_order_acq_rel)) {
            if (ring)
                m_timer_wake.ring();
            return;
        }
    }
}

bool UpstreamPool::start(const SocketAddress& upstream, Message& query, Deadline until,
                         std::unique_ptr<Pending>& pending) {
    std::optional<size_t> end = question_end(query);
    // A question too long for a name is no query the pool carries.
    if (!end || *end - 12 > kMaxQuestion || !m_reading)
        return false;
    Channel* channel = channel_for(upstream);
    if (channel == nullptr)
        return false;
    if (m_started.fetch_add(1, std::memory_order_acq_rel) >= kMaxStarted) {
        m_started.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    const size_t question_size = *end - 12;
    Socket& socket = next_socket(*channel);
    uint16_t id = 0;
    uint64_t serial = 0;
    {
        std::lock_guard lock(socket.mutex);
        // From here the socket's waiting list owns it, and whoever takes it
        // out (a reply, the timer, a failed send) tells it.
        std::unique_ptr<StartedWaiter> waiter = take_spare(socket);
        std::copy_n(query.begin() + 12, question_size, waiter->own_question.begin());
        waiter->question = MessageView(waiter->own_question.data(), question_size);
        waiter->pending = std::move(pending);
        serial = ++socket.serials;
        waiter->serial = serial;
        id = fresh_id(socket);
        socket.waiting.insert(id, waiter.release());
        ++socket.started;
        // Answered queries' entries are swept out now and then, so a socket's
        // times never hold many more entries than it has queries waiting.
        if (socket.expiries.size() >= 2 * socket.started + kExpirySlack)
            socket.expiries.keep_if(
                [&](const ExpiryQueue::Entry& entry) { return still_waits(socket.waiting, entry); });
        socket.expiries.insert({until, serial, id});
    }
    look_by(until);
    set_message_id(query, id);
    if (::send(socket.fd.get(), query.data(), query.size(), MSG_NOSIGNAL) >= 0)
        return true;
    const int error = errno;
    Finished finished;
    {
        std::lock_guard lock(socket.mutex);
        Waiter* waiter = socket.waiting.find(id);
        // Else an earlier refusal on this socket has told it already. Its
        // time stays behind, and is dropped when it reaches the front.
        if (waiter != nullptr && waiter->serial == serial) {
            socket.waiting.erase(id);
            finished.push_back({std::move(waiter->pending), {}, false, error});
            retire(socket, waiter);
        }
    }
    if (!finished.empty()) {
        DatagramBatch out(MSG_NOSIGNAL | MSG_DONTWAIT);
        tell(finished, out);
        out.send();
    }
    return true;
}

std::optional<Result<UpstreamPool::Reply>> UpstreamPool::exchange(const SocketAddress& upstream, Message& query,
                                                                  Deadline until) {
    std::optional<size_t> end = question_end(query);
    if (!end || !m_reading)
        return std::nullopt;
    Channel* channel = channel_for(upstream);
    if (channel == nullptr)
        return std::nullopt;
    ExchangeWaiter waiter;
    waiter.question = MessageView(query).subspan(12, *end - 12);
    Socket* socket = &next_socket(*channel);
    uint16_t id = 0;
    {
        std::lock_guard lock(socket->mutex);
        id = fresh_id(*socket);
        socket->waiting.insert(id, &waiter);
    }
    set_message_id(query, id);
    ssize_t sent = ::send(socket->fd.get(), query.data(), query.size(), MSG_NOSIGNAL);
    int send_error = errno;
    std::unique_lock lock(socket->mutex);
    if (sent < 0 && !waiter.done) {
        socket->waiting.erase(id);
        return Result<Reply>(os_error(send_error));
    }
    waiter.ready.wait_until(lock, until, [&] { return waiter.done; });
    if (!waiter.done) {
        // From now on a reply for this ID finds no one and is dropped.
        socket->waiting.erase(id);
        return Result<Reply>(os_error(EAGAIN));
    }
    if (waiter.error != 0)
        return Result<Reply>(os_error(waiter.error));
    return Result<Reply>(Reply{std::move(waiter.reply), waiter.cut});
}

void UpstreamPool::tell(Finished& finished, DatagramBatch& out) {
    for (Outcome& outcome : finished) {
        m_started.fetch_sub(1, std::memory_order_acq_rel);
        if (outcome.error != 0) {
            outcome.pending->finish(Result<Reply>(os_error(outcome.error)), out);
            continue;
        }
        // The reply is copied into the room `out` keeps for its next
        // datagram: a pending query that hands the reply to its client adds
        // the bytes to `out`, where they fill that same room again, so a
        // steady stream of replies allocates nothing.
        Message bytes;
        bytes.swap(out.next());
        bytes.assign(outcome.reply.begin(), outcome.reply.end());
        outcome.pending->finish(Result<Reply>(Reply{std::move(bytes), outcome.cut}), out);
    }
    finished.clear();
}

int UpstreamPool::expire(Finished& finished) {
    const Deadline now = std::chrono::steady_clock::now();
    const auto wait_until = [&](Deadline::rep looks) {
        if (looks == kNoDeadline.time_since_epoch().count())
            return -1;
        // Rounded up: waking a little early would only find nothing due.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline(Deadline::duration(looks)) - now);
        return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
    };
    Deadline::rep looks = m_reader_looks.load(std::memory_order_acquire);
    if (now.time_since_epoch().count() < looks)
        return wait_until(looks);
    // A start from here on lowers the time again, and rings.
    m_reader_looks.store(kNoDeadline.time_since_epoch().count(), std::memory_order_release);
    Deadline next = kNoDeadline;
    std::shared_lock channels(m_channels_lock);
    for (const std::unique_ptr<Channel>& channel : m_channels) {
        for (const std::unique_ptr<Socket>& socket : channel->sockets) {
            std::lock_guard lock(socket->mutex);
            ExpiryQueue& expiries = socket->expiries;
            drop_answered(*socket);
            while (!expiries.empty() && expiries.front().until <= now) {
                // From now on a reply for this ID finds no one and is dropped.
                Waiter* waiter = socket->waiting.erase(expiries.front().id);
                expiries.pop_front();
                finished.push_back({std::move(waiter->pending), {}, false, EAGAIN});
                retire(*socket, waiter);
                drop_answered(*socket);
            }
            if (!expiries.empty())
                next = std::min(next, expiries.front().until);
        }
    }
    if (next == kNoDeadline)
        return wait_until(m_reader_looks.load(std::memory_order_acquire));
    look_by(next, false); // the reader itself: no need to ring
    return wait_until(m_reader_looks.load(std::memory_order_acquire));
}

void UpstreamPool::read_loop(Reader& reader, bool keeps_time) {
    epoll_event events[kReadBatch];
    Finished finished;
    int timeout = -1;
    while (true) {
        int count = ::epoll_wait(reader.epoll.get(), events, static_cast<int>(kReadBatch), timeout);
        if (count < 0 && errno != EINTR)
            return;
        for (int i = 0; i < count; ++i) {
            uint64_t which = events[i].data.u64;
            if (which == kWakeTag)
                return;
            if (which == kTimerTag) {
                m_timer_wake.clear();
                continue;
            }
            deliver(reader, static_cast<size_t>(which >> 8), static_cast<size_t>(which & 0xFF), finished);
            tell(finished, reader.out);
        }
        if (keeps_time) {
            timeout = expire(finished);
            tell(finished, reader.out);
        }
        // Every answer this round read, in one send call per client socket.
        if (!reader.out.empty())
            reader.out.send();
    }
}

// Reads what the socket holds and wakes the queries the replies are for.
void UpstreamPool::deliver(Reader& reader, size_t channel_index, size_t socket_index, Finished& finished) {
    Channel* channel = nullptr;
    {
        std::shared_lock lock(m_channels_lock);
        // A channel whose set-up failed half-way never joined the list.
        if (channel_index >= m_channels.size())
            return;
        channel = m_channels[channel_index].get();
    }
    Socket& socket = *channel->sockets[socket_index];
    std::vector<uint8_t>& buffers = reader.buffers;
    iovec vectors[kReadBatch];
    mmsghdr headers[kReadBatch];
    while (true) {
        for (size_t i = 0; i < kReadBatch; ++i) {
            vectors[i] = {buffers.data() + i * kReplyBuffer, kReplyBuffer};
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        int count = ::recvmmsg(socket.fd.get(), headers, kReadBatch, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // The upstream refused (an ICMP error on the connected socket):
            // every query waiting on this socket asked that upstream.
            std::lock_guard lock(socket.mutex);
            socket.expiries.clear();
            socket.waiting.take_all([&](uint16_t, Waiter* waiter) {
                if (waiter->pending) {
                    finished.push_back({std::move(waiter->pending), {}, false, error});
                    retire(socket, waiter);
                    return;
                }
                auto* exchange = static_cast<ExchangeWaiter*>(waiter); // no pending one: a thread waits
                exchange->error = error;
                exchange->done = true;
                exchange->ready.notify_one();
            });
            continue;
        }
        {
            std::lock_guard lock(socket.mutex);
            for (int i = 0; i < count; ++i) {
                MessageView reply(buffers.data() + static_cast<size_t>(i) * kReplyBuffer, headers[i].msg_len);
                Waiter* waiter = reply.size() >= 2 ? socket.waiting.find(wire::read_u16(reply, 0)) : nullptr;
                if (waiter == nullptr || !same_question(waiter->question, reply)) {
                    m_unclaimed.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                socket.waiting.erase(wire::read_u16(reply, 0));
                const bool cut = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
                if (waiter->pending) {
                    finished.push_back({std::move(waiter->pending), reply, cut, 0});
                    retire(socket, waiter);
                    continue;
                }
                auto* exchange = static_cast<ExchangeWaiter*>(waiter); // no pending one: a thread waits
                exchange->reply.assign(reply.begin(), reply.end());
                exchange->cut = cut;
                exchange->done = true;
                // Under the lock: the waiter may leave, and take its condition
                // variable with it, as soon as the lock is free.
                exchange->ready.notify_one();
            }
            drop_answered(socket);
        }
        // The replies are still in the receive buffers, which the next read
        // overwrites: their queries are told first.
        tell(finished, reader.out);
    }
}

} // namespace omba::dns
