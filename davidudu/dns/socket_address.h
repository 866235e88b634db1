#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace omba::dns {

/// An IPv4 or IPv6 socket address (IPv6 with flow information and scope 0
/// unless read back from a socket).
class SocketAddress {
public:
    SocketAddress() = default;
    static SocketAddress v4(uint32_t host_order_address, uint16_t port);
    /// From the system's form; none unless it is IPv4 or IPv6.
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t length);
    /// "127.0.0.1:53" or "[::1]:53".
    static std::optional<SocketAddress> parse(std::string_view text);
    /// An IP address without a port ("192.0.2.1", "2001:db8::1").
    static std::optional<SocketAddress> parse_ip(std::string_view text, uint16_t port);

    int family() const { return m_storage.ss_family; }
    bool is_v4() const { return family() == AF_INET; }
    uint16_t port() const;
    void set_port(uint16_t port);
    /// The address without the port, as text.
    std::string ip_text() const;
    /// "127.0.0.1:53", "[::1]:53".
    std::string to_string() const;

    const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&m_storage); }
    socklen_t length() const { return is_v4() ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

    const sockaddr_in& as_v4() const { return *reinterpret_cast<const sockaddr_in*>(&m_storage); }
    const sockaddr_in6& as_v6() const { return *reinterpret_cast<const sockaddr_in6*>(&m_storage); }

    bool operator==(const SocketAddress& other) const;

private:
    sockaddr_storage m_storage{};
};

} // namespace omba::dns
