#include "davidudu/dns/upstream_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "davidudu/dns/tests/peers.h"
#include "davidudu/dns/upstreams.h"

namespace omba::dns {
namespace {

using namespace testing;

Deadline after_ms(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

template <class Done> bool eventually(Done done) {
    Deadline limit = after_ms(30000);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The fake upstream answers "delay<ms>n<k>.test" with 192.0.2.<k>, <ms> late.
std::string late_name(int ms, int k) {
    return fmt::format("delay{}n{}.test", ms, k);
}

class UpstreamPoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_upstream = new FakeUpstream(); }
    static void TearDownTestSuite() {
        delete s_upstream;
        s_upstream = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_upstream->ok()); }

    Result<Message> ask(const std::string& name, uint16_t id, Deadline deadline) {
        return forward(Upstreams{{s_upstream->address()}, {}}, make_query(name, 1, id), m_settings, deadline, m_pool);
    }

    static FakeUpstream* s_upstream;
    ForwardSettings m_settings;
    UpstreamPool m_pool;
};

FakeUpstream* UpstreamPoolTest::s_upstream = nullptr;

TEST_F(UpstreamPoolTest, ClientsSharingAnIdEachGetTheirOwnAnswerThroughTheSharedSockets) {
    // Every client picked the same ID; the answers come back late, so that
    // many queries wait on each shared socket at once.
    constexpr int kClients = 24;
    std::vector<Result<Message>> replies(kClients, Result<Message>(Error("not asked")));
    std::vector<std::thread> clients;
    for (int k = 1; k <= kClients; ++k)
        clients.emplace_back([&, k] { replies[k - 1] = ask(late_name(200, k), 0x4242, after_ms(8000)); });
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
    Result<Message> reply = ask(late_name(600, 3), 0x0101, after_ms(100));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, s_upstream->address().to_string() + ": Resource temporarily unavailable");
    // The late reply arrives, finds no one waiting, and is let go.
    EXPECT_TRUE(eventually([&] { return m_pool.unclaimed() >= 1; }));
    // The next query on the same sockets gets its own answer, not the stale one.
    reply = ask(late_name(0, 4), 0x0101, after_ms(8000));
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
        Result<Message> reply = ask(c.name, 0x7777, after_ms(8000));
        if (c.answer) {
            ASSERT_TRUE(reply.ok()) << c.desc << ": " << reply.error().message;
            EXPECT_EQ(answer_data(*reply), std::vector<std::string>{*c.answer}) << c.desc;
            EXPECT_EQ(wire::read_u16(*reply, 0), 0x7777) << c.desc;
        } else {
            ASSERT_FALSE(reply.ok()) << c.desc;
            EXPECT_TRUE(reply.error().message.ends_with(": Resource temporarily unavailable"))
                << c.desc << ": " << reply.error().message;
        }
        EXPECT_TRUE(eventually([&] { return m_pool.unclaimed() >= strays_before + c.strays; })) << c.desc;
    }
}

TEST_F(UpstreamPoolTest, ARefusingUpstreamFailsAtOnceAndTheNextOneAnswers) {
    // Nothing listens on this port: the connected socket reports the refusal.
    SocketAddress closed = SocketAddress::v4(0x7F000001, free_port());
    Upstreams upstreams{{closed, s_upstream->address()}, {}};
    Result<Message> reply = forward(upstreams, make_query("plain.test", 1), m_settings, after_ms(8000), m_pool);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(answer_data(*reply), std::vector<std::string>{"192.0.2.1"});

    reply = forward(Upstreams{{closed}, {}}, make_query("plain.test", 1), m_settings, after_ms(8000), m_pool);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, closed.to_string() + ": Connection refused");
}

} // namespace
} // namespace omba::dns
