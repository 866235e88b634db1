#include "davidudu/dns/datagram_batch.h"

#include <sys/uio.h>

namespace omba::dns {

namespace {

// Datagrams whose room is kept past a batch, and the room each keeps (a
// plain answer's): a burst past them, or a long answer's room, is let go.
constexpr size_t kKeptRoom = 64;
constexpr size_t kKeptBytes = 512;

} // namespace

void DatagramBatch::add(int fd, const SocketAddress& to, Message bytes) {
    next() = std::move(bytes);
    add_next(fd, to);
}

Message& DatagramBatch::next() {
    if (m_count == m_items.size())
        m_items.push_back({-1, SocketAddress(), Message()});
    Message& bytes = m_items[m_count].bytes;
    if (bytes.capacity() > kKeptBytes)
        Message().swap(bytes);
    else
        bytes.clear();
    return bytes;
}

void DatagramBatch::add_next(int fd, const SocketAddress& to) {
    Item& item = m_items[m_count++];
    item.fd = fd;
    item.to = to;
}

size_t DatagramBatch::send() {
    size_t calls = 0;
    // Room for every datagram: the headers point into the vectors, which
    // therefore never move while a socket's calls are made.
    m_vectors.reserve(m_count);
    m_headers.reserve(m_count);
    m_taken.assign(m_count, 0);
    // Few sockets carry the answers (one or two per listen address): a pass
    // over the batch per socket keeps each socket's datagrams in order.
    for (size_t first = 0; first < m_count; ++first) {
        if (m_taken[first])
            continue;
        const int fd = m_items[first].fd;
        m_vectors.clear();
        m_headers.clear();
        for (size_t i = first; i < m_count; ++i) {
            Item& item = m_items[i];
            if (m_taken[i] != 0 || item.fd != fd)
                continue;
            m_taken[i] = 1;
            m_vectors.push_back({item.bytes.data(), item.bytes.size()});
            mmsghdr header{};
            header.msg_hdr.msg_name = const_cast<sockaddr*>(item.to.raw());
            header.msg_hdr.msg_namelen = item.to.length();
            header.msg_hdr.msg_iov = &m_vectors.back();
            header.msg_hdr.msg_iovlen = 1;
            m_headers.push_back(header);
        }
        size_t sent = 0;
        while (sent < m_headers.size()) {
            int count =
                ::sendmmsg(fd, m_headers.data() + sent, static_cast<unsigned>(m_headers.size() - sent), m_flags);
            ++calls;
            sent += count > 0 ? static_cast<size_t>(count) : 1;
        }
    }
    m_count = 0;
    if (m_items.size() > kKeptRoom)
        m_items.resize(kKeptRoom);
    return calls;
}

} // namespace omba::dns
