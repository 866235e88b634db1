#include "davidudu/dns/upstreams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/http/client.h"
#include "davidudu/dns/socket_util.h"
#include "davidudu/dns/upstream_pool.h"
#include "davidudu/dns/upstreams_internal.h"

namespace omba::dns {

namespace {

constexpr size_t kUdpReplyBuffer = UpstreamPool::kReplyBuffer;
constexpr size_t kDohBodyLimit = 65535;

Deadline sooner(Deadline deadline, int ms) {
    return std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

} // namespace

Result<Message> exchange_tcp(const SocketAddress& upstream, MessageView query, const ForwardSettings& settings,
                             Deadline deadline) {
    // No time left is a time-out: a zero socket time-out would mean none.
    int timeout = std::min(settings.tcp_timeout_ms, remaining_ms(deadline));
    if (timeout <= 0)
        return os_error(ETIMEDOUT);
    Fd fd = OMBA_TRY(connect_stream(upstream, timeout));
    OMBA_TRY(write_framed(fd.get(), query, sooner(deadline, settings.tcp_timeout_ms)));
    return read_framed(fd.get(), sooner(deadline, settings.tcp_timeout_ms));
}

namespace {

// A UDP exchange on a socket of its own, for queries the shared sockets
// cannot carry. `query` is the caller's copy; it leaves carrying this
// exchange's own ID.
Result<Message> exchange_udp_alone(const SocketAddress& upstream, Message& query, Deadline deadline,
                                   const ForwardSettings& settings, bool& cut) {
    Fd fd(::socket(upstream.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return os_error();
    const SocketAddress& wildcard = wildcard_of(upstream);
    if (::bind(fd.get(), wildcard.raw(), wildcard.length()) != 0)
        return os_error();
    if (::connect(fd.get(), upstream.raw(), upstream.length()) != 0)
        return os_error();
    uint16_t id = random_query_id();
    set_message_id(query, id);
    if (::send(fd.get(), query.data(), query.size(), 0) < 0)
        return os_error();
    Message reply(kUdpReplyBuffer);
    size_t length = 0;
    while (true) {
        // A datagram with another ID starts the wait again, within the deadline.
        int wait = std::min(settings.udp_wait_ms, remaining_ms(deadline));
        if (wait <= 0)
            return os_error(EAGAIN);
        set_timeouts(fd.get(), wait, -1);
        // With MSG_TRUNC the answer is the datagram's whole length, also when
        // only the buffer's worth of it was kept.
        ssize_t got = ::recv(fd.get(), reply.data(), reply.size(), MSG_TRUNC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return os_error();
        }
        length = static_cast<size_t>(got);
        if (length >= 2 && wire::read_u16(reply, 0) == id)
            break;
    }
    cut = length > reply.size();
    reply.resize(std::min(length, reply.size()));
    return reply;
}

// `query` is the caller's copy; it leaves carrying this exchange's own ID.
Result<Message> exchange_udp(UpstreamPool& pool, const SocketAddress& upstream, Message& query,
                             const ForwardSettings& settings, Deadline deadline) {
    if (remaining_ms(deadline) <= 0 || settings.udp_wait_ms <= 0)
        return os_error(EAGAIN);
    Deadline until = udp_wait_end(settings, deadline);
    bool cut = false;
    Message reply;
    if (std::optional<Result<UpstreamPool::Reply>> shared = pool.exchange(upstream, query, until)) {
        if (!shared->ok())
            return std::move(*shared).error();
        cut = (*shared)->cut;
        reply = std::move((*shared)->bytes);
    } else {
        reply = OMBA_TRY(exchange_udp_alone(upstream, query, deadline, settings, cut));
    }
    // A reply cut by the buffer is as unusable as one the server truncated.
    if (cut || (reply.size() >= 4 && (reply[2] & 0x02) != 0))
        return exchange_tcp(upstream, query, settings, deadline);
    return reply;
}

Result<Message> exchange_doh(const std::string& url, MessageView query, const ForwardSettings& settings,
                             Deadline deadline) {
    int timeout = std::min(settings.doh_timeout_ms, remaining_ms(deadline));
    if (timeout <= 0)
        return Error("the query's deadline passed");
    http::Request request;
    request.url = url;
    request.headers = {{"Content-Type", "application/dns-message"}, {"Accept", "application/dns-message"}};
    request.body.assign(query.begin(), query.end());
    request.body[0] = 0; // the ID is 0 on the way out
    request.body[1] = 0;
    request.https_only = true;
    request.ca_file = settings.doh_ca_file;
    request.error_status_fails = true;
    request.accept_compressed = false;
    request.keep_headers = false;
    const http::Client client(http::Limits{
        .timeout_ms = timeout, .connect_timeout_ms = timeout, .max_body_bytes = kDohBodyLimit, .cut_long_body = true});
    Result<http::ByteResponse> answer = client.send_bytes(request);
    if (!answer.ok())
        return std::move(answer).error();
    if (answer->body_error)
        return Error(std::move(*answer->body_error));
    if (answer->status >= 300)
        return Error(fmt::format("HTTP status {}", answer->status));
    return std::move(answer->body);
}

} // namespace

Upstreams Upstreams::from_network(const std::vector<SocketAddress>& network, const ForwardSettings& settings) {
    Upstreams out;
    for (SocketAddress address : network) {
        if (address.is_v4()) {
            uint32_t ip = ntohl(address.as_v4().sin_addr.s_addr);
            if ((ip >> 24) == 127 || ip == 0)
                continue;
        } else {
            const in6_addr& ip = address.as_v6().sin6_addr;
            if (IN6_IS_ADDR_UNSPECIFIED(&ip) || IN6_IS_ADDR_LOOPBACK(&ip))
                continue;
            SocketAddress plain = *SocketAddress::parse_ip(address.ip_text(), 53);
            address = plain; // flow information and scope 0
        }
        address.set_port(53);
        out.plain.push_back(address);
    }
    for (const SocketAddress& fallback : settings.fallback_plain)
        if (std::find(out.plain.begin(), out.plain.end(), fallback) == out.plain.end())
            out.plain.push_back(fallback);
    out.doh = settings.fallback_doh;
    return out;
}

Message plain_upstream_query(MessageView query) {
    Message copy(query.begin(), query.end());
    wire::cap_udp_payload_size(copy, static_cast<uint16_t>(kUdpReplyBuffer));
    return copy;
}

Deadline plain_deadline(const Upstreams& upstreams, const ForwardSettings& settings, Deadline deadline) {
    if (upstreams.doh.empty())
        return deadline;
    return deadline - std::chrono::milliseconds(settings.doh_reserve_ms);
}

Deadline udp_wait_end(const ForwardSettings& settings, Deadline deadline) {
    return sooner(deadline, settings.udp_wait_ms);
}

Result<Message> forward(const Upstreams& upstreams, MessageView query, const ForwardSettings& settings,
                        Deadline deadline, UpstreamPool& pool, size_t plain_tried) {
    if (query.size() < 2)
        return Error("short query");
    uint16_t client_id = wire::read_u16(query, 0);
    std::string last_error = "no upstream";
    // Each plain exchange writes its own ID into this one copy, which never
    // asks for a reply larger than a plain exchange can receive.
    Message copy = plain_upstream_query(query);
    const Deadline plain_until = plain_deadline(upstreams, settings, deadline);
    for (size_t i = plain_tried; i < upstreams.plain.size(); ++i) {
        const SocketAddress& upstream = upstreams.plain[i];
        if (remaining_ms(plain_until) <= 0)
            break;
        Result<Message> reply = exchange_udp(pool, upstream, copy, settings, plain_until);
        if (reply.ok()) {
            set_message_id(*reply, client_id);
            return reply;
        }
        last_error = fmt::format("{}: {}", upstream.to_string(), reply.error().message);
    }
    for (const std::string& url : upstreams.doh) {
        if (remaining_ms(deadline) <= 0)
            break;
        Result<Message> reply = exchange_doh(url, query, settings, deadline);
        if (reply.ok()) {
            if (reply->size() >= 2)
                set_message_id(*reply, client_id);
            return reply;
        }
        last_error = fmt::format("{}: {}", url, reply.error().message);
    }
    return Error(last_error);
}

Result<Message> read_framed(int fd, Deadline deadline) {
    uint8_t length_bytes[2];
    OMBA_TRY(read_exact(fd, length_bytes, 2, deadline));
    Message message((static_cast<size_t>(length_bytes[0]) << 8) | length_bytes[1]);
    OMBA_TRY(read_exact(fd, message.data(), message.size(), deadline));
    return message;
}

Status write_framed(int fd, MessageView message, Deadline deadline) {
    Message framed;
    framed.reserve(message.size() + 2);
    wire::append_u16(framed, static_cast<uint16_t>(message.size()));
    framed.insert(framed.end(), message.begin(), message.end());
    return write_all(fd, framed.data(), framed.size(), deadline);
}

} // namespace omba::dns
