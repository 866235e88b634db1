// Allocations of the upstream pool per forwarded query, counted by the
// program's counting operator new: a query started, answered by a real
// upstream on loopback and handed on to its client reuses what the pool
// keeps, so the allocator's locks stay out of the way of the readers and the
// threads that start queries.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/testing/counting_new.h"
#include "davidudu/dns/tests/peers.h"
#include "davidudu/dns/upstream_pool.h"

namespace omba::dns {
namespace {

using namespace testing;

// What the started queries of one test were told.
struct Outcomes {
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    int told() const { return answered.load() + failed.load(); }
};

// Hands the reply to a client as the daemon's own forwarded queries do: the
// bytes go into the reader's batch of datagrams for clients.
class HandsToClient final : public UpstreamPool::Pending {
public:
    HandsToClient(Outcomes& outcomes, int client_fd, const SocketAddress& client)
        : m_outcomes(outcomes), m_fd(client_fd), m_client(client) {}
    void finish(Result<UpstreamPool::Reply> reply, DatagramBatch& out) override {
        if (!reply.ok() || reply->cut) {
            m_outcomes.failed.fetch_add(1);
            return;
        }
        m_outcomes.answered.fetch_add(1);
        out.add(m_fd, m_client, std::move(reply->bytes));
    }

private:
    Outcomes& m_outcomes;
    int m_fd;
    SocketAddress m_client;
};

class UpstreamPoolAlloc : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_upstream.ok());
        // A client that never reads: the answers the pool sends it are let go
        // by the system once its buffer is full, as any datagram would be.
        m_client = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        SocketAddress any = *SocketAddress::parse("127.0.0.1:0");
        ASSERT_EQ(::bind(m_client.get(), any.raw(), any.length()), 0);
        Result<SocketAddress> bound = local_address(m_client.get());
        ASSERT_TRUE(bound.ok());
        m_client_address = *bound;
        m_sender = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(m_sender);
    }

    // The queries and what each is told through, made before any is sent so
    // that only the pool allocates meanwhile.
    struct Prepared {
        std::vector<Message> queries;
        std::vector<std::unique_ptr<UpstreamPool::Pending>> pendings;
    };
    Prepared prepare(int count, Outcomes& outcomes) {
        Prepared prepared;
        for (int i = 0; i < count; ++i) {
            prepared.queries.push_back(
                make_query("a-rather-long-forwarded-name.example.test", 1, static_cast<uint16_t>(i)));
            prepared.pendings.push_back(std::make_unique<HandsToClient>(outcomes, m_sender.get(), m_client_address));
        }
        return prepared;
    }

    // Starts the prepared queries in bursts of `burst` at once, each burst
    // told before the next starts; false when a start was refused or a burst
    // was not told in a generous wait.
    bool forward(Prepared& prepared, int burst, const Outcomes& outcomes) {
        const int count = static_cast<int>(prepared.queries.size());
        const Deadline until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int first = 0; first < count; first += burst) {
            const int last = std::min(count, first + burst);
            for (int i = first; i < last; ++i)
                if (!m_pool.start(m_upstream.address(), prepared.queries[i], until, prepared.pendings[i]))
                    return false;
            while (outcomes.told() < last) {
                if (std::chrono::steady_clock::now() > until)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }

    FakeUpstream m_upstream;
    Fd m_client;
    SocketAddress m_client_address;
    Fd m_sender;
    UpstreamPool m_pool;
};

TEST_F(UpstreamPoolAlloc, ForwardedQueriesAllocateNothingOfThePoolsOwn) {
    struct Case {
        const char* desc;
        int burst; // queries in flight at once
    };
    const Case cases[] = {
        {"one at a time", 1},
        {"a burst over every socket", 48},
    };
    for (const Case& c : cases) {
        // The first bursts set up the sockets and what each keeps.
        Outcomes warm_up;
        Prepared first = prepare(2000, warm_up);
        ASSERT_TRUE(forward(first, c.burst, warm_up)) << c.desc;

        constexpr int kQueries = 3000;
        Outcomes outcomes;
        Prepared counted = prepare(kQueries, outcomes);
        const uint64_t before = omba::testing::allocations_counted();
        const bool told = forward(counted, c.burst, outcomes);
        const uint64_t allocations = omba::testing::allocations_counted() - before;
        ASSERT_TRUE(told) << c.desc;
        EXPECT_EQ(outcomes.answered.load(), kQueries) << c.desc;
        // The queries and the pending ones the test made for them beforehand
        // are not counted: only what happens while they are forwarded.
        EXPECT_LT(allocations, static_cast<uint64_t>(kQueries / 20))
            << c.desc << ": " << allocations << " allocations for " << kQueries << " forwarded queries";
    }
}

} // namespace
} // namespace omba::dns
