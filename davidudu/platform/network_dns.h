#pragma once

// Readers of the network tools' answers (networksetup, route, ipconfig, scutil).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omba::platform {

/// The enabled services of a "-listallnetworkservices" answer: the
/// explanatory header, blank lines and disabled ("*") services left out.
std::vector<std::string> parse_network_services(std::string_view text);

/// The manual servers of a "-getdnsservers" answer, as written, in order.
std::vector<std::string> parse_dns_servers(std::string_view text);

/// The interface named on the "interface:" line of a "route -n get default" answer.
std::optional<std::string> parse_route_interface(std::string_view text);

/// The addresses of the "nameserver[n] : …" lines of "scutil --dns", without
/// duplicates, in the order met; zoned addresses (fe80::1%en0) are left out.
std::vector<std::string> parse_scutil_nameservers(std::string_view text);

/// Exactly the local resolver pair, "127.0.0.1" then "::1".
bool is_local_pair(const std::vector<std::string>& servers);

/// The canonical text of a plain IPv4 or IPv6 address; none for anything else
/// (zones, ports, names, surrounding spaces).
std::optional<std::string> canonical_ip(std::string_view text);

} // namespace omba::platform
