#include "davidudu/dns/listeners.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#ifdef __linux__
#include <linux/filter.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/thread/thread.h"
#include "davidudu/dns/datagram_batch.h"

namespace omba::dns {

namespace {

constexpr size_t kDatagramLimit = 4096;
constexpr size_t kReceiveBatch = 16;
// Out of descriptors or memory, accepting fails at once until some are free.
constexpr int kAcceptPauseMs = 50;

constexpr size_t kWorkerBatch = 16;
// How long past its deadline a TCP message's answer is waited for: the
// worker's own last step after the deadline.
constexpr auto kStreamReplyGrace = std::chrono::seconds(1);
// Pipelined TCP messages handed to the workers at once.
constexpr size_t kTcpBatch = 16;
// Answers a TCP client has not taken yet, past which no more of its
// messages are read: a client that sends and never reads cannot make the
// daemon hold its answers without end.
constexpr size_t kTcpUnwrittenLimit = 64 * 1024;

// A whole framed message is already in the socket's receive buffer.
bool whole_frame_waiting(int fd) {
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0 || available < 2)
        return false;
    uint8_t length[2];
    if (::recv(fd, length, 2, MSG_PEEK | MSG_DONTWAIT) != 2)
        return false;
    return available >= 2 + ((length[0] << 8) | length[1]);
}
constexpr int kSocketBufferBytes = 4 << 20;

// Waits until `fd` is readable or the stop signal is raised (false then),
// at most `timeout_ms` (-1: no limit).
bool wait_readable(int fd, const StopSignal& stop, int timeout_ms = -1) {
    // Without its descriptor (the system refused one) the signal is looked
    // at twice a second instead.
    if (stop.fd() < 0 && timeout_ms < 0)
        timeout_ms = 500;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    while (!stop.raised()) {
        int ready = ::poll(fds, 2, timeout_ms);
        if (ready >= 0 || errno != EINTR)
            return !stop.raised();
    }
    return false;
}

// A reply that does not fit the client's UDP limit becomes the header and the
// question with TC set, so the client retries over TCP.
void fit_to_udp_limit(MessageView question, size_t udp_limit, Message& answer) {
    if (udp_limit == 0 || answer.size() <= udp_limit)
        return;
    Result<wire::Query> query = wire::parse_query(question);
    if (!query.ok())
        return;
    uint8_t rcode = answer.size() >= 4 ? (answer[3] & 0x0F) : 0;
    wire::build_answer_into(answer, question, *query, rcode, 0);
    answer[2] |= 0x02;
}

// TCP cannot frame more than 65535 bytes; such an answer becomes SERVFAIL.
Message fit_to_tcp(MessageView question, Message answer) {
    if (answer.size() <= 0xFFFF)
        return answer;
    Result<wire::Query> query = wire::parse_query(question);
    if (!query.ok())
        return {};
    return wire::build_answer(question, *query, wire::kServFail, 0);
}

// Room for a burst while the loops catch up, and for a burst of answers;
// past the system's cap when the daemon may (it runs as root).
void enlarge_buffers(int fd) {
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBufferBytes, sizeof kSocketBufferBytes) != 0)
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBufferBytes, sizeof kSocketBufferBytes) != 0)
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
}

// `shared` binds with SO_REUSEPORT, so a twin can join the address.
Result<Fd> bind_udp(const SocketAddress& address, bool shared = false) {
    Fd fd(::socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return os_error();
    int on = 1;
    if (shared && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        return os_error();
    if (address.family() == AF_INET6)
        (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd.get(), address.raw(), address.length()) != 0)
        return os_error();
    enlarge_buffers(fd.get());
    return fd;
}

// A UDP listening socket, and where the system allows it a twin on the same
// address and port that sends its answers and never receives.
//
// Every datagram sent through a socket walks that socket's wait list when
// the system frees it (on loopback at once), and the receive loops sleeping
// on the listening socket are that list: sent through the listening socket
// itself, each answer contends with every arriving query and every loop
// going to sleep or waking, for the same lock. The twin has no one waiting
// on it.
struct UdpSockets {
    Fd receive;
    Fd send; // invalid without a twin: the answers leave through `receive`
};

Result<UdpSockets> bind_udp_sockets(const SocketAddress& address) {
    // Bound alone first: an address someone holds (a second resolver among
    // them) fails here, and port 0 becomes a port no one holds.
    Result<Fd> alone = bind_udp(address);
    if (!alone.ok())
        return std::move(alone).error();
#ifdef SO_ATTACH_REUSEPORT_CBPF
    Result<SocketAddress> local = local_address(alone->get());
    if (!local.ok())
        return std::move(local).error();
    // Bound again, shared, on the same port; taken meanwhile, it fails as
    // any taken address does.
    *alone = Fd();
    Result<Fd> receive = bind_udp(*local, true);
    if (!receive.ok())
        return std::move(receive).error();
    // Every datagram for the address goes to the first socket of the group,
    // the listening one: the twin never receives.
    sock_filter first_socket[] = {{BPF_RET | BPF_K, 0, 0, 0}};
    sock_fprog program{1, first_socket};
    if (::setsockopt(receive->get(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0)
        return UdpSockets{std::move(receive).value(), Fd()};
    Result<Fd> send = bind_udp(*local, true);
    return UdpSockets{std::move(receive).value(), send.ok() ? std::move(send).value() : Fd()};
#else
    return UdpSockets{std::move(alone).value(), Fd()};
#endif
}

Result<Fd> bind_tcp(const SocketAddress& address) {
    Fd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return os_error();
    int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return os_error();
    if (address.family() == AF_INET6)
        (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd.get(), address.raw(), address.length()) != 0 || ::listen(fd.get(), 128) != 0)
        return os_error();
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    return fd;
}

// The UDP sockets and a TCP listener on the same address and port.
struct BoundPair {
    UdpSockets udp;
    Fd tcp;
    SocketAddress local;
};

Result<BoundPair> bind_pair(const SocketAddress& address) {
    Result<UdpSockets> udp = bind_udp_sockets(address);
    if (!udp.ok())
        return Error(fmt::format("udp {}: {}", address.to_string(), udp.error().message));
    Result<SocketAddress> local = local_address(udp->receive.get());
    if (!local.ok())
        return std::move(local).error();
    Result<Fd> tcp = bind_tcp(*local);
    if (!tcp.ok())
        return Error(fmt::format("tcp {}: {}", local->to_string(), tcp.error().message));
    return BoundPair{std::move(udp).value(), std::move(tcp).value(), *local};
}

// A forwarded query no thread waits for: the upstream pool's reader gives the
// first plain upstream's reply straight to the client. What that upstream
// cannot answer in one datagram (it refused, stayed silent, or truncated)
// goes to the forwarding workers, which go on down the list.
class ForwardedQuery final : public UpstreamPool::Pending {
public:
    ForwardedQuery(UdpJob job, std::shared_ptr<const Resolver> resolver, std::shared_ptr<JobQueue> workers)
        : m_job(std::move(job)), m_resolver(std::move(resolver)), m_workers(std::move(workers)) {}

    void finish(Result<UpstreamPool::Reply> reply, DatagramBatch& out) override {
        if (reply.ok() && !reply->cut && !(reply->bytes.size() >= 4 && (reply->bytes[2] & 0x02) != 0)) {
            Message answer = std::move(reply->bytes);
            set_message_id(answer, wire::read_u16(m_job.bytes, 0));
            m_resolver->count_forwarded(true);
            answer_client(std::move(answer), out);
            return;
        }
        if (!reply.ok()) {
            std::shared_ptr<const Upstreams> upstreams = m_resolver->upstreams();
            // No other upstream to ask: the client hears so now.
            if (upstreams->plain.size() <= 1 && upstreams->doh.empty()) {
                Result<wire::Query> query = wire::parse_query(m_job.bytes);
                if (query.ok()) {
                    m_resolver->count_forwarded(false);
                    answer_client(wire::build_answer(m_job.bytes, *query, wire::kServFail, 0), out);
                    return;
                }
            }
            m_job.deferred->plain_tried = 1;
        }
        // The forwarding workers go on down the list; a truncated reply is
        // asked again over TCP from the same upstream.
        std::vector<UdpJob> one;
        one.push_back(std::move(m_job));
        m_resolver->count_dropped(m_workers->push(one));
    }

    UdpJob take() && { return std::move(m_job); }

private:
    void answer_client(Message answer, DatagramBatch& out) {
        if (m_job.stream) {
            m_job.stream->set(std::move(answer));
            return;
        }
        fit_to_udp_limit(m_job.bytes, m_job.udp_limit, answer);
        // The pool sends it without waiting: a client whose buffer is full
        // loses this answer, as it would any datagram.
        out.add(m_job.socket->get(), m_job.sender, std::move(answer));
    }

    UdpJob m_job;
    std::shared_ptr<const Resolver> m_resolver;
    std::shared_ptr<JobQueue> m_workers;
};

// Sends a deferred plain query to the first upstream without waiting for the
// reply; false when it must wait for a forwarding worker instead.
bool forward_without_waiting(UdpJob& job, const std::shared_ptr<const Resolver>& resolver,
                             const std::shared_ptr<JobQueue>& workers) {
    if (job.deferred->rewrite_to != nullptr)
        return false;
    std::shared_ptr<const Upstreams> upstreams = resolver->upstreams();
    if (upstreams->plain.empty())
        return false;
    const ForwardSettings& settings = resolver->settings().forward;
    const Deadline plain_until = plain_deadline(*upstreams, settings, job.deadline);
    if (remaining_ms(plain_until) <= 0 || settings.udp_wait_ms <= 0)
        return false;
    Message query = plain_upstream_query(job.bytes);
    const SocketAddress upstream = upstreams->plain.front();
    std::unique_ptr<UpstreamPool::Pending> pending =
        std::make_unique<ForwardedQuery>(std::move(job), resolver, workers);
    if (UpstreamPool::shared().start(upstream, query, udp_wait_end(settings, plain_until), pending))
        return true;
    // The pool cannot carry it: the job comes back for a worker.
    job = std::move(static_cast<ForwardedQuery&>(*pending)).take();
    return false;
}

// Sends the answers gathered and hands the queries that wait for a
// forwarding worker to them (those their full queue drops are counted).
void send_and_hand_on(DatagramBatch& answers, std::vector<UdpJob>& deferred, const Resolver& resolver,
                      JobQueue* forwarding) {
    answers.send();
    if (!deferred.empty()) {
        resolver.count_dropped(forwarding->push(deferred));
        deferred.clear();
    }
}

// Answers what it can of `jobs` at once, into `answers`, and sends them, one
// send call for each socket. With `forwarding`, a query whose answer needs
// an upstream is sent there without waiting, or else goes to the forwarding
// workers; without, the thread waits for the upstream itself.
void answer_jobs(std::vector<UdpJob>& jobs, const std::shared_ptr<const Resolver>& resolver,
                 const std::shared_ptr<JobQueue>& forwarding, DatagramBatch& answers, std::vector<UdpJob>& deferred) {
    for (UdpJob& job : jobs) {
        // Its client has given up waiting: answering now only adds load.
        if (std::chrono::steady_clock::now() >= job.deadline) {
            resolver->count_expired();
            if (job.stream)
                job.stream->set(std::nullopt);
            continue;
        }
        size_t udp_limit = 0;
        std::optional<Message> answer;
        if (forwarding) {
            // A job its loop already found to need an upstream says what to ask.
            if (!job.deferred) {
                answer = resolver->answer_at_once(job.bytes, &udp_limit, job.deferred);
                job.udp_limit = udp_limit;
            }
            if (job.deferred) {
                if (!forward_without_waiting(job, resolver, forwarding))
                    deferred.push_back(std::move(job));
                continue;
            }
        } else {
            answer = resolver->answer(job.bytes, job.deadline, &udp_limit);
        }
        if (job.stream) {
            job.stream->set(std::move(answer));
            continue;
        }
        if (!answer)
            continue;
        fit_to_udp_limit(job.bytes, udp_limit, *answer);
        answers.add(job.socket->get(), job.sender, std::move(*answer));
    }
    jobs.clear();
    send_and_hand_on(answers, deferred, *resolver, forwarding.get());
}

} // namespace

void udp_receive_loop(StopFlag stop, std::shared_ptr<const Fd> socket, std::shared_ptr<const Fd> answer_socket,
                      std::shared_ptr<const Resolver> resolver, std::shared_ptr<JobQueue> forwarding) {
    const int deadline_ms = resolver->settings().forward.query_deadline_ms;
    // One set of buffers for every batch; a datagram is copied out of them
    // only when it must wait for an upstream.
    std::vector<uint8_t> buffers(kReceiveBatch * kDatagramLimit);
    std::vector<sockaddr_storage> senders(kReceiveBatch);
    std::vector<iovec> vectors(kReceiveBatch);
    std::vector<mmsghdr> headers(kReceiveBatch);
    std::vector<UdpJob> deferred;
    DatagramBatch answers;
    while (!stop->raised()) {
        for (size_t i = 0; i < kReceiveBatch; ++i) {
            vectors[i] = {buffers.data() + i * kDatagramLimit, kDatagramLimit};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &senders[i];
            headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        // Sleeps until a datagram comes, then takes what is there. Each
        // datagram wakes one sleeping loop, not all; the stop shuts the
        // socket's receiving down, which wakes every one.
        int count = ::recvmmsg(socket->get(), headers.data(), kReceiveBatch, MSG_WAITFORONE, nullptr);
        if (count <= 0)
            continue;
        Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
        for (int i = 0; i < count; ++i) {
            std::optional<SocketAddress> sender = SocketAddress::from_sockaddr(
                reinterpret_cast<const sockaddr*>(&senders[i]), headers[i].msg_hdr.msg_namelen);
            if (!sender)
                continue;
            const MessageView bytes(buffers.data() + static_cast<size_t>(i) * kDatagramLimit, headers[i].msg_len);
            // Answered from the receive buffer into a kept one: a query
            // answered at once costs no allocation. Only a query that waits
            // for an upstream is copied out.
            size_t udp_limit = 0;
            std::optional<Deferred> waits;
            Message& answer = answers.next();
            if (resolver->answer_at_once(bytes, &udp_limit, waits, answer)) {
                fit_to_udp_limit(bytes, udp_limit, answer);
                answers.add_next(answer_socket->get(), *sender);
                continue;
            }
            if (!waits)
                continue;
            UdpJob job{Message(bytes.begin(), bytes.end()), *sender, answer_socket, deadline, waits, udp_limit};
            if (!forward_without_waiting(job, resolver, forwarding))
                deferred.push_back(std::move(job));
        }
        send_and_hand_on(answers, deferred, *resolver, forwarding.get());
    }
}

void message_worker_loop(std::shared_ptr<JobQueue> queue, std::shared_ptr<const Resolver> resolver,
                         std::shared_ptr<JobQueue> forwarding) {
    std::vector<UdpJob> jobs;
    std::vector<UdpJob> deferred;
    DatagramBatch answers;
    while (queue->pop_some(jobs, kWorkerBatch))
        answer_jobs(jobs, resolver, forwarding, answers, deferred);
    if (forwarding)
        forwarding->remove_producer();
}

void forwarding_worker_loop(std::shared_ptr<JobQueue> queue, std::shared_ptr<const Resolver> resolver) {
    while (std::optional<UdpJob> job = queue->pop()) {
        if (std::chrono::steady_clock::now() >= job->deadline || !job->deferred) {
            resolver->count_expired();
            if (job->stream)
                job->stream->set(std::nullopt);
            continue;
        }
        Message answer = resolver->finish(job->bytes, *job->deferred, job->deadline);
        if (job->stream) {
            job->stream->set(std::move(answer));
            continue;
        }
        fit_to_udp_limit(job->bytes, job->udp_limit, answer);
        (void)::sendto(job->socket->get(), answer.data(), answer.size(), MSG_NOSIGNAL, job->sender.raw(),
                       job->sender.length());
    }
}

namespace {

// One TCP client of the event loop: the bytes it sent that are no message
// yet, its messages in the order they came with the workers' answers to
// come, and the answers not yet written.
struct TcpClient {
    // A message with the workers' reply to come, or one answered at once
    // behind such a message, its answer waiting its turn (empty for a
    // message that has no answer).
    struct Asked {
        Message question;
        std::shared_ptr<StreamReply> reply;
        Message answer;
        Deadline answer_by;
    };

    Fd fd;
    Message in;
    bool ended = false; // the client sent its last byte
    Deadline read_by;   // for the message waited for, while nothing else is due
    std::deque<Asked> asked;
    Message out;
    size_t written = 0;
    Deadline write_by = kNoDeadline;
    uint32_t watching = 0; // the events asked of epoll

    bool idle() const { return asked.empty() && written == out.size(); }
    size_t unwritten() const { return out.size() - written; }
    // Room for more of its messages: a batch at most waiting for the
    // workers, and its unread answers under the limit.
    bool takes_messages() const { return asked.size() < kTcpBatch && unwritten() < kTcpUnwrittenLimit; }
};

constexpr size_t kTcpReadChunk = 16384;
constexpr uint64_t kListenerTag = 1;
constexpr uint64_t kStopTag = 2;
constexpr uint64_t kAnswerTag = 3;
constexpr uint64_t kClientTagBase = 16;

// Serves its share of a listener's TCP clients on one thread: reads whole
// framed messages without waiting for any one client, answers at once what
// needs no upstream, hands the rest to the workers, and writes the answers
// in order as they come. Each wait is bounded: a message must be whole
// within the frame limit from when the client is idle, an answer written
// within the send limit, and a worker's answer come by its query's deadline.
class TcpLoop {
public:
    TcpLoop(StopFlag stop, std::shared_ptr<const Resolver> resolver, std::shared_ptr<const Fd> listener,
            std::shared_ptr<std::atomic<unsigned>> live, std::shared_ptr<JobQueue> workers)
        : m_stop(std::move(stop)), m_resolver(std::move(resolver)), m_listener(std::move(listener)),
          m_live(std::move(live)), m_workers(std::move(workers)), m_limits(m_resolver->settings().listen) {}
    ~TcpLoop() { m_live->fetch_sub(static_cast<unsigned>(m_clients.size())); }

    void run() {
        m_epoll = Fd(::epoll_create1(EPOLL_CLOEXEC));
        m_answers = std::make_shared<const io::Doorbell>();
        if (!m_epoll || !m_answers->valid() || !watch(m_listener->get(), EPOLLIN, kListenerTag) ||
            !watch(m_stop->fd(), EPOLLIN, kStopTag) || !watch(m_answers->fd(), EPOLLIN, kAnswerTag))
            return;
        epoll_event events[64];
        while (!m_stop->raised()) {
            const int count = ::epoll_wait(m_epoll.get(), events, 64, next_wait_ms());
            if (count < 0 && errno != EINTR)
                return;
            for (int i = 0; i < std::max(count, 0); ++i) {
                const uint64_t which = events[i].data.u64;
                if (which == kListenerTag) {
                    accept_one();
                } else if (which == kAnswerTag) {
                    m_answers->clear();
                } else if (which >= kClientTagBase) {
                    auto found = m_clients.find(static_cast<int>(which - kClientTagBase));
                    if (found != m_clients.end() && (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0)
                        receive(*found->second);
                }
            }
            resume_accepting();
            // At most 64 clients: looking at each is cheaper than knowing which changed.
            for (auto it = m_clients.begin(); it != m_clients.end();) {
                if (serve(*it->second)) {
                    ++it;
                    continue;
                }
                it = m_clients.erase(it);
                m_live->fetch_sub(1);
            }
        }
    }

private:
    bool watch(int fd, uint32_t events, uint64_t tag) { return epoll_watch(m_epoll.get(), fd, events, tag); }

    Deadline after(int ms) const { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

    // One at a time: every loop of the listener wakes for a new connection,
    // so a burst of them is spread over the loops.
    void accept_one() {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // Taking a connection and counting it are one step for all the
        // loops, so connections are counted in the order they came: the one
        // refused past the limit is the last to come, never an earlier one
        // whose loop happened to count it late.
        static std::mutex accepting;
        std::unique_lock lock(accepting);
        Fd connection(
            ::accept4(m_listener->get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) {
            const int error = errno;
            // Out of descriptors or memory: accepting fails at once until
            // some are free, so the listener is left alone for a while.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                (void)::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, m_listener->get(), nullptr);
                m_accept_paused_until = after(kAcceptPauseMs);
            }
            return;
        }
        if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)
            return;
        // Counted before the test, so loops accepting at once never let more
        // than the limit in.
        if (m_live->fetch_add(1) >= kMaxTcpConnections) {
            m_live->fetch_sub(1);
            return; // closed at once, unread
        }
        lock.unlock();
        auto client = std::make_unique<TcpClient>();
        client->fd = std::move(connection);
        client->read_by = after(m_limits.tcp_frame_ms);
        const int fd = client->fd.get();
        if (!watch(fd, EPOLLIN, kClientTagBase + static_cast<uint64_t>(fd))) {
            m_live->fetch_sub(1);
            return;
        }
        client->watching = EPOLLIN;
        m_clients.emplace(fd, std::move(client));
    }

    void resume_accepting() {
        if (m_accept_paused_until == kNoDeadline || std::chrono::steady_clock::now() < m_accept_paused_until)
            return;
        m_accept_paused_until = kNoDeadline;
        (void)watch(m_listener->get(), EPOLLIN, kListenerTag);
    }

    void receive(TcpClient& client) {
        // No more than a batch of messages waits for the workers, and no more
        // than one whole message beyond them is taken in.
        while (!client.ended && client.in.size() < 2 + 0xFFFF + kTcpReadChunk) {
            const size_t had = client.in.size();
            client.in.resize(had + kTcpReadChunk);
            const ssize_t got = ::recv(client.fd.get(), client.in.data() + had, kTcpReadChunk, 0);
            client.in.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
            if (got > 0)
                continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                client.ended = true; // its end, or a failure: nothing more comes
            if (got < 0 && errno == EINTR)
                continue;
            return;
        }
    }

    // False once the client is done with.
    bool serve(TcpClient& client) {
        const Deadline now = std::chrono::steady_clock::now();
        take_messages(client);
        // Answers leave in the order their messages came.
        while (!client.asked.empty()) {
            TcpClient::Asked& head = client.asked.front();
            Message framed = std::move(head.answer);
            if (head.reply) {
                std::optional<Message> answer;
                if (!head.reply->take(answer)) {
                    if (now >= head.answer_by)
                        return false;
                    break;
                }
                framed = answer ? fit_to_tcp(head.question, std::move(*answer)) : Message();
            }
            client.asked.pop_front();
            if (!queue_answer(client, framed))
                break;
        }
        // Room for the messages already read behind those just answered.
        take_messages(client);
        if (!flush(client))
            return false;
        if (client.written < client.out.size() && now >= client.write_by)
            return false;
        if (client.idle()) {
            // Its last message answered, or a message begun and never ended.
            if (client.ended || now >= client.read_by)
                return false;
        }
        return rewatch(client);
    }

    // Puts a framed answer after those not yet written; an empty one (no
    // answer for its message) ends the connection after the answers before
    // it, and answers false.
    bool queue_answer(TcpClient& client, const Message& framed) {
        if (framed.empty()) {
            client.asked.clear();
            client.ended = true;
            client.in.clear();
            return false;
        }
        if (client.written == client.out.size()) {
            client.out.clear();
            client.written = 0;
            client.write_by = after(m_limits.tcp_send_ms);
        }
        wire::append_u16(client.out, static_cast<uint16_t>(framed.size()));
        client.out.insert(client.out.end(), framed.begin(), framed.end());
        // The wait for the next message starts: bytes of it already here
        // count against it, so a byte now and then cannot stretch it.
        if (client.asked.empty())
            client.read_by = after(m_limits.tcp_frame_ms);
        return true;
    }

    // Answers the client's whole messages that can be answered at once, as
    // the UDP loops do, and hands the others to the workers, a batch at
    // most; an answer given at once waits behind those still to come.
    void take_messages(TcpClient& client) {
        size_t at = 0;
        std::vector<UdpJob> jobs;
        const Deadline deadline = m_resolver->deadline_from_now();
        while (client.takes_messages() && client.in.size() - at >= 2) {
            const size_t length = (static_cast<size_t>(client.in[at]) << 8) | client.in[at + 1];
            if (client.in.size() - at - 2 < length)
                break;
            const MessageView message(client.in.data() + at + 2, length);
            at += 2 + length;
            size_t udp_limit = 0; // a UDP client's, of no use here
            std::optional<Deferred> waits;
            const bool answered = m_resolver->answer_at_once(message, &udp_limit, waits, m_answer);
            if (!waits) {
                if (!answered)
                    m_answer.clear(); // no answer: the connection ends after those before it
                else if (m_answer.size() > 0xFFFF)
                    m_answer = fit_to_tcp(message, std::move(m_answer));
                if (client.asked.empty()) {
                    if (!queue_answer(client, m_answer))
                        return;
                    continue;
                }
                client.asked.push_back({Message(), nullptr, m_answer, deadline});
                if (m_answer.empty())
                    break; // nothing after it is answered
                continue;
            }
            auto reply = std::make_shared<StreamReply>(m_answers);
            jobs.push_back({Message(message.begin(), message.end()), SocketAddress(), nullptr, deadline, waits, 0, reply});
            client.asked.push_back(
                {Message(message.begin(), message.end()), std::move(reply), Message(), deadline + kStreamReplyGrace});
        }
        client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(at));
        if (!jobs.empty())
            m_resolver->count_dropped(m_workers->push(jobs));
    }

    // Writes what the socket takes now; false on a failed write.
    bool flush(TcpClient& client) {
        while (client.written < client.out.size()) {
            const ssize_t sent = ::send(client.fd.get(), client.out.data() + client.written,
                                        client.out.size() - client.written, MSG_NOSIGNAL);
            if (sent > 0) {
                client.written += static_cast<size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        client.out.clear();
        client.written = 0;
        client.write_by = kNoDeadline;
        return true;
    }

    // Reads while it has room for messages, writes while answers wait.
    bool rewatch(TcpClient& client) {
        uint32_t wanted = 0;
        if (!client.ended && client.takes_messages() && client.in.size() < 2 + 0xFFFF + kTcpReadChunk)
            wanted |= EPOLLIN;
        if (client.written < client.out.size())
            wanted |= EPOLLOUT;
        if (wanted == client.watching)
            return true;
        epoll_event event{};
        event.events = wanted;
        event.data.u64 = kClientTagBase + static_cast<uint64_t>(client.fd.get());
        if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, client.fd.get(), &event) != 0)
            return false;
        client.watching = wanted;
        return true;
    }

    // Until the first of the clients' deadlines, or the accept pause's end.
    int next_wait_ms() const {
        Deadline next = m_accept_paused_until;
        for (const auto& [fd, client] : m_clients) {
            if (!client->asked.empty())
                next = std::min(next, client->asked.front().answer_by);
            if (client->written < client->out.size())
                next = std::min(next, client->write_by);
            if (client->idle())
                next = std::min(next, client->read_by);
        }
        if (next == kNoDeadline)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
    }

    StopFlag m_stop;
    std::shared_ptr<const Resolver> m_resolver;
    std::shared_ptr<const Fd> m_listener; // shared by the loops of one listener
    std::shared_ptr<std::atomic<unsigned>> m_live;
    std::shared_ptr<JobQueue> m_workers;
    const ListenSettings& m_limits;
    Fd m_epoll;
    std::shared_ptr<const io::Doorbell> m_answers; // rung by the workers as they answer
    std::unordered_map<int, std::unique_ptr<TcpClient>> m_clients;
    Message m_answer; // room for answers given at once
    Deadline m_accept_paused_until = kNoDeadline;
};

} // namespace

void tcp_serve_loop(StopFlag stop, std::shared_ptr<const Resolver> resolver, std::shared_ptr<const Fd> listener,
                    std::shared_ptr<std::atomic<unsigned>> live, std::shared_ptr<JobQueue> workers) {
    TcpLoop(std::move(stop), std::move(resolver), std::move(listener), std::move(live), std::move(workers)).run();
}

void tcp_accept_loop(StopFlag stop, std::shared_ptr<const Resolver> resolver, Fd listener,
                     std::shared_ptr<JobQueue> workers) {
    if (workers) {
        tcp_serve_loop(std::move(stop), std::move(resolver), std::make_shared<const Fd>(std::move(listener)),
                       std::make_shared<std::atomic<unsigned>>(0), std::move(workers));
        return;
    }
    auto live = std::make_shared<std::atomic<unsigned>>(0);
    while (!stop->raised()) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        Fd connection(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        if (!connection) {
            int error = errno;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                (void)wait_readable(stop->fd(), *stop, kAcceptPauseMs);
            else if (error == EAGAIN || error == EWOULDBLOCK)
                (void)wait_readable(listener.get(), *stop);
            continue;
        }
        if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)
            continue;
        if (live->load() >= kMaxTcpConnections)
            continue; // closed at once, unread
        live->fetch_add(1);
        Result<std::thread> started =
            thread::spawn("omba-dns-tcp", [resolver, live, workers, fd = connection.release()] {
                tcp_connection_loop(resolver, live, Fd(fd), workers);
            });
        if (!started.ok()) {
            live->fetch_sub(1);
            continue;
        }
        started->detach();
    }
}

void tcp_connection_loop(std::shared_ptr<const Resolver> resolver, std::shared_ptr<std::atomic<unsigned>> live,
                         Fd connection, std::shared_ptr<JobQueue> workers) {
    int flags = ::fcntl(connection.get(), F_GETFL);
    if (flags >= 0)
        (void)::fcntl(connection.get(), F_SETFL, flags & ~O_NONBLOCK);
    const ListenSettings& limits = resolver->settings().listen;
    // Every wait below is bounded by its deadline; these bound a single call
    // should one ever block all the same.
    set_timeouts(connection.get(), limits.tcp_frame_ms, limits.tcp_send_ms);
    auto after = [](int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); };
    std::vector<Message> messages;
    std::vector<UdpJob> jobs;
    std::vector<std::shared_ptr<StreamReply>> replies;
    bool open = true;
    while (open) {
        Result<Message> first = read_framed(connection.get(), after(limits.tcp_frame_ms));
        if (!first.ok())
            break;
        messages.clear();
        messages.push_back(std::move(first).value());
        // Messages the client has pipelined behind it, whole and already
        // here, go to the workers in the same batch.
        while (workers && messages.size() < kTcpBatch && whole_frame_waiting(connection.get())) {
            Result<Message> next = read_framed(connection.get(), after(limits.tcp_frame_ms));
            if (!next.ok())
                break;
            messages.push_back(std::move(next).value());
        }
        const Deadline deadline = resolver->deadline_from_now();
        if (workers) {
            // The workers look the names up: a connection's thread then needs
            // no lookup state of its own.
            replies.clear();
            for (const Message& message : messages) {
                replies.push_back(std::make_shared<StreamReply>());
                jobs.push_back({message, SocketAddress(), nullptr, deadline});
                jobs.back().stream = replies.back();
            }
            resolver->count_dropped(workers->push(jobs));
        }
        // Answers leave in the order their messages came.
        for (size_t i = 0; i < messages.size() && open; ++i) {
            // A worker answers by the deadline, or says it has none.
            std::optional<Message> answer =
                workers ? replies[i]->wait(deadline + kStreamReplyGrace) : resolver->answer(messages[i]);
            Message framed = answer ? fit_to_tcp(messages[i], std::move(*answer)) : Message();
            open = !framed.empty() && write_framed(connection.get(), framed, after(limits.tcp_send_ms)).ok();
        }
    }
    connection.reset();
    live->fetch_sub(1);
}

std::unique_ptr<DnsRuntime> DnsRuntime::start(std::shared_ptr<const Resolver> resolver,
                                              const std::vector<SocketAddress>& listen) {
    std::unique_ptr<DnsRuntime> runtime(new DnsRuntime());
    runtime->m_queue = std::make_shared<JobQueue>(kQueueCapacity);
    runtime->m_forwarding = std::make_shared<JobQueue>(kQueueCapacity);
    // Held while setting up, so the workers wait for the first TCP loop.
    runtime->m_queue->add_producer();
    runtime->m_forwarding->add_producer();
    for (size_t i = 0; i < kForwardingWorkers; ++i) {
        Result<std::thread> worker = thread::spawn(
            "omba-dns-forward", [queue = runtime->m_forwarding, resolver] { forwarding_worker_loop(queue, resolver); });
        if (worker.ok())
            runtime->m_threads.push_back(std::move(worker).value());
    }
    for (size_t i = 0; i < kMessageWorkers; ++i) {
        runtime->m_forwarding->add_producer();
        Result<std::thread> worker =
            thread::spawn("omba-dns-worker", [queue = runtime->m_queue, forwarding = runtime->m_forwarding, resolver] {
                message_worker_loop(queue, resolver, forwarding);
            });
        if (worker.ok())
            runtime->m_threads.push_back(std::move(worker).value());
        else
            runtime->m_forwarding->remove_producer();
    }
    runtime->m_forwarding->remove_producer();
    for (SocketAddress address : listen) {
        // Port 0 after a bound address asks for that address's port first, so
        // 127.0.0.1 and ::1 answer on one port. A port the system chose whose
        // TCP half is taken is given back and another one chosen.
        bool any_port = address.port() == 0;
        std::optional<BoundPair> pair;
        for (int attempt = 0; attempt < (any_port ? 8 : 1) && !pair; ++attempt) {
            SocketAddress wanted = address;
            if (any_port && attempt == 0 && !runtime->m_bound.empty())
                wanted.set_port(runtime->m_bound.front().port());
            Result<BoundPair> bound = bind_pair(wanted);
            if (bound.ok())
                pair = std::move(bound).value();
            else if (!any_port || attempt == 7)
                runtime->m_error = bound.error().message;
        }
        if (!pair)
            break;
        runtime->m_bound.push_back(pair->local);
        auto socket = std::make_shared<const Fd>(std::move(pair->udp.receive));
        runtime->m_udp_sockets.push_back(socket);
        auto answer_socket = pair->udp.send ? std::make_shared<const Fd>(std::move(pair->udp.send)) : socket;
        for (size_t i = 0; i < kUdpReceivers && runtime->m_error.empty(); ++i) {
            runtime->m_forwarding->add_producer();
            Result<std::thread> receiver =
                thread::spawn("omba-dns-udp", [stop = runtime->m_stop, forwarding = runtime->m_forwarding, socket,
                                               answer_socket, resolver] {
                    udp_receive_loop(stop, socket, answer_socket, resolver, forwarding);
                    forwarding->remove_producer();
                });
            if (!receiver.ok()) {
                runtime->m_forwarding->remove_producer();
                runtime->m_error = receiver.error().message;
                break;
            }
            runtime->m_threads.push_back(std::move(receiver).value());
        }
        if (!runtime->m_error.empty())
            break;
        auto listener = std::make_shared<const Fd>(std::move(pair->tcp));
        auto live = std::make_shared<std::atomic<unsigned>>(0);
        for (size_t i = 0; i < kTcpLoops && runtime->m_error.empty(); ++i) {
            // The workers serve the TCP loops' messages until the last loop ends.
            runtime->m_queue->add_producer();
            Result<std::thread> loop = thread::spawn(
                "omba-dns-tcp", [stop = runtime->m_stop, resolver, queue = runtime->m_queue, listener, live] {
                    tcp_serve_loop(stop, resolver, listener, live, queue);
                    queue->remove_producer();
                });
            if (!loop.ok()) {
                runtime->m_queue->remove_producer();
                runtime->m_error = loop.error().message;
                break;
            }
            runtime->m_threads.push_back(std::move(loop).value());
        }
        if (!runtime->m_error.empty())
            break;
    }
    runtime->m_queue->remove_producer();
    if (!runtime->m_error.empty())
        runtime->stop();
    return runtime;
}

DnsRuntime::~DnsRuntime() {
    stop();
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.detach();
}

void DnsRuntime::stop() {
    m_stop->raise();
    // Wakes the receive loops sleeping in the socket, each then seeing the signal.
    for (const std::shared_ptr<const Fd>& socket : m_udp_sockets)
        (void)::shutdown(socket->get(), SHUT_RD);
}

void DnsRuntime::stop_and_wait() {
    stop();
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

std::string bound_list_text(const std::vector<SocketAddress>& addresses) {
    std::string out = "[";
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += addresses[i].to_string();
    }
    out += "]";
    return out;
}

std::string listen_record_json(const std::vector<SocketAddress>& addresses) {
    std::vector<std::string> texts;
    for (const SocketAddress& address : addresses)
        texts.push_back(address.to_string());
    return json::to_text(texts, json::Layout::Pretty);
}

} // namespace omba::dns
