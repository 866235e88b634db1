#pragma once

// Datagrams gathered for sending, each to its own address, so that all of
// them leaving through one socket go out in one send call.

#include <sys/socket.h>

#include <cstddef>
#include <vector>

#include "davidudu/dns/socket_address.h"
#include "davidudu/dns/wire.h"

namespace omba::dns {

class DatagramBatch {
public:
    /// `flags` for every send (MSG_DONTWAIT for a thread that must never
    /// wait on a client's full buffer).
    explicit DatagramBatch(int flags = MSG_NOSIGNAL) : m_flags(flags) {}
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    void add(int fd, const SocketAddress& to, Message bytes);
    /// The next datagram's bytes, to be written in place: empty, with the
    /// room a datagram of an earlier batch left, so a steady stream of
    /// batches allocates nothing. Joins the batch only with `add_next`.
    Message& next();
    /// The bytes `next` gave, for `to` through `fd`.
    void add_next(int fd, const SocketAddress& to);
    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count; }

    /// Sends what was gathered, socket by socket, and empties the batch. A
    /// datagram the system refuses is skipped, as a single send would be.
    /// Answers how many send calls it made.
    size_t send();

private:
    struct Item {
        int fd;
        SocketAddress to;
        Message bytes;
    };

    int m_flags;
    // The first m_count are the batch; the rest keep their room for later.
    std::vector<Item> m_items;
    size_t m_count = 0;
    // Kept between batches, so a steady stream of them allocates nothing.
    std::vector<iovec> m_vectors;
    std::vector<mmsghdr> m_headers;
    std::vector<uint8_t> m_taken;
};

} // namespace omba::dns
