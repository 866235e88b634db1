#include "davidudu/dns/upstreams.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/crypto/crypto.h"
#include "davidudu/dns/socket_util.h"

namespace omba::dns {

namespace {

constexpr size_t kUdpReplyBuffer = 4096;
constexpr size_t kDohBodyLimit = 65535;

int remaining_ms(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
}

uint16_t random_id() {
    uint8_t bytes[2];
    crypto::fill_random(bytes);
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

void put_id(Message& message, uint16_t id) {
    message[0] = static_cast<uint8_t>(id >> 8);
    message[1] = static_cast<uint8_t>(id);
}

Result<Message> exchange_tcp(const SocketAddress& upstream, MessageView query, const ForwardSettings& settings,
                             Deadline deadline) {
    int timeout = std::min(settings.tcp_timeout_ms, remaining_ms(deadline));
    Fd fd = OMBA_TRY(connect_stream(upstream, timeout));
    set_timeouts(fd.get(), timeout, timeout);
    OMBA_TRY(write_framed(fd.get(), query));
    return read_framed(fd.get());
}

Result<Message> exchange_udp(const SocketAddress& upstream, Message query, const ForwardSettings& settings,
                             Deadline deadline) {
    Fd fd(::socket(upstream.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return os_error();
    SocketAddress wildcard = upstream.is_v4() ? *SocketAddress::parse("0.0.0.0:0") : *SocketAddress::parse("[::]:0");
    if (::bind(fd.get(), wildcard.raw(), wildcard.length()) != 0)
        return os_error();
    if (::connect(fd.get(), upstream.raw(), upstream.length()) != 0)
        return os_error();
    uint16_t id = random_id();
    put_id(query, id);
    if (::send(fd.get(), query.data(), query.size(), 0) < 0)
        return os_error();
    Message reply(kUdpReplyBuffer);
    while (true) {
        // A datagram with another ID starts the wait again, within the deadline.
        int wait = std::min(settings.udp_wait_ms, remaining_ms(deadline));
        if (wait <= 0)
            return Error(std::strerror(EAGAIN));
        set_timeouts(fd.get(), wait, -1);
        ssize_t got = ::recv(fd.get(), reply.data(), reply.size(), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return os_error();
        }
        if (got >= 2 && wire::read_u16(reply, 0) == id) {
            reply.resize(static_cast<size_t>(got));
            break;
        }
    }
    if (reply.size() >= 4 && (reply[2] & 0x02) != 0)
        return exchange_tcp(upstream, query, settings, deadline);
    return reply;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
    Message bytes;
    bool capped = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    size_t length = size * count;
    size_t room = kDohBodyLimit - body->bytes.size();
    if (length > room) {
        body->bytes.insert(body->bytes.end(), data, data + room);
        body->capped = true;
        return 0; // ends the transfer; the first 65535 bytes stand
    }
    body->bytes.insert(body->bytes.end(), data, data + length);
    return length;
}

Result<Message> exchange_doh(const std::string& url, MessageView query, const ForwardSettings& settings,
                             Deadline deadline) {
    init_curl_once();
    Message copy(query.begin(), query.end());
    put_id(copy, 0);
    int timeout = std::min(settings.doh_timeout_ms, remaining_ms(deadline));
    if (timeout <= 0)
        return Error("the query's deadline passed");
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return Error("could not start an HTTP client");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/dns-message");
    headers = curl_slist_append(headers, "Accept: application/dns-message");
    char error_text[CURL_ERROR_SIZE] = {};
    Body body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, copy.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(copy.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (!settings.doh_ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.doh_ca_file.c_str());
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code == CURLE_WRITE_ERROR && body.capped)
        code = CURLE_OK;
    if (code != CURLE_OK)
        return Error(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    if (status >= 300)
        return Error(fmt::format("HTTP status {}", status));
    return std::move(body.bytes);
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

Result<Message> forward(const Upstreams& upstreams, MessageView query, const ForwardSettings& settings,
                        Deadline deadline) {
    if (query.size() < 2)
        return Error("short query");
    uint16_t client_id = wire::read_u16(query, 0);
    std::string last_error = "no upstream";
    Message copy(query.begin(), query.end());
    for (const SocketAddress& upstream : upstreams.plain) {
        if (remaining_ms(deadline) <= 0)
            return Error(last_error);
        Result<Message> reply = exchange_udp(upstream, copy, settings, deadline);
        if (reply.ok()) {
            put_id(*reply, client_id);
            return reply;
        }
        last_error = fmt::format("{}: {}", upstream.to_string(), reply.error().message);
    }
    for (const std::string& url : upstreams.doh) {
        if (remaining_ms(deadline) <= 0)
            return Error(last_error);
        Result<Message> reply = exchange_doh(url, query, settings, deadline);
        if (reply.ok()) {
            if (reply->size() >= 2)
                put_id(*reply, client_id);
            return reply;
        }
        last_error = fmt::format("{}: {}", url, reply.error().message);
    }
    return Error(last_error);
}

Result<Message> read_framed(int fd) {
    uint8_t length_bytes[2];
    OMBA_TRY(read_exact(fd, length_bytes, 2));
    Message message((static_cast<size_t>(length_bytes[0]) << 8) | length_bytes[1]);
    OMBA_TRY(read_exact(fd, message.data(), message.size()));
    return message;
}

Status write_framed(int fd, MessageView message) {
    Message framed;
    framed.reserve(message.size() + 2);
    wire::append_u16(framed, static_cast<uint16_t>(message.size()));
    framed.insert(framed.end(), message.begin(), message.end());
    return write_all(fd, framed.data(), framed.size());
}

} // namespace omba::dns
