#pragma once

// The threads that carry DNS traffic between local clients and the resolver:
// per listen address eight UDP loops that receive datagrams in batches and
// answer them on the spot (through a second socket on the same address, so
// that sending does not crowd the socket they sleep on), and four TCP loops
// serving the listener's connections together, whose messages a shared
// queue hands to eight workers. A query that needs an upstream is sent to
// the first one through the shared upstream sockets, whose readers give the
// reply to the client: no thread waits for it. What that cannot carry (a
// safe-search rewrite, a retry over TCP, the upstreams after the first) goes
// to a second queue, drained by the forwarding workers.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "davidudu/dns/job_queue.h"
#include "davidudu/dns/resolver.h"
#include "davidudu/dns/socket_address.h"
#include "davidudu/dns/socket_util.h"

namespace omba::dns {

/// Workers answering the TCP loops' messages.
inline constexpr size_t kMessageWorkers = 8;
/// Loops receiving and answering on each UDP socket, each datagram waking
/// one of them.
inline constexpr size_t kUdpReceivers = 8;
inline constexpr unsigned kMaxTcpConnections = 64;
/// Threads serving one listener's TCP connections together.
inline constexpr size_t kTcpLoops = 4;
inline constexpr size_t kQueueCapacity = 2048;
inline constexpr size_t kForwardingWorkers = 48;

using StopFlag = std::shared_ptr<StopSignal>;

/// Receives batches of datagrams on `socket` until `stop` and answers what
/// it can at once, through `answer_socket` (bound to the same address, or
/// `socket` itself); a query that needs an upstream goes there without waiting, or to
/// the `forwarding` workers (datagrams their full queue drops are counted
/// in the resolver's statistics). `forwarding` must be given.
void udp_receive_loop(StopFlag stop, std::shared_ptr<const Fd> socket, std::shared_ptr<const Fd> answer_socket,
                      std::shared_ptr<const Resolver> resolver, std::shared_ptr<JobQueue> forwarding);
/// Answers the jobs of `queue` (the TCP loops' messages) in batches. With
/// `forwarding`, queries whose answer needs an upstream go there; without,
/// the worker waits for the upstream itself.
void message_worker_loop(std::shared_ptr<JobQueue> queue, std::shared_ptr<const Resolver> resolver,
                         std::shared_ptr<JobQueue> forwarding = nullptr);
/// Answers the deferred queries of `queue`, one at a time.
void forwarding_worker_loop(std::shared_ptr<JobQueue> queue, std::shared_ptr<const Resolver> resolver);
/// With `workers`, one thread serves every connection, without waiting for
/// any one client, and the UDP workers (and the forwarding workers after
/// them) answer their messages; without, each connection gets a thread of
/// its own that answers them.
void tcp_accept_loop(StopFlag stop, std::shared_ptr<const Resolver> resolver, Fd listener,
                     std::shared_ptr<JobQueue> workers = nullptr);
/// One of the `kTcpLoops` threads serving a listener's connections: each
/// accepts what it can and serves its own, `live` counting them all.
void tcp_serve_loop(StopFlag stop, std::shared_ptr<const Resolver> resolver, std::shared_ptr<const Fd> listener,
                    std::shared_ptr<std::atomic<unsigned>> live, std::shared_ptr<JobQueue> workers);
/// Serves framed queries until the client leaves, is silent or slow for a
/// whole message (the resolver's listen settings), or a write fails or takes
/// too long.
void tcp_connection_loop(std::shared_ptr<const Resolver> resolver, std::shared_ptr<std::atomic<unsigned>> live,
                         Fd connection, std::shared_ptr<JobQueue> workers = nullptr);

/// The running listeners of one resolver.
class DnsRuntime {
public:
    /// Starts the workers, then binds UDP and TCP on every address in order
    /// (TCP on the UDP socket's real address, so port 0 gives one port for
    /// both) and starts their loops. On a failure ("udp {}: {}" or "tcp {}:
    /// {}") the loops already started are stopped and `error` says why.
    static std::unique_ptr<DnsRuntime> start(std::shared_ptr<const Resolver> resolver,
                                             const std::vector<SocketAddress>& listen);
    ~DnsRuntime();
    DnsRuntime(const DnsRuntime&) = delete;
    DnsRuntime& operator=(const DnsRuntime&) = delete;

    /// The bound addresses, with their real ports.
    const std::vector<SocketAddress>& bound() const { return m_bound; }
    /// Empty when every address was bound.
    const std::string& error() const { return m_error; }
    bool listening() const { return m_error.empty(); }
    uint64_t dropped() const { return m_queue->dropped() + m_forwarding->dropped(); }

    /// Raises the stop signal: the receive and accept loops wake and end at
    /// once, the workers once their queues are drained.
    void stop();
    /// `stop`, then waits for the receive, accept and worker threads.
    void stop_and_wait();

private:
    DnsRuntime() = default;

    StopFlag m_stop = std::make_shared<StopSignal>();
    std::shared_ptr<JobQueue> m_queue;
    std::shared_ptr<JobQueue> m_forwarding;
    std::vector<SocketAddress> m_bound;
    std::vector<std::shared_ptr<const Fd>> m_udp_sockets; // the receive loops' sockets
    std::string m_error;
    std::vector<std::thread> m_threads; // workers, receive and accept loops
};

/// "[127.0.0.1:53, [::1]:53]" for the log.
std::string bound_list_text(const std::vector<SocketAddress>& addresses);

/// The listen record's JSON: the addresses as texts, pretty.
std::string listen_record_json(const std::vector<SocketAddress>& addresses);

} // namespace omba::dns
