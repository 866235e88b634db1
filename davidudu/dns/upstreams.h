#pragma once

// Forwarding a query to the upstream resolvers: plain DNS over UDP (TCP when a
// reply comes back truncated), then DNS over HTTPS.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"
#include "davidudu/dns/resolver_settings.h"
#include "davidudu/dns/socket_address.h"
#include "davidudu/dns/socket_util.h"
#include "davidudu/dns/upstream_pool.h"
#include "davidudu/dns/wire.h"

namespace omba::dns {

struct Upstreams {
    /// Plain DNS servers, tried in order.
    std::vector<SocketAddress> plain;
    /// DNS-over-HTTPS endpoints, tried in order after every plain server.
    std::vector<std::string> doh;

    /// The network's resolvers on port 53, loopback and unspecified addresses
    /// left out, then the fallbacks not already listed; the fallback
    /// DNS-over-HTTPS endpoints. Ports of `network` are ignored.
    static Upstreams from_network(const std::vector<SocketAddress>& network, const ForwardSettings& settings);

    bool operator==(const Upstreams&) const = default;
};

/// The first reply any upstream gives, carrying the caller's ID; or the last
/// upstream's failure ("no upstream" when there is none). No upstream is tried
/// once `deadline` has passed, and no wait outlasts it; the plain upstreams
/// leave the DNS-over-HTTPS reserve of the budget to the endpoints after them.
/// Plain upstreams are asked through `pool`'s shared sockets, from the one
/// after the first `plain_tried` (asked in vain already).
[[nodiscard]] Result<Message> forward(const Upstreams& upstreams, MessageView query, const ForwardSettings& settings,
                                      Deadline deadline, UpstreamPool& pool = UpstreamPool::shared(),
                                      size_t plain_tried = 0);

/// The query as the plain upstreams are asked it: asking for no larger a
/// reply than a datagram exchange can receive.
Message plain_upstream_query(MessageView query);
/// What of `deadline` the plain upstreams may use: all but the
/// DNS-over-HTTPS reserve when there are endpoints after them.
Deadline plain_deadline(const Upstreams& upstreams, const ForwardSettings& settings, Deadline deadline);
/// The end of one UDP wait for an upstream's reply.
Deadline udp_wait_end(const ForwardSettings& settings, Deadline deadline);

/// One message in the TCP framing (a 2-byte big-endian length, then the
/// bytes) read from a stream socket, the whole of it before `deadline`; the
/// stream's failure otherwise.
[[nodiscard]] Result<Message> read_framed(int fd, Deadline deadline = kNoDeadline);

/// Writes `message` behind its 2-byte length in one write, all of it before `deadline`.
[[nodiscard]] Status write_framed(int fd, MessageView message, Deadline deadline = kNoDeadline);

} // namespace omba::dns
