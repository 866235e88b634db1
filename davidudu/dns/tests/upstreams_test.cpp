#include "davidudu/dns/upstreams.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "davidudu/dns/tests/fixtures.h"
#include "davidudu/dns/tests/peers.h"
#include "davidudu/dns/upstream_pool.h"
#include "davidudu/dns/upstreams_internal.h"

namespace omba::dns {
namespace {

using namespace testing;

SocketAddress at(const char* text) {
    return *SocketAddress::parse(text);
}

Deadline soon(int ms = 8000) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

TEST(UpstreamsFromNetwork, DropsLoopbackAndAppendsTheFallbacks) {
    ForwardSettings settings = ResolverSettings::builtin().forward;
    std::vector<SocketAddress> network = {
        *SocketAddress::parse_ip("127.0.0.1", 0),    *SocketAddress::parse_ip("::1", 0),
        *SocketAddress::parse_ip("192.0.2.1", 5353), *SocketAddress::parse_ip("0.0.0.0", 0),
        *SocketAddress::parse_ip("::", 0),           *SocketAddress::parse_ip("127.9.9.9", 0)};
    Upstreams upstreams = Upstreams::from_network(network, settings);
    std::vector<SocketAddress> expected = {at("192.0.2.1:53")};
    expected.insert(expected.end(), settings.fallback_plain.begin(), settings.fallback_plain.end());
    EXPECT_EQ(upstreams.plain, expected);
    EXPECT_EQ(upstreams.doh, settings.fallback_doh);

    // A fallback the network already names stays in the network's place, once;
    // duplicates among the network's own addresses all stay.
    SocketAddress second = settings.fallback_plain[1];
    Upstreams again = Upstreams::from_network(
        {*SocketAddress::parse_ip("192.0.2.2", 0), second, *SocketAddress::parse_ip("192.0.2.2", 0)}, settings);
    expected = {at("192.0.2.2:53"), second, at("192.0.2.2:53"), settings.fallback_plain[0], settings.fallback_plain[2]};
    EXPECT_EQ(again.plain, expected);
}

TEST(UpstreamsFromNetwork, BuiltInFallbacksHaveTheirShape) {
    ForwardSettings settings = ResolverSettings::builtin().forward;
    ASSERT_EQ(settings.fallback_plain.size(), 3u);
    EXPECT_TRUE(settings.fallback_plain[0].is_v4());
    EXPECT_TRUE(settings.fallback_plain[1].is_v4());
    EXPECT_FALSE(settings.fallback_plain[2].is_v4());
    for (const SocketAddress& address : settings.fallback_plain)
        EXPECT_EQ(address.port(), 53);
    ASSERT_EQ(settings.fallback_doh.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(settings.fallback_doh[i], "https://" + settings.fallback_plain[i].ip_text() + "/dns-query");
    // A query's budget keeps time for the encrypted endpoints, and the first
    // plain server still gets its whole wait.
    EXPECT_GT(settings.doh_reserve_ms, 0);
    EXPECT_GE(settings.query_deadline_ms - settings.doh_reserve_ms, settings.udp_wait_ms);
}

TEST(Forward, ShortQueriesAndNoUpstreams) {
    ForwardSettings settings;
    EXPECT_EQ(forward(Upstreams{}, Message{1}, settings, soon()).error().message, "short query");
    EXPECT_EQ(forward(Upstreams{}, make_query("a.test", 1), settings, soon()).error().message, "no upstream");
}

class ForwardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_upstream = new FakeUpstream(); }
    static void TearDownTestSuite() {
        delete s_upstream;
        s_upstream = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_upstream->ok()); }

    static FakeUpstream* s_upstream;
    ForwardSettings m_settings;
};

FakeUpstream* ForwardTest::s_upstream = nullptr;

TEST_F(ForwardTest, RepliesCarryTheCallersId) {
    Upstreams upstreams{{s_upstream->address()}, {}};
    Result<Message> reply = forward(upstreams, make_query("plain.test", 1, 0xFACE), m_settings, soon());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(wire::read_u16(*reply, 0), 0xFACE);
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"192.0.2.1"});
}

TEST_F(ForwardTest, DatagramsWithAnotherIdAreIgnored) {
    Upstreams upstreams{{s_upstream->address()}, {}};
    Result<Message> reply = forward(upstreams, make_query("wrongid.test", 1, 0x0001), m_settings, soon());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"192.0.2.8"});
    EXPECT_EQ(wire::read_u16(*reply, 0), 0x0001);
}

TEST_F(ForwardTest, TruncatedRepliesAreAskedAgainOverTcp) {
    Upstreams upstreams{{s_upstream->address()}, {}};
    Result<Message> reply = forward(upstreams, make_query("tc.test", 1, 0x2222), m_settings, soon());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"192.0.2.7"});
    EXPECT_EQ(reply->at(2) & 0x02, 0);
    EXPECT_EQ(wire::read_u16(*reply, 0), 0x2222);
}

TEST_F(ForwardTest, AFailedTcpRetryMovesOnToTheNextUpstream) {
    FakeUpstream second;
    ASSERT_TRUE(second.ok());
    Upstreams upstreams{{s_upstream->address(), second.address()}, {}};
    Result<Message> reply = forward(upstreams, make_query("tcfail.test", 1), m_settings, soon());
    ASSERT_FALSE(reply.ok()); // the second one closes its TCP connection too
    EXPECT_TRUE(reply.error().message.starts_with(second.address().to_string() + ": ")) << reply.error().message;

    Unbound unbound({"local-zone: \"tcfail.test.\" static", "local-data: \"tcfail.test. 60 IN A 192.0.2.77\""});
    ASSERT_TRUE(unbound.ok());
    upstreams.plain = {s_upstream->address(), unbound.address()};
    reply = forward(upstreams, make_query("tcfail.test", 1), m_settings, soon());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"192.0.2.77"});
}

TEST_F(ForwardTest, SilentUpstreamsFailAndNothingIsTriedPastTheDeadline) {
    m_settings.udp_wait_ms = 200;
    FakeUpstream dead(FakeUpstream::Mode::Dead);
    ASSERT_TRUE(dead.ok());
    Upstreams upstreams{{s_upstream->address(), dead.address()}, {}};
    Result<Message> reply = forward(upstreams, make_query("silent.test", 1), m_settings, soon());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, dead.address().to_string() + ": Resource temporarily unavailable (os error 11)");

    // Past its deadline a query goes nowhere: the answering upstream is not asked.
    upstreams.plain = {s_upstream->address()};
    reply = forward(upstreams, make_query("plain.test", 1), m_settings, std::chrono::steady_clock::now());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, "no upstream");
}

TEST_F(ForwardTest, AReplyLongerThanTheReceiveBufferIsAskedAgainOverTcp) {
    Upstreams upstreams{{s_upstream->address()}, {}};
    Result<Message> reply = forward(upstreams, make_query("huge.test", 1, 0x5151, 4096), m_settings, soon());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_GT(reply->size(), 4096u);
    EXPECT_EQ(answer_count(*reply), 300);
    ASSERT_EQ(answer_data(*reply).size(), 300u); // every record reads
    EXPECT_EQ(answer_data(*reply).back(), "198.51.1.43");
    // The TTL the upstream gives its TCP answers: the cut datagram was not used.
    EXPECT_EQ(Message(reply->end() - 10, reply->end() - 6), (Message{0, 0, 0, 2}));
    EXPECT_EQ(wire::read_u16(*reply, 0), 0x5151);
}

TEST_F(ForwardTest, NoUpstreamIsOfferedALargerReplyThanCanBeRead) {
    Upstreams upstreams{{s_upstream->address()}, {}};
    struct Case {
        const char* desc;
        std::optional<uint16_t> advertised;
        uint32_t forwarded;
    };
    const Case cases[] = {
        {"no OPT record", std::nullopt, 0},
        {"a size the buffer holds", 1232, 1232},
        {"the largest size there is", 65535, 4096},
    };
    for (const Case& c : cases) {
        Result<Message> reply = forward(upstreams, make_query("optsize.test", 1, 1, c.advertised), m_settings, soon());
        ASSERT_TRUE(reply.ok()) << c.desc << ": " << reply.error().message;
        Message ttl(reply->end() - 10, reply->end() - 6);
        EXPECT_EQ((uint32_t(ttl[0]) << 24) | (uint32_t(ttl[1]) << 16) | (uint32_t(ttl[2]) << 8) | ttl[3], c.forwarded)
            << c.desc;
    }
}

TEST_F(ForwardTest, ATcpExchangeWithNoTimeLeftIsATimeOut) {
    // The upstream accepts and never answers; less than a millisecond left
    // must not become a socket time-out of zero, which waits for ever.
    FakeUpstream dead(FakeUpstream::Mode::Dead);
    ASSERT_TRUE(dead.ok());
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::string> error; // guarded by mutex
    };
    auto outcome = std::make_shared<Outcome>();
    Message query = make_query("plain.test", 1);
    std::thread([outcome, query, address = dead.address(), settings = m_settings] {
        Deadline deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
        Result<Message> reply = exchange_tcp(address, query, settings, deadline);
        std::lock_guard lock(outcome->mutex);
        outcome->error = reply.ok() ? std::string("an answer") : reply.error().message;
        outcome->done.notify_all();
    }).detach();
    std::unique_lock lock(outcome->mutex);
    ASSERT_TRUE(outcome->done.wait_for(lock, std::chrono::seconds(30), [&] { return outcome->error.has_value(); }))
        << "the exchange is still waiting";
    EXPECT_EQ(*outcome->error, "Connection timed out (os error 110)");
}

TEST_F(ForwardTest, IPv6Upstreams) {
    FakeUpstream v6(FakeUpstream::Mode::Answering, true);
    ASSERT_TRUE(v6.ok());
    Result<Message> reply = forward(Upstreams{{v6.address()}, {}}, make_query("six.test", 28), m_settings, soon());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"2001:db8::1"});
}

// The fake upstream answers "delay<ms>n<k>.test" with 192.0.2.<k>, <ms> late.
std::string late_name(int ms, int k) {
    return fmt::format("delay{}n{}.test", ms, k);
}

// Forwarding through a pool of its own, so its sockets and strays are this
// test's alone.
class UpstreamPoolTest : public ForwardTest {
protected:
    Result<Message> ask(const std::string& name, uint16_t id, Deadline deadline) {
        return forward(Upstreams{{s_upstream->address()}, {}}, make_query(name, 1, id), m_settings, deadline, m_pool);
    }

    UpstreamPool m_pool;
};

TEST_F(UpstreamPoolTest, ClientsSharingAnIdEachGetTheirOwnAnswerThroughTheSharedSockets) {
    // Every client picked the same ID; the answers come back late, so that
    // many queries wait on each shared socket at once.
    constexpr int kClients = 24;
    std::vector<Result<Message>> replies(kClients, Result<Message>(Error("not asked")));
    std::vector<std::thread> clients;
    for (int k = 1; k <= kClients; ++k)
        clients.emplace_back([&, k] { replies[k - 1] = ask(late_name(200, k), 0x4242, soon(8000)); });
    for (std::thread& client : clients)
        client.join();
    for (int k = 1; k <= kClients; ++k) {
        const Result<Message>& reply = replies[k - 1];
        ASSERT_TRUE(reply.ok()) << "client " << k << ": " << reply.error().message;
        EXPECT_EQ(wire::read_u16(*reply, 0), 0x4242) << "client " << k;
        EXPECT_EQ(answer_data(*reply), std::vector<std::string>{fmt::format("192.0.2.{}", k)}) << "client " << k;
    }
    EXPECT_EQ(m_pool.sockets(), UpstreamPool::kSocketsPerUpstream);
}

TEST_F(UpstreamPoolTest, AReplyAfterItsQueryGaveUpIsDropped) {
    Result<Message> reply = ask(late_name(600, 3), 0x0101, soon(100));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message,
              s_upstream->address().to_string() + ": Resource temporarily unavailable (os error 11)");
    // The late reply arrives, finds no one waiting, and is let go.
    EXPECT_TRUE(eventually([&] { return m_pool.unclaimed() >= 1; }));
    // The next query on the same sockets gets its own answer, not the stale one.
    reply = ask(late_name(0, 4), 0x0101, soon(8000));
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"192.0.2.4"});
}

TEST_F(UpstreamPoolTest, EachQueryGetsItsAnswerOrFailsByItsDeadline) {
    m_settings.udp_wait_ms = 400;
    struct Case {
        const char* desc;
        std::string name;
        std::optional<std::string> answer; // none: the exchange fails
        uint64_t strays;                   // datagrams no one takes
    };
    const Case cases[] = {
        {"answered twice", "twice.test", "192.0.2.12", 1},
        {"a wrong ID first", "wrongid.test", "192.0.2.8", 2},
        {"another question first", "wrongq.test", "192.0.2.13", 1},
        {"late but within the wait", late_name(100, 5), "192.0.2.5", 0},
        {"later than the wait", late_name(1200, 6), std::nullopt, 1},
        {"never", "silent.test", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        uint64_t strays_before = m_pool.unclaimed();
        Result<Message> reply = ask(c.name, 0x7777, soon(8000));
        if (c.answer) {
            ASSERT_TRUE(reply.ok()) << c.desc << ": " << reply.error().message;
            EXPECT_EQ(answer_data(*reply), std::vector<std::string>{*c.answer}) << c.desc;
            EXPECT_EQ(wire::read_u16(*reply, 0), 0x7777) << c.desc;
        } else {
            ASSERT_FALSE(reply.ok()) << c.desc;
            EXPECT_TRUE(reply.error().message.ends_with(": Resource temporarily unavailable (os error 11)"))
                << c.desc << ": " << reply.error().message;
        }
        EXPECT_TRUE(eventually([&] { return m_pool.unclaimed() >= strays_before + c.strays; })) << c.desc;
    }
}

TEST_F(UpstreamPoolTest, ARefusingUpstreamFailsAtOnceAndTheNextOneAnswers) {
    // Nothing listens on this port: the connected socket reports the refusal.
    SocketAddress closed = SocketAddress::v4(0x7F000001, free_port());
    Upstreams upstreams{{closed, s_upstream->address()}, {}};
    Result<Message> reply = forward(upstreams, make_query("plain.test", 1), m_settings, soon(8000), m_pool);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"192.0.2.1"});

    reply = forward(Upstreams{{closed}, {}}, make_query("plain.test", 1), m_settings, soon(8000), m_pool);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, closed.to_string() + ": Connection refused (os error 111)");
}

// What a started query was told, and how often.
struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    int times = 0;
    std::optional<Result<UpstreamPool::Reply>> reply;
    Deadline when{}; // of the last telling

    // Waits for the first telling, then a little for a second one that
    // must not come.
    bool wait_once(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return times > 0; });
    }
};

class TellsOnce final : public UpstreamPool::Pending {
public:
    explicit TellsOnce(std::shared_ptr<Told> told) : m_told(std::move(told)) {}
    void finish(Result<UpstreamPool::Reply> reply, DatagramBatch&) override {
        std::lock_guard lock(m_told->mutex);
        ++m_told->times;
        m_told->reply = std::move(reply);
        m_told->when = std::chrono::steady_clock::now();
        m_told->changed.notify_all();
    }

private:
    std::shared_ptr<Told> m_told;
};

std::shared_ptr<Told> start_query(UpstreamPool& pool, const SocketAddress& upstream, const std::string& name,
                                  uint16_t id, Deadline until) {
    auto told = std::make_shared<Told>();
    Message query = make_query(name, 1, id);
    std::unique_ptr<UpstreamPool::Pending> pending = std::make_unique<TellsOnce>(told);
    if (!pool.start(upstream, query, until, pending))
        return nullptr;
    EXPECT_EQ(pending, nullptr) << "the pool took the query";
    return told;
}

// Started queries wait on no thread: the reader tells each its own reply,
// or the failure by its time, once, whatever the upstream sends meanwhile.
TEST_F(UpstreamPoolTest, StartedQueriesAreToldTheirOwnReplyOrTheirTimeOnce) {
    struct Case {
        const char* desc;
        std::string name;
        int wait_ms;
        std::optional<std::string> answer; // none: told "no reply in time"
        uint64_t strays;
    };
    const Case cases[] = {
        {"answered twice", "twice.test", 2000, "192.0.2.12", 1},
        {"a wrong ID first", "wrongid.test", 2000, "192.0.2.8", 2},
        {"another question first", "wrongq.test", 2000, "192.0.2.13", 1},
        {"late but within its time", late_name(100, 5), 2000, "192.0.2.5", 0},
        {"later than its time", late_name(900, 6), 200, std::nullopt, 1},
        {"never", "silent.test", 200, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const uint64_t strays_before = m_pool.unclaimed();
        std::shared_ptr<Told> told = start_query(m_pool, s_upstream->address(), c.name, 0x5151, soon(c.wait_ms));
        ASSERT_NE(told, nullptr) << c.desc;
        ASSERT_TRUE(told->wait_once()) << c.desc << ": never told";
        // Whatever else arrives for it is dropped, and it is not told again.
        EXPECT_TRUE(eventually([&] { return m_pool.unclaimed() >= strays_before + c.strays; })) << c.desc;
        std::lock_guard lock(told->mutex);
        EXPECT_EQ(told->times, 1) << c.desc;
        const Result<UpstreamPool::Reply>& reply = *told->reply;
        if (c.answer) {
            ASSERT_TRUE(reply.ok()) << c.desc << ": " << reply.error().message;
            EXPECT_EQ(answer_data(reply->bytes), std::vector<std::string>{*c.answer}) << c.desc;
        } else {
            ASSERT_FALSE(reply.ok()) << c.desc;
            EXPECT_EQ(reply.error().message, "Resource temporarily unavailable (os error 11)") << c.desc;
        }
    }
}

// A query giving up sooner than every one already waiting is told at its
// own time, not at theirs: each socket keeps its own queries' times, and
// the reader looks at them by the earliest.
TEST_F(UpstreamPoolTest, AStartedQueryIsToldAtItsOwnTimeBeforeEarlierLongerOnes) {
    std::vector<std::shared_ptr<Told>> patient;
    for (int k = 0; k < 20; ++k) { // over every socket of the upstream
        patient.push_back(start_query(m_pool, s_upstream->address(), "silent.test", 0x6000, soon(120000)));
        ASSERT_NE(patient.back(), nullptr);
    }
    std::shared_ptr<Told> hasty = start_query(m_pool, s_upstream->address(), "silent.test", 0x6001, soon(300));
    ASSERT_NE(hasty, nullptr);
    ASSERT_TRUE(hasty->wait_once(std::chrono::seconds(60))) << "told only with the patient ones";
    {
        std::lock_guard lock(hasty->mutex);
        ASSERT_FALSE(hasty->reply->ok());
        EXPECT_EQ(hasty->reply->error().message, "Resource temporarily unavailable (os error 11)");
    }
    for (const std::shared_ptr<Told>& one : patient) {
        std::lock_guard lock(one->mutex);
        EXPECT_EQ(one->times, 0) << "a patient query was told before its time";
    }
}

// Answered queries leave their times behind on the sockets, to be dropped
// or swept out later; queries giving up among them are still told at their
// own time, never before it, and the answered ones are not told again.
TEST_F(UpstreamPoolTest, QueriesGivingUpAmongManyAnsweredOnesAreToldAtTheirOwnTime) {
    struct Started {
        std::shared_ptr<Told> told;
        Deadline until;
        bool answered;
    };
    const auto check = [](const Started& one, size_t k) {
        ASSERT_TRUE(one.told->wait_once(std::chrono::seconds(60))) << "query " << k << " never told";
        std::lock_guard lock(one.told->mutex);
        EXPECT_EQ(one.told->times, 1) << "query " << k;
        const Result<UpstreamPool::Reply>& reply = *one.told->reply;
        if (one.answered) {
            ASSERT_TRUE(reply.ok()) << "query " << k << ": " << reply.error().message;
            EXPECT_EQ(answer_data(reply->bytes), std::vector<std::string>{"192.0.2.1"}) << "query " << k;
            return;
        }
        ASSERT_FALSE(reply.ok()) << "query " << k;
        EXPECT_EQ(reply.error().message, "Resource temporarily unavailable (os error 11)") << "query " << k;
        EXPECT_GE(one.told->when, one.until) << "query " << k << " told before its time";
    };
    // Waves small enough for the one-threaded upstream's buffer; the never
    // answered ones of the first waves wait while every later wave's
    // answered ones pass them, so each socket's times hold far more
    // answered entries than waiting ones.
    constexpr int kWaves = 60;
    constexpr int kWave = 48;
    std::vector<Started> silent;
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<Started> answered;
        for (int k = 0; k < kWave; ++k) {
            const bool never = wave < 2 && k % 8 == 0;
            const Deadline until = never ? soon(4000 + 10 * k + 200 * wave) : soon(60'000);
            Started one{start_query(m_pool, s_upstream->address(), never ? "silent.test" : "plain.test",
                                    static_cast<uint16_t>(k), until),
                        until, !never};
            ASSERT_NE(one.told, nullptr) << "wave " << wave << " query " << k;
            (never ? silent : answered).push_back(std::move(one));
        }
        for (size_t k = 0; k < answered.size(); ++k)
            check(answered[k], k);
    }
    for (size_t k = 0; k < silent.size(); ++k)
        check(silent[k], k);
}

TEST_F(UpstreamPoolTest, StartedQueriesSharingAnIdEachGetTheirOwnReply) {
    constexpr int kQueries = 24;
    std::vector<std::shared_ptr<Told>> told;
    for (int k = 1; k <= kQueries; ++k) {
        told.push_back(start_query(m_pool, s_upstream->address(), late_name(200, k), 0x4242, soon(8000)));
        ASSERT_NE(told.back(), nullptr);
    }
    for (int k = 1; k <= kQueries; ++k) {
        ASSERT_TRUE(told[k - 1]->wait_once()) << "query " << k;
        std::lock_guard lock(told[k - 1]->mutex);
        const Result<UpstreamPool::Reply>& reply = *told[k - 1]->reply;
        ASSERT_TRUE(reply.ok()) << "query " << k << ": " << reply.error().message;
        EXPECT_EQ(answer_data(reply->bytes), std::vector<std::string>{fmt::format("192.0.2.{}", k)}) << "query " << k;
    }
}

TEST_F(UpstreamPoolTest, ARefusingUpstreamTellsEveryStartedQueryAtOnce) {
    SocketAddress closed = SocketAddress::v4(0x7F000001, free_port());
    std::shared_ptr<Told> told = start_query(m_pool, closed, "plain.test", 1, soon(60'000));
    ASSERT_NE(told, nullptr);
    // Long before its time: the refusal, not the timer, tells it.
    ASSERT_TRUE(told->wait_once(std::chrono::seconds(30)));
    std::lock_guard lock(told->mutex);
    ASSERT_FALSE(told->reply->ok());
    EXPECT_EQ(told->reply->error().message, "Connection refused (os error 111)");
}

// An upstream on loopback that answers each query at once with the query
// itself as the reply, except those from the first source port it hears
// from, which it leaves unanswered: an upstream that serves each source
// port on one of its threads, one of them far behind.
class StallsOnePort {
public:
    StallsOnePort() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        SocketAddress any = SocketAddress::v4(0x7F000001, 0);
        if (!m_fd || ::bind(m_fd.get(), any.raw(), any.length()) != 0)
            return;
        Result<SocketAddress> bound = local_address(m_fd.get());
        if (!bound.ok())
            return;
        m_address = *bound;
        m_thread = std::thread([this] { serve(); });
    }
    ~StallsOnePort() {
        m_stop.store(true);
        (void)::shutdown(m_fd.get(), SHUT_RD); // wakes the receive
        if (m_thread.joinable())
            m_thread.join();
    }
    SocketAddress address() const { return m_address; }
    bool ok() const { return m_thread.joinable(); }
    // Queries heard from the stalled port, and from all ports.
    std::pair<int, int> heard() {
        std::lock_guard lock(m_mutex);
        return {m_stalled_heard, m_heard};
    }

private:
    void serve() {
        uint8_t buffer[512];
        while (!m_stop.load()) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            ssize_t got = ::recvfrom(m_fd.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
            std::optional<SocketAddress> from =
                SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&peer), length);
            if (got < 12 || !from)
                continue;
            {
                std::lock_guard lock(m_mutex);
                ++m_heard;
                if (!m_stalled)
                    m_stalled = from->port();
                if (from->port() == *m_stalled) {
                    ++m_stalled_heard;
                    continue;
                }
            }
            buffer[2] |= 0x80; // a response
            (void)::sendto(m_fd.get(), buffer, static_cast<size_t>(got), 0, from->raw(), from->length());
        }
    }

    Fd m_fd;
    SocketAddress m_address;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::optional<uint16_t> m_stalled; // guarded by m_mutex
    int m_heard = 0;                   // guarded by m_mutex
    int m_stalled_heard = 0;           // guarded by m_mutex
    std::thread m_thread;
};

// New queries go to the sockets with fewer queries waiting: a socket whose
// replies stall stops getting new ones, where taking the sockets in turn
// would give it every sixteenth.
TEST(UpstreamPoolBalance, ASocketWhoseRepliesStallGetsNoNewQueries) {
    StallsOnePort upstream;
    ASSERT_TRUE(upstream.ok());
    UpstreamPool pool;
    std::shared_ptr<Told> stalled = start_query(pool, upstream.address(), "first.test", 1, soon(120'000));
    ASSERT_NE(stalled, nullptr);
    ASSERT_TRUE(eventually([&] { return upstream.heard().second == 1; }));
    constexpr int kQueries = 10 * static_cast<int>(UpstreamPool::kSocketsPerUpstream);
    for (int k = 0; k < kQueries; ++k) {
        Message query = make_query(fmt::format("n{}.test", k), 1, static_cast<uint16_t>(k));
        std::optional<Result<UpstreamPool::Reply>> reply = pool.exchange(upstream.address(), query, soon(20'000));
        ASSERT_TRUE(reply.has_value());
        ASSERT_TRUE(reply->ok()) << "query " << k << " (sent where replies stall?): " << reply->error().message;
    }
    // Only the first query; taken in turn, its socket would have had ten more.
    EXPECT_EQ(upstream.heard(), std::make_pair(1, 1 + kQueries));
}

// A DNS-over-HTTPS endpoint with a certificate made for this test.
class DohTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string cert = (m_dir.path() / "cert.pem").string();
        std::string key = (m_dir.path() / "key.pem").string();
        CommandResult made =
            run_command({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                         "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        ASSERT_EQ(made.exit_code, 0) << made.out;
        m_server.emplace(
            std::vector<std::string>{"/usr/bin/python3", (peers_dir() / "doh_server.py").string(), cert, key});
        std::optional<std::string> port = m_server->first_line(10000);
        ASSERT_TRUE(port.has_value());
        m_base = "https://127.0.0.1:" + *port;
        m_settings.doh_ca_file = cert;
    }

    Result<Message> ask(const std::vector<std::string>& paths, uint16_t id = 0x3333) {
        Upstreams upstreams;
        for (const std::string& path : paths)
            upstreams.doh.push_back(m_base + path);
        return forward(upstreams, make_query("doh.test", 1, id), m_settings, soon());
    }

    TempDir m_dir;
    std::optional<Process> m_server;
    std::string m_base;
    ForwardSettings m_settings;
};

TEST_F(DohTest, PostsTheQueryWithIdZeroAndRestoresTheCallersId) {
    Result<Message> reply = ask({"/dns-query"}, 0x4321);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(wire::read_u16(*reply, 0), 0x4321);
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"192.0.2.53"});
    // The server wrote the ID it was sent into the record's TTL.
    EXPECT_EQ(Message(reply->end() - 10, reply->end() - 6), (Message{0, 0, 0, 0}));
}

TEST_F(DohTest, BodiesAreCutAt65535Bytes) {
    Result<Message> reply = ask({"/huge"});
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply->size(), 65535u);
    EXPECT_EQ(wire::read_u16(*reply, 0), 0x3333);
    EXPECT_EQ(reply->back(), 0xAB);
}

TEST_F(DohTest, ErrorsRedirectsAndUntrustedPeersFail) {
    Result<Message> reply = ask({"/dns-query", "/error"});
    ASSERT_TRUE(reply.ok()); // the first one answered
    reply = ask({"/redirect", "/error"});
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().message.starts_with(m_base + "/error: ")) << reply.error().message;
    reply = ask({"/redirect"});
    ASSERT_FALSE(reply.ok()) << "a redirect is not followed";

    m_settings.doh_ca_file.clear(); // the system's CAs do not know this certificate
    reply = ask({"/dns-query"});
    EXPECT_FALSE(reply.ok());
}

TEST_F(DohTest, AnErrorStatusFailsWithTheClientsText) {
    Result<Message> reply = ask({"/error"});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, m_base + "/error: The requested URL returned error: 500");
    reply = ask({"/redirect"});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, m_base + "/redirect: HTTP status 302");
}

TEST_F(DohTest, OnlyHttpsIsSpoken) {
    // The same endpoint over plain http would answer; it is not asked.
    Process plain({"/usr/bin/python3", (peers_dir() / "doh_server.py").string(), "plain"});
    std::optional<std::string> port = plain.first_line(10000);
    ASSERT_TRUE(port.has_value());
    const std::string url = "http://127.0.0.1:" + *port + "/dns-query";
    Result<Message> reply = forward(Upstreams{{}, {url}}, make_query("doh.test", 1), m_settings, soon());
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().message.starts_with(url + ": ")) << reply.error().message;
    EXPECT_NE(reply.error().message.find("\"http\""), std::string::npos) << reply.error().message;
}

TEST_F(DohTest, SilentPlainUpstreamsLeaveTimeForDnsOverHttps) {
    // Where outgoing port 53 is dropped every plain upstream stays silent;
    // their waits together last as long as the whole query may.
    FakeUpstream dead(FakeUpstream::Mode::Dead);
    ASSERT_TRUE(dead.ok());
    m_settings.udp_wait_ms = 1000;
    m_settings.doh_reserve_ms = 2000;
    Upstreams upstreams{{dead.address(), dead.address(), dead.address()}, {m_base + "/dns-query"}};
    Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * m_settings.udp_wait_ms);
    Result<Message> reply = forward(upstreams, make_query("doh.test", 1), m_settings, deadline);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"192.0.2.53"});
}

TEST_F(DohTest, PlainUpstreamsComeFirstAndDohAfterThemAllFailed) {
    Upstreams upstreams{{SocketAddress::v4(0x7F000001, free_port())}, {m_base + "/dns-query"}};
    Result<Message> reply = forward(upstreams, make_query("doh.test", 1), m_settings, soon());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"192.0.2.53"});
}

} // namespace
} // namespace omba::dns
