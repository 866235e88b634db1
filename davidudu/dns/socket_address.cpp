#include "davidudu/dns/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>

namespace omba::dns {

SocketAddress SocketAddress::v4(uint32_t host_order_address, uint16_t port) {
    SocketAddress out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.m_storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(host_order_address);
    v4->sin_port = htons(port);
    return out;
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* address, socklen_t length) {
    SocketAddress out;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(&out.m_storage, address, sizeof(sockaddr_in));
        return out;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(&out.m_storage, address, sizeof(sockaddr_in6));
        return out;
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::parse_ip(std::string_view text, uint16_t port) {
    std::string copy(text);
    SocketAddress out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.m_storage);
    if (inet_pton(AF_INET, copy.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return out;
    }
    out = SocketAddress();
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.m_storage);
    if (inet_pton(AF_INET6, copy.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return out;
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    std::string_view host;
    std::string_view port_text;
    if (text.starts_with('[')) {
        size_t close = text.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else {
        size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    if (port_text.empty() || port_text.size() > 5)
        return std::nullopt;
    uint32_t port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port > 65535)
        return std::nullopt;
    std::optional<SocketAddress> out = parse_ip(host, static_cast<uint16_t>(port));
    if (out && (out->is_v4() != !text.starts_with('[')))
        return std::nullopt;
    return out;
}

uint16_t SocketAddress::port() const {
    return ntohs(is_v4() ? as_v4().sin_port : as_v6().sin6_port);
}

void SocketAddress::set_port(uint16_t port) {
    if (is_v4())
        reinterpret_cast<sockaddr_in*>(&m_storage)->sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6*>(&m_storage)->sin6_port = htons(port);
}

std::string SocketAddress::ip_text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (is_v4())
        inet_ntop(AF_INET, &as_v4().sin_addr, buffer, sizeof buffer);
    else if (family() == AF_INET6)
        inet_ntop(AF_INET6, &as_v6().sin6_addr, buffer, sizeof buffer);
    return buffer;
}

std::string SocketAddress::to_string() const {
    if (is_v4())
        return fmt::format("{}:{}", ip_text(), port());
    return fmt::format("[{}]:{}", ip_text(), port());
}

bool SocketAddress::operator==(const SocketAddress& other) const {
    if (family() != other.family())
        return false;
    if (is_v4())
        return as_v4().sin_addr.s_addr == other.as_v4().sin_addr.s_addr && port() == other.port();
    if (family() != AF_INET6)
        return true;
    const sockaddr_in6& a = as_v6();
    const sockaddr_in6& b = other.as_v6();
    return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 && a.sin6_port == b.sin6_port &&
           a.sin6_flowinfo == b.sin6_flowinfo && a.sin6_scope_id == b.sin6_scope_id;
}

} // namespace omba::dns
