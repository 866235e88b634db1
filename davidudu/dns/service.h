#pragma once

// The daemon's DNS set-up in one place: the upstreams from the network (or
// the remembered "upstreams.json"), the resolver with its filter off until the
// first refresh, the listeners, the log lines and "dns-listen.json"; and the
// counters line of the stop.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "davidudu/dns/domain_filter.h"
#include "davidudu/dns/listeners.h"
#include "davidudu/dns/resolver.h"

namespace omba::dns {

struct DnsSetup {
    /// Where to listen; the daemon passes 127.0.0.1 and ::1 on one port.
    std::vector<SocketAddress> listen;
    /// The state folder: "upstreams.json" is read there, "dns-listen.json" written.
    std::filesystem::path state_dir;
    /// The network's resolvers as the platform reports them; may be empty.
    std::vector<SocketAddress> network_resolvers;
    LogLine log;
    ResolverSettings settings = ResolverSettings::builtin();
};

/// The running resolver of a daemon.
struct DnsService {
    std::shared_ptr<Resolver> resolver;
    std::unique_ptr<DnsRuntime> runtime;
    /// Every listen address was bound.
    bool listening = false;

    /// Raises the listeners' stop flag; the threads end on their own.
    void stop();
    /// "resolver: " and the counters' summary.
    std::string counters_line() const;
};

/// The texts of "upstreams.json" that read as IP addresses, in order. A
/// missing or unreadable file gives none; one that is not a list of texts is
/// set aside as "upstreams.corrupt" and gives none.
std::vector<SocketAddress> read_upstreams_file(const std::filesystem::path& state_dir);

/// Builds the resolver and opens the listeners; failures are logged ("the
/// resolver could not start: {}") and leave the resolver in place, not
/// listening, so refreshes still keep its filter current.
DnsService start_dns(const DnsSetup& setup);

} // namespace omba::dns
