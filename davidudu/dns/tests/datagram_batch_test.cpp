#include "davidudu/dns/datagram_batch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "davidudu/dns/socket_util.h"

namespace omba::dns {
namespace {

// A UDP socket on 127.0.0.1 with its own port.
struct Endpoint {
    Fd fd;
    SocketAddress address;
};

Endpoint bound() {
    Endpoint out;
    out.fd = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    SocketAddress any = SocketAddress::v4(0x7F000001, 0);
    EXPECT_EQ(::bind(out.fd.get(), any.raw(), any.length()), 0);
    out.address = must(local_address(out.fd.get()));
    return out;
}

// What reached `endpoint`, in order, and from whom: until nothing more
// comes within a generous wait after the expected count.
std::vector<std::pair<std::string, uint16_t>> received(const Endpoint& endpoint, size_t expected) {
    std::vector<std::pair<std::string, uint16_t>> out;
    while (true) {
        pollfd ready{endpoint.fd.get(), POLLIN, 0};
        if (::poll(&ready, 1, out.size() < expected ? 10000 : 100) != 1)
            return out;
        char bytes[64];
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        ssize_t got =
            ::recvfrom(endpoint.fd.get(), bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0)
            return out;
        std::optional<SocketAddress> sender = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from), length);
        out.emplace_back(std::string(bytes, static_cast<size_t>(got)), sender ? sender->port() : 0);
    }
}

Message bytes_of(const std::string& text) {
    return Message(text.begin(), text.end());
}

// Datagrams for several clients through two sockets, interleaved: each
// socket sends its own in one call, in the order they were added, and each
// client gets exactly what was meant for it, from the socket meant.
TEST(DatagramBatch, OneCallPerSocketEachDatagramToItsOwnAddress) {
    Endpoint out_a = bound(), out_b = bound();
    Endpoint client_1 = bound(), client_2 = bound();
    DatagramBatch batch;
    struct Row {
        const Endpoint* through;
        const Endpoint* to;
        std::string text;
    };
    const std::vector<Row> rows = {
        {&out_a, &client_1, "a1"}, {&out_b, &client_1, "b1"}, {&out_a, &client_2, "a2"},
        {&out_a, &client_1, "a3"}, {&out_b, &client_2, "b2"},
    };
    for (const Row& row : rows)
        batch.add(row.through->fd.get(), row.to->address, bytes_of(row.text));
    EXPECT_EQ(batch.size(), rows.size());
    EXPECT_EQ(batch.send(), 2u) << "one send call for each socket";
    EXPECT_TRUE(batch.empty());

    const uint16_t a = out_a.address.port(), b = out_b.address.port();
    // Datagrams from one socket to one client keep their order.
    using BySocket = std::map<uint16_t, std::vector<std::string>>;
    auto by_socket = [](const std::vector<std::pair<std::string, uint16_t>>& got) {
        BySocket out;
        for (const auto& [text, port] : got)
            out[port].push_back(text);
        return out;
    };
    EXPECT_EQ(by_socket(received(client_1, 3)), (BySocket{{a, {"a1", "a3"}}, {b, {"b1"}}}));
    EXPECT_EQ(by_socket(received(client_2, 2)), (BySocket{{a, {"a2"}}, {b, {"b2"}}}));

    // The batch serves again once sent, and an empty one sends nothing.
    EXPECT_EQ(batch.send(), 0u);
    batch.add(out_b.fd.get(), client_2.address, bytes_of("again"));
    EXPECT_EQ(batch.send(), 1u);
    EXPECT_EQ(by_socket(received(client_2, 1)), (BySocket{{b, {"again"}}}));
}

// A datagram the system refuses (a closed socket) is skipped and the others
// still go out.
TEST(DatagramBatch, ARefusedDatagramIsSkipped) {
    Endpoint out = bound(), client = bound();
    DatagramBatch batch;
    batch.add(-1, client.address, bytes_of("lost"));
    batch.add(out.fd.get(), client.address, bytes_of("kept"));
    batch.send();
    EXPECT_EQ(received(client, 1), (std::vector<std::pair<std::string, uint16_t>>{{"kept", out.address.port()}}));
}

} // namespace
} // namespace omba::dns
