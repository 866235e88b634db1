#include "davidudu/dns/listeners.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "davidudu/dns/tests/fixtures.h"
#include "davidudu/dns/tests/peers.h"

namespace omba::dns {
namespace {

using namespace testing;

std::vector<std::string> big_zone() {
    std::vector<std::string> lines = {"local-zone: \"forwarded.test.\" static",
                                      "local-data: \"forwarded.test. 60 IN A 192.0.2.10\"",
                                      "local-zone: \"big.test.\" static", "local-zone: \"search-safe.test.\" static",
                                      "local-data: \"chain.search-safe.test. 60 IN A 192.0.2.99\""};
    for (int i = 1; i <= 40; ++i)
        lines.push_back("local-data: \"big.test. 60 IN A 192.0.2." + std::to_string(i) + "\"");
    return lines;
}

// Our listeners on 127.0.0.1 and ::1, forwarding to unbound on loopback.
class ListenersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_unbound = new Unbound(big_zone());
        auto filter = make_filter({"blocked.test"}, {}, {}, {}, nullptr, true, true);
        auto resolver =
            std::make_shared<const Resolver>(filter, Upstreams{{s_unbound->address()}, {}}, test_settings());
        s_runtime =
            DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0"), *SocketAddress::parse("[::1]:0")})
                .release();
    }
    static void TearDownTestSuite() {
        s_runtime->stop_and_wait();
        delete s_runtime;
        delete s_unbound;
        s_runtime = nullptr;
        s_unbound = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_unbound->ok()) << "unbound did not start";
        ASSERT_TRUE(s_runtime->listening()) << s_runtime->error();
    }

    static std::string port() { return std::to_string(s_runtime->bound().front().port()); }
    static SocketAddress v4() { return s_runtime->bound().front(); }

    static CommandResult dig(std::vector<std::string> args, const char* server = "127.0.0.1") {
        std::vector<std::string> argv = {"/usr/bin/dig", std::string("@") + server, "-p", port(), "+time=3",
                                         "+tries=1"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv);
    }

    static Unbound* s_unbound;
    static DnsRuntime* s_runtime;
};

Unbound* ListenersTest::s_unbound = nullptr;
DnsRuntime* ListenersTest::s_runtime = nullptr;

TEST_F(ListenersTest, BothLoopbackAddressesShareOnePort) {
    ASSERT_EQ(s_runtime->bound().size(), 2u);
    EXPECT_EQ(s_runtime->bound()[0].ip_text(), "127.0.0.1");
    EXPECT_EQ(s_runtime->bound()[1].ip_text(), "::1");
    EXPECT_EQ(s_runtime->bound()[0].port(), s_runtime->bound()[1].port());
    EXPECT_EQ(bound_list_text(s_runtime->bound()), "[127.0.0.1:" + port() + ", [::1]:" + port() + "]");
    EXPECT_EQ(listen_record_json(s_runtime->bound()),
              "[\n  \"127.0.0.1:" + port() + "\",\n  \"[::1]:" + port() + "\"\n]");
}

TEST_F(ListenersTest, DigOverUdpAndTcpOnBothAddresses) {
    for (const char* server : {"127.0.0.1", "::1"}) {
        for (const char* transport : {"+notcp", "+tcp"}) {
            EXPECT_EQ(dig({transport, "+short", "blocked.test", "A"}, server).out, "0.0.0.0\n") << server << transport;
            EXPECT_EQ(dig({transport, "+short", "www.blocked.test", "AAAA"}, server).out, "::\n");
            EXPECT_EQ(dig({transport, "+short", "forwarded.test"}, server).out, "192.0.2.10\n");
        }
    }
    CommandResult canary = dig({"canary.test"});
    EXPECT_NE(canary.out.find("status: NXDOMAIN"), std::string::npos) << canary.out;
    CommandResult safe = dig({"+short", "www.search.co.uk"});
    EXPECT_EQ(safe.out, "chain.search-safe.test.\n192.0.2.99\n");
    CommandResult refused = dig({"elsewhere.org"}); // unbound refuses what it does not hold
    EXPECT_NE(refused.out.find("status: REFUSED"), std::string::npos) << refused.out;
}

TEST_F(ListenersTest, BigAnswersAreTruncatedOverUdpAndWholeOverTcp) {
    CommandResult truncated = dig({"+noedns", "+ignore", "big.test"});
    EXPECT_NE(truncated.out.find(" tc "), std::string::npos) << truncated.out;
    EXPECT_NE(truncated.out.find("ANSWER: 0"), std::string::npos) << truncated.out;
    // dig retries over TCP by itself and gets all 40 records.
    CommandResult retried = dig({"+noedns", "+short", "big.test"});
    EXPECT_EQ(std::count(retried.out.begin(), retried.out.end(), '\n'), 40) << retried.out;
    // With a 4096-byte limit the whole answer comes over UDP.
    CommandResult whole = dig({"+bufsize=4096", "+ignore", "big.test"});
    EXPECT_EQ(whole.out.find(" tc "), std::string::npos);
    EXPECT_NE(whole.out.find("ANSWER: 40"), std::string::npos) << whole.out;
}

TEST_F(ListenersTest, KdigKeepsOneTcpConnectionForSeveralQueries) {
    CommandResult kdig =
        run_command({"/usr/bin/kdig", "@127.0.0.1", "-p", port(), "+tcp", "+keepopen", "+short", "+timeout=3",
                     "blocked.test", "forwarded.test", "www.search.com", "x.blocked.test"});
    EXPECT_EQ(kdig.out, "0.0.0.0\n192.0.2.10\nchain.search-safe.test.\n192.0.2.99\n0.0.0.0\n") << kdig.out;
}

TEST_F(ListenersTest, Drill) {
    CommandResult blocked = run_command({"/usr/bin/drill", "-p", port(), "blocked.test", "@127.0.0.1"});
    EXPECT_NE(blocked.out.find("0.0.0.0"), std::string::npos) << blocked.out;
    CommandResult tcp = run_command({"/usr/bin/drill", "-t", "-p", port(), "forwarded.test", "@127.0.0.1"});
    EXPECT_NE(tcp.out.find("192.0.2.10"), std::string::npos) << tcp.out;
}

TEST_F(ListenersTest, ShortDatagramsGetNoReply) {
    EXPECT_FALSE(udp_exchange(v4(), Message{0, 1, 2, 3, 4}, 300).has_value());
    std::optional<Message> formerr = udp_exchange(v4(), Message{9, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(formerr.has_value());
    EXPECT_EQ(rcode_of(*formerr), wire::kFormErr);
}

// Answers leave through a second socket on the same address and port,
// which must never take a query: every client, each on a port of its own
// (which spreads them over a shared port's sockets), hears from the address
// it asked, a connected socket taking nothing else.
TEST_F(ListenersTest, EveryClientHearsFromTheAddressItAsked) {
    for (const SocketAddress& server : s_runtime->bound()) {
        constexpr int kClients = 64;
        std::vector<Fd> clients;
        for (int k = 0; k < kClients; ++k) {
            clients.emplace_back(::socket(server.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
            ASSERT_EQ(::connect(clients.back().get(), server.raw(), server.length()), 0);
            for (const char* name : {"blocked.test", "forwarded.test"}) {
                Message query = make_query(name, 1, static_cast<uint16_t>(k));
                ASSERT_GT(::send(clients.back().get(), query.data(), query.size(), 0), 0);
            }
        }
        for (int k = 0; k < kClients; ++k) {
            for (int answer = 0; answer < 2; ++answer) {
                pollfd ready{clients[k].get(), POLLIN, 0};
                ASSERT_EQ(::poll(&ready, 1, 10000), 1) << server.to_string() << " client " << k << " answer " << answer;
                Message reply(4096);
                ASSERT_GT(::recv(clients[k].get(), reply.data(), reply.size(), 0), 12);
                EXPECT_EQ(wire::read_u16(reply, 0), k);
            }
        }
    }
}

// Sends framed queries and reads `count` framed answers (none on failure).
std::vector<Message> tcp_exchange(int fd, const std::vector<Message>& queries, size_t count) {
    Message all;
    for (const Message& query : queries) {
        wire::append_u16(all, static_cast<uint16_t>(query.size()));
        all.insert(all.end(), query.begin(), query.end());
    }
    std::vector<Message> answers;
    set_timeouts(fd, 3000, 3000);
    if (!write_all(fd, all.data(), all.size()).ok())
        return answers;
    for (size_t i = 0; i < count; ++i) {
        Result<Message> answer = read_framed(fd);
        if (!answer.ok())
            break;
        answers.push_back(std::move(answer).value());
    }
    return answers;
}

// True when the peer closed the connection (reads end of stream).
bool closed_by_peer(int fd, int timeout_ms = 3000) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, timeout_ms) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

TEST_F(ListenersTest, ManyPipelinedQueriesInOneWriteAreAnsweredInOrder) {
    // More than one batch of them, blocked and forwarded names mixed, so
    // answers that come ready out of order must still leave in order.
    Fd fd = must(connect_stream(v4(), 3000));
    std::vector<Message> queries;
    for (uint16_t id = 1; id <= 40; ++id)
        queries.push_back(make_query(id % 3 == 0 ? "forwarded.test" : "blocked.test", 1, id));
    std::vector<Message> answers = tcp_exchange(fd.get(), queries, queries.size());
    ASSERT_EQ(answers.size(), queries.size());
    for (uint16_t id = 1; id <= 40; ++id) {
        EXPECT_EQ(wire::read_u16(answers[id - 1], 0), id);
        EXPECT_EQ(answer_data(answers[id - 1]), std::vector<std::string>{id % 3 == 0 ? "192.0.2.10" : "0.0.0.0"})
            << "answer " << id;
    }
}

TEST_F(ListenersTest, PipelinedQueriesAreAnsweredInOrderAndAnEmptyFrameEnds) {
    Fd fd = must(connect_stream(v4(), 3000));
    std::vector<Message> answers =
        tcp_exchange(fd.get(), {make_query("blocked.test", 1, 1), make_query("forwarded.test", 1, 2)}, 2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(wire::read_u16(answers[0], 0), 1);
    EXPECT_EQ(answer_data(answers[0]), std::vector<std::string>{"0.0.0.0"});
    EXPECT_EQ(wire::read_u16(answers[1], 0), 2);
    EXPECT_EQ(answer_data(answers[1]), std::vector<std::string>{"192.0.2.10"});
    uint8_t empty[2] = {0, 0};
    ASSERT_TRUE(write_all(fd.get(), empty, 2).ok());
    EXPECT_TRUE(closed_by_peer(fd.get()));
}

TEST_F(ListenersTest, The65thConnectionIsClosedUntilOneEnds) {
    std::vector<Fd> held;
    for (unsigned i = 0; i < kMaxTcpConnections; ++i) {
        Fd fd = must(connect_stream(v4(), 3000));
        // Each is served: an answer proves its thread runs.
        ASSERT_EQ(tcp_exchange(fd.get(), {make_query("blocked.test", 1)}, 1).size(), 1u) << i;
        held.push_back(std::move(fd));
    }
    Fd extra = must(connect_stream(v4(), 3000));
    EXPECT_TRUE(closed_by_peer(extra.get()));
    held.pop_back(); // one ends
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        Fd again = must(connect_stream(v4(), 3000));
        served = tcp_exchange(again.get(), {make_query("blocked.test", 1)}, 1).size() == 1;
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served);
}

size_t threads_of_this_process() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Every client served at once, and not one more thread for any of them: the
// connections share the listener's one loop.
TEST_F(ListenersTest, TcpClientsNeedNoThreadOfTheirOwn) {
    const size_t before = threads_of_this_process();
    std::vector<Fd> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(must(connect_stream(v4(), 3000)));
        ASSERT_EQ(tcp_exchange(held.back().get(), {make_query("blocked.test", 1)}, 1).size(), 1u) << i;
    }
    // Each is answered again on its own connection, all of them open.
    for (size_t i = 0; i < held.size(); ++i)
        ASSERT_EQ(tcp_exchange(held[i].get(), {make_query("blocked.test", 1)}, 1).size(), 1u) << i;
    EXPECT_EQ(threads_of_this_process(), before);
}

TEST_F(ListenersTest, SilentTcpClientsAreDisconnected) {
    Fd fd = must(connect_stream(v4(), 3000));
    EXPECT_TRUE(closed_by_peer(fd.get(), 15000)); // after the 10 s idle limit
}

TEST(ListenersStop, LoopsEndAndSocketsClose) {
    auto resolver = std::make_shared<const Resolver>(make_filter({"blocked.test"}, {}), Upstreams{}, test_settings());
    std::unique_ptr<DnsRuntime> runtime = DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0")});
    ASSERT_TRUE(runtime->listening()) << runtime->error();
    SocketAddress address = runtime->bound().front();
    EXPECT_TRUE(udp_exchange(address, make_query("blocked.test", 1)).has_value());
    runtime->stop_and_wait();
    EXPECT_FALSE(udp_exchange(address, make_query("blocked.test", 1), 300).has_value());
    EXPECT_FALSE(connect_stream(address, 1000).ok());
}

TEST(ListenersStart, ATakenPortNamesTheUdpAddress) {
    auto resolver = std::make_shared<const Resolver>(make_filter({}, {}), Upstreams{}, test_settings());
    std::unique_ptr<DnsRuntime> first = DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0")});
    ASSERT_TRUE(first->listening());
    SocketAddress taken = first->bound().front();
    std::unique_ptr<DnsRuntime> second = DnsRuntime::start(resolver, {taken});
    EXPECT_FALSE(second->listening());
    EXPECT_EQ(second->error(), "udp " + taken.to_string() + ": Address already in use (os error 98)");
    EXPECT_TRUE(second->bound().empty());
    second->stop_and_wait();
    first->stop_and_wait();
}

TEST(JobQueue, AFloodDropsTheOldestAndStaysBounded) {
    JobQueue queue(4);
    queue.add_producer();
    std::vector<UdpJob> jobs;
    for (uint8_t i = 0; i < 10; ++i)
        jobs.push_back({Message{i}, SocketAddress(), nullptr, {}});
    EXPECT_EQ(queue.push(jobs), 6u);
    EXPECT_EQ(queue.dropped(), 6u);
    queue.remove_producer();
    std::vector<uint8_t> left;
    while (std::optional<UdpJob> job = queue.pop())
        left.push_back(job->bytes[0]);
    EXPECT_EQ(left, (std::vector<uint8_t>{6, 7, 8, 9}));
}

/// A worker's socket and its one client, both bound on loopback, for the
/// tests that run a worker loop over a queue of their own.
struct WorkerPeers {
    std::shared_ptr<const Fd> server = std::make_shared<const Fd>(::socket(AF_INET, SOCK_DGRAM, 0));
    Fd client{::socket(AF_INET, SOCK_DGRAM, 0)};
    SocketAddress client_address;

    bool bind() {
        const SocketAddress loopback = SocketAddress::v4(0x7F000001, 0);
        if (::bind(server->get(), loopback.raw(), loopback.length()) != 0 ||
            ::bind(client.get(), loopback.raw(), loopback.length()) != 0)
            return false;
        Result<SocketAddress> bound = local_address(client.get());
        if (!bound.ok())
            return false;
        client_address = std::move(bound).value();
        return true;
    }

    /// The client gets the answer to query `id` within `first_ms`, and no other.
    void expect_only_answer(uint16_t id, int first_ms) const {
        set_timeouts(client.get(), first_ms, -1);
        Message reply(512);
        ASSERT_GT(::recv(client.get(), reply.data(), reply.size(), 0), 0);
        EXPECT_EQ(wire::read_u16(reply, 0), id);
        set_timeouts(client.get(), 300, -1);
        EXPECT_LT(::recv(client.get(), reply.data(), reply.size(), 0), 0);
    }
};

TEST(MessageWorker, JobsPastTheirDeadlineAreNotAnswered) {
    auto resolver = std::make_shared<const Resolver>(make_filter({"blocked.test"}, {}), Upstreams{}, test_settings());
    WorkerPeers peers;
    ASSERT_TRUE(peers.bind()) << std::strerror(errno);
    const std::shared_ptr<const Fd>& server = peers.server;
    const SocketAddress& client_address = peers.client_address;

    auto queue = std::make_shared<JobQueue>(8);
    queue->add_producer();
    auto now = std::chrono::steady_clock::now();
    std::vector<UdpJob> jobs;
    jobs.push_back({make_query("blocked.test", 1, 1), client_address, server, now - std::chrono::seconds(1)});
    jobs.push_back({make_query("blocked.test", 1, 2), client_address, server, now + std::chrono::seconds(10)});
    queue->push(jobs);
    queue->remove_producer();
    message_worker_loop(queue, resolver); // drains the queue and ends

    peers.expect_only_answer(2, 300);
    EXPECT_EQ(resolver->stats().expired.load(), 1u);
}

// A forwarding worker skips a query whose client has given up while it
// waited in the queue: counted as expired, not forwarded, not answered.
TEST(ForwardingWorker, JobsPastTheirDeadlineAreNotForwarded) {
    FakeUpstream upstream;
    ASSERT_TRUE(upstream.ok());
    auto resolver =
        std::make_shared<const Resolver>(make_filter({}, {}), Upstreams{{upstream.address()}, {}}, test_settings());
    WorkerPeers peers;
    ASSERT_TRUE(peers.bind()) << std::strerror(errno);
    const std::shared_ptr<const Fd>& server = peers.server;
    const SocketAddress& client_address = peers.client_address;

    auto queue = std::make_shared<JobQueue>(8);
    queue->add_producer();
    const auto now = std::chrono::steady_clock::now();
    std::vector<UdpJob> jobs;
    for (uint16_t id : {uint16_t{1}, uint16_t{2}}) {
        Message query = make_query("forwarded.test", 1, id);
        size_t udp_limit = 0;
        std::optional<Deferred> deferred;
        ASSERT_FALSE(resolver->answer_at_once(query, &udp_limit, deferred).has_value());
        ASSERT_TRUE(deferred.has_value()) << "the name needs the upstream";
        const auto deadline = id == 1 ? now - std::chrono::seconds(1) : now + std::chrono::seconds(10);
        jobs.push_back({std::move(query), client_address, server, deadline, deferred, udp_limit});
    }
    queue->push(jobs);
    queue->remove_producer();
    forwarding_worker_loop(queue, resolver); // drains the queue and ends

    peers.expect_only_answer(2, 3000); // after its upstream's trip
    EXPECT_EQ(resolver->stats().expired.load(), 1u);
    EXPECT_EQ(resolver->stats().forwarded.load(), 1u);
}

TEST(UdpFlood, WhatTheQueueDropsIsCounted) {
    // The upstream stays silent: once the shared sockets carry all they
    // may, every forwarding worker waits on it, so their queue fills.
    FakeUpstream dead(FakeUpstream::Mode::Dead);
    ASSERT_TRUE(dead.ok());
    ResolverSettings settings = test_settings();
    settings.forward.query_deadline_ms = 2000;
    auto resolver = std::make_shared<const Resolver>(make_filter({}, {}), Upstreams{{dead.address()}, {}}, settings);
    std::unique_ptr<DnsRuntime> runtime = DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0")});
    ASSERT_TRUE(runtime->listening()) << runtime->error();
    SocketAddress server = runtime->bound().front();
    Fd client(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), server.raw(), server.length()), 0);
    Message query = make_query("flood.test", 1);
    // Bursts small enough for the socket's buffer, until the queue overflows.
    EXPECT_TRUE(eventually([&] {
        for (int i = 0; i < 200; ++i)
            (void)::send(client.get(), query.data(), query.size(), MSG_DONTWAIT);
        return resolver->stats().dropped.load() > 0;
    }));
    // Counted once the loops have ended, so nothing moves while it is read.
    runtime->stop_and_wait();
    EXPECT_EQ(resolver->stats().dropped.load(), runtime->dropped());
    std::string summary = resolver->stats().summary();
    EXPECT_NE(summary.find(std::to_string(resolver->stats().dropped.load()) + " dropped, "), std::string::npos)
        << summary;
}

// Real clients that stall their connections: a whole message must arrive,
// and a whole answer be taken, within one deadline each, so the stalled
// connections are closed and new clients are served again.
TEST(TcpStalls, StalledConnectionsAreClosedAndANewClientIsServed) {
    struct Row {
        const char* mode;
        unsigned connections;
    };
    // Answers nobody reads fill megabytes of socket buffers before a write
    // waits, so two such clients show it.
    const Row rows[] = {{"trickle", kMaxTcpConnections}, {"unread", 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        ResolverSettings settings = test_settings();
        settings.listen.tcp_frame_ms = 5000;
        settings.listen.tcp_send_ms = 5000;
        auto resolver = std::make_shared<const Resolver>(make_filter({"blocked.test"}, {}), Upstreams{}, settings);
        std::unique_ptr<DnsRuntime> runtime = DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0")});
        ASSERT_TRUE(runtime->listening()) << runtime->error();
        SocketAddress server = runtime->bound().front();
        Process stalling({"/usr/bin/python3", (peers_dir() / "slow_clients.py").string(), "127.0.0.1",
                          std::to_string(server.port()), std::to_string(row.connections), row.mode});
        ASSERT_EQ(stalling.first_line(20000), std::optional<std::string>("ready"));

        if (row.connections == kMaxTcpConnections) {
            // Every connection is taken: a new one is closed unread (one that
            // is served instead stays open until its frame deadline).
            EXPECT_TRUE(eventually([&] {
                Fd probe = must(connect_stream(server, 3000));
                return closed_by_peer(probe.get(), 2000);
            })) << "the stalling clients never held every connection";
        }
        // Each stalled connection is closed while its client goes on stalling.
        for (unsigned i = 0; i < row.connections; ++i)
            ASSERT_EQ(stalling.first_line(30000), std::optional<std::string>("closed")) << i;
        EXPECT_TRUE(stalling.running());
        Fd client = must(connect_stream(server, 3000));
        EXPECT_EQ(tcp_exchange(client.get(), {make_query("blocked.test", 1)}, 1).size(), 1u);
        runtime->stop_and_wait();
    }
}

// The resident memory of this process, in bytes.
size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stoull(line.substr(line.find(':') + 1)) * 1024;
    return 0;
}

// A client that sends query after query and reads none of the answers: its
// messages stop being read once a bounded amount of answers waits for it,
// instead of every answer being held for it in the daemon's memory.
TEST(TcpStalls, AClientThatNeverReadsHasItsAnswersHeldWithinABound) {
    ResolverSettings settings = test_settings();
    settings.listen.tcp_send_ms = 60000; // the client is not given up on while it sends
    auto resolver = std::make_shared<const Resolver>(make_filter({"blocked.test"}, {}), Upstreams{}, settings);
    std::unique_ptr<DnsRuntime> runtime = DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0")});
    ASSERT_TRUE(runtime->listening()) << runtime->error();
    const SocketAddress server = runtime->bound().front();
    Fd client = must(connect_stream(server, 3000));
    ASSERT_EQ(tcp_exchange(client.get(), {make_query("blocked.test", 1)}, 1).size(), 1u);
    const int small = 16384;
    ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    ASSERT_EQ(::fcntl(client.get(), F_SETFL, ::fcntl(client.get(), F_GETFL) | O_NONBLOCK), 0);
    // Long names, so each query is a few hundred bytes.
    const std::string label(60, 'x');
    Message queries;
    for (uint16_t id = 0; id < 1000; ++id) {
        const Message query =
            make_query(label + "." + label + "." + label + "." + std::to_string(id) + ".blocked.test", 1, id);
        wire::append_u16(queries, static_cast<uint16_t>(query.size()));
        queries.insert(queries.end(), query.begin(), query.end());
    }
    const size_t before = resident_bytes();
    // Far more than the sockets' buffers hold on both sides: what is sent
    // past them is read by the daemon and answered into its own memory.
    constexpr size_t kSent = 128u << 20;
    size_t sent = 0;
    while (sent < kSent) {
        // The same queries over and over, each write going on where the
        // last one stopped.
        const size_t at = sent % queries.size();
        const ssize_t n = ::send(client.get(), queries.data() + at, queries.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        pollfd writable{client.get(), POLLOUT, 0};
        if (::poll(&writable, 1, 1000) == 0)
            break; // the daemon has stopped reading
    }
    EXPECT_LT(sent, kSent) << "the daemon read everything sent";
    EXPECT_LT(resident_bytes(), before + (16u << 20)) << sent << " bytes sent";
    // Others are still served meanwhile.
    Fd other = must(connect_stream(server, 3000));
    EXPECT_EQ(tcp_exchange(other.get(), {make_query("blocked.test", 1)}, 1).size(), 1u);
    runtime->stop_and_wait();
}

} // namespace
} // namespace omba::dns

namespace omba::dns {
namespace {

// More clients than forwarding workers, all with the same ID and each
// waiting on a late upstream reply at once: each gets its own answer under
// its own ID, through the shared upstream sockets.
TEST(UdpForwarding, ClientsSharingAnIdEachGetTheirOwnAnswer) {
    FakeUpstream upstream;
    ASSERT_TRUE(upstream.ok());
    auto resolver =
        std::make_shared<const Resolver>(make_filter({}, {}), Upstreams{{upstream.address()}, {}}, test_settings());
    std::unique_ptr<DnsRuntime> runtime = DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0")});
    ASSERT_TRUE(runtime->listening()) << runtime->error();
    SocketAddress server = runtime->bound().front();
    constexpr int kClients = static_cast<int>(kForwardingWorkers) + 16;
    std::vector<Fd> clients;
    for (int k = 1; k <= kClients; ++k) {
        clients.emplace_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(clients.back().get(), server.raw(), server.length()), 0);
        Message query = make_query(fmt::format("delay300n{}.test", k), 1, 0x2222);
        ASSERT_GT(::send(clients.back().get(), query.data(), query.size(), 0), 0);
    }
    for (int k = 1; k <= kClients; ++k) {
        pollfd ready{clients[k - 1].get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 30000), 1) << "client " << k << " got no answer";
        Message reply(4096);
        ssize_t got = ::recv(clients[k - 1].get(), reply.data(), reply.size(), 0);
        ASSERT_GT(got, 12) << "client " << k;
        reply.resize(static_cast<size_t>(got));
        EXPECT_EQ(wire::read_u16(reply, 0), 0x2222) << "client " << k;
        EXPECT_EQ(answer_data(reply), std::vector<std::string>{fmt::format("192.0.2.{}", k)}) << "client " << k;
    }
    EXPECT_EQ(resolver->stats().forwarded.load(), static_cast<uint64_t>(kClients));
    runtime->stop();
}

// More queries wait on a silent upstream than there are UDP workers, yet a
// blocked name is answered at once: no worker waits for an upstream.
TEST(UdpForwarding, QuickAnswersDoNotWaitBehindUpstreamExchanges) {
    FakeUpstream dead(FakeUpstream::Mode::Dead);
    ASSERT_TRUE(dead.ok());
    ResolverSettings settings = test_settings();
    settings.forward.query_deadline_ms = 120000; // far past the client's own wait below
    settings.forward.udp_wait_ms = 120000;
    auto resolver =
        std::make_shared<const Resolver>(make_filter({"blocked.test"}, {}), Upstreams{{dead.address()}, {}}, settings);
    std::unique_ptr<DnsRuntime> runtime = DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0")});
    ASSERT_TRUE(runtime->listening()) << runtime->error();
    SocketAddress server = runtime->bound().front();
    Fd client(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), server.raw(), server.length()), 0);
    for (size_t i = 0; i < 4 * kMessageWorkers; ++i) {
        Message query = make_query(fmt::format("wait{}.test", i), 1, static_cast<uint16_t>(i));
        ASSERT_GT(::send(client.get(), query.data(), query.size(), 0), 0);
    }
    std::optional<Message> answer = udp_exchange(server, make_query("blocked.test", 1), 20000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer_data(*answer), std::vector<std::string>{"0.0.0.0"});
    runtime->stop();
}

} // namespace
} // namespace omba::dns

namespace omba::dns {
namespace {

// Voluntary context switches of this process's threads whose names start
// with one of `prefixes`: each is a wake-up from a blocking wait.
uint64_t wakeups(const std::vector<std::string>& prefixes) {
    uint64_t total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return name.starts_with(p); }))
            continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:"))
                total += std::stoull(line.substr(line.find(':') + 1));
    }
    return total;
}

TEST(ListenersAtRest, IdleLoopsSleepUntilTrafficAndStopWakesThemAll) {
    auto resolver = std::make_shared<const Resolver>(make_filter({"blocked.test"}, {}), Upstreams{}, test_settings());
    std::unique_ptr<DnsRuntime> runtime = DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0")});
    ASSERT_TRUE(runtime->listening()) << runtime->error();
    SocketAddress server = runtime->bound().front();
    ASSERT_TRUE(udp_exchange(server, make_query("blocked.test", 1)).has_value());
    {
        Fd client = must(connect_stream(server, 3000));
        EXPECT_EQ(tcp_exchange(client.get(), {make_query("blocked.test", 1)}, 1).size(), 1u);
    }
    // A loop that polled would wake many times in every second; the clock of
    // a busy machine only stretches the second. A few tries let the last
    // traffic's wake-ups pass.
    const std::vector<std::string> loops = {"omba-dns-udp", "omba-dns-tcp", "omba-dns-worker", "omba-dns-upstream"};
    uint64_t woken = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint64_t before = wakeups(loops);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        woken = wakeups(loops) - before;
        if (woken <= 2)
            break;
    }
    EXPECT_LE(woken, 2u) << "wake-ups in the last idle second";

    // Stopping ends every wait: the join below returns.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool joined = false; // guarded by mutex
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, runtime = std::move(runtime)]() mutable {
        runtime->stop_and_wait();
        std::lock_guard lock(outcome->mutex);
        outcome->joined = true;
        outcome->done.notify_all();
    }).detach();
    std::unique_lock lock(outcome->mutex);
    EXPECT_TRUE(outcome->done.wait_for(lock, std::chrono::seconds(30), [&] { return outcome->joined; }));
    EXPECT_FALSE(udp_exchange(server, make_query("blocked.test", 1), 300).has_value());
}

} // namespace
} // namespace omba::dns

namespace omba::dns {
namespace {

TEST(JobQueue, OneBatchKeepsEveryWaitingSingleJobWorkerBusy) {
    // Each forwarding worker takes one job and then holds it for a whole
    // upstream exchange: one push must reach all of them, not only the first.
    constexpr size_t kWorkers = 6;
    auto queue = std::make_shared<JobQueue>(64);
    queue->add_producer();
    std::atomic<size_t> holding{0};
    std::vector<std::thread> workers;
    for (size_t i = 0; i < kWorkers; ++i)
        workers.emplace_back([&] {
            if (queue->pop())
                holding.fetch_add(1);
        });
    // Every worker is waiting before the push (each waits at most once).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<UdpJob> jobs;
    for (size_t i = 0; i < kWorkers; ++i)
        jobs.push_back({make_query("one.test", 1), SocketAddress::v4(0x7F000001, 9), nullptr, {}});
    queue->push(jobs);
    EXPECT_TRUE(eventually([&] { return holding.load() == kWorkers; }));
    queue->remove_producer(); // frees any worker the push did not reach
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace
} // namespace omba::dns
