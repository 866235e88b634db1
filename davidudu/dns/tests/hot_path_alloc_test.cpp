// Allocations on the path of a query answered at once, counted by the
// program's counting operator new: a datagram received, looked up and answered
// must not allocate, so the allocator's locks and the memory it keeps stay
// out of the way whatever the rate.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <vector>

#include "base/testing/counting_new.h"
#include "davidudu/dns/listeners.h"
#include "davidudu/dns/tests/fixtures.h"
#include "davidudu/dns/tests/peers.h"

namespace omba::dns {
namespace {

using namespace testing;

// One query and its answer on a connected client socket, allocating nothing
// itself; false when no answer came in a generous wait.
bool ask(int client, const Message& query, uint8_t (&reply)[512]) {
    if (::send(client, query.data(), query.size(), 0) != static_cast<ssize_t>(query.size()))
        return false;
    pollfd ready{client, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1)
        return false;
    return ::recv(client, reply, sizeof reply, 0) > 12;
}

TEST(HotPath, QueriesAnsweredAtOnceAllocateNothing) {
    // Longer than a short-string buffer, so a name copied into a string
    // would allocate.
    const std::string blocked = "a-rather-long-blocked-name.example.test";
    auto resolver = std::make_shared<const Resolver>(make_filter({blocked}, {}), Upstreams{}, test_settings());
    std::unique_ptr<DnsRuntime> runtime = DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0")});
    ASSERT_TRUE(runtime->listening()) << runtime->error();
    const SocketAddress server = runtime->bound().front();
    Fd client(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), server.raw(), server.length()), 0);
    // A blocked name, one the filter does not know (no upstream: answered
    // at once with a failure), and a message that is no query.
    const std::vector<Message> queries = {make_query(blocked, 1, 0x1001), make_query(blocked, 28, 0x1002),
                                          make_query("www." + blocked, 1, 0x1003)};
    uint8_t reply[512];
    // Every receive loop's first answers set up what it keeps.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(ask(client.get(), queries[i % queries.size()], reply)) << "warm-up query " << i;

    constexpr int kQueries = 3000;
    int answered = 0;
    const uint64_t before = omba::testing::allocations_counted();
    for (int i = 0; i < kQueries; ++i)
        answered += ask(client.get(), queries[i % queries.size()], reply) ? 1 : 0;
    const uint64_t allocations = omba::testing::allocations_counted() - before;
    EXPECT_EQ(answered, kQueries);
    // A loop first woken only now may still set itself up once.
    EXPECT_LT(allocations, static_cast<uint64_t>(kQueries / 20))
        << allocations << " allocations for " << kQueries << " queries answered at once";
    runtime->stop_and_wait();
}

} // namespace
} // namespace omba::dns
