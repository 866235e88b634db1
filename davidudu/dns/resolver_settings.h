#pragma once

// The names and addresses the resolver knows of its own: the safe-search
// rewrites, the encrypted-DNS bypass names and the fallback upstreams. Every
// one is a setting with a built-in default, so tests can point them all at
// loopback servers of their own.

#include <string>
#include <vector>

#include "davidudu/dns/socket_address.h"

namespace omba::dns {

/// A safe-search row matched by whole names.
struct SafeSearchRow {
    std::vector<std::string> names;
    std::string target;
};

/// The four rewrite rows. The first matches a pattern over the engine's
/// country domains: an optional "www." then `pattern_base`, then one or two
/// labels of 1 to 3 lower-case ASCII letters.
struct SafeSearchTable {
    std::string pattern_base;
    std::string pattern_target;
    SafeSearchRow engine;
    SafeSearchRow video;
    SafeSearchRow privacy_engine;
};

/// Names that switch a browser or the system onto its own encrypted DNS.
struct BypassNames {
    /// Looked up by browsers before they turn on their built-in encrypted DNS.
    std::string canary;
    /// The operating system's private relay.
    std::vector<std::string> private_relay;
    /// Public DNS-over-HTTPS and DNS-over-TLS services; subdomains count too.
    std::vector<std::string> encrypted_dns;
};

/// How queries leave the machine.
struct ForwardSettings {
    /// Appended after the network's resolvers: two IPv4 services, then the
    /// first one's IPv6 address.
    std::vector<SocketAddress> fallback_plain;
    /// Tried after every plain upstream failed.
    std::vector<std::string> fallback_doh;
    /// A CA bundle for the DNS-over-HTTPS peers; empty uses the system's.
    std::string doh_ca_file;
    /// The wait for one UDP reply.
    int udp_wait_ms = 1500;
    /// TCP connect, write and read, each.
    int tcp_timeout_ms = 4000;
    /// One whole HTTPS exchange.
    int doh_timeout_ms = 4000;
    /// Kept back from the plain upstreams for DNS over HTTPS, when there is
    /// any: on a network that drops outgoing port 53 every plain upstream is
    /// silent, and their waits alone would use up the whole query.
    int doh_reserve_ms = 1500;
    /// Longest a query may take from its arrival; a client has given up on it
    /// by then, so no further upstream is tried and a queued datagram older
    /// than this is dropped unanswered.
    int query_deadline_ms = 4500;
};

/// How long a local client may take over TCP. Each bound is for the whole
/// message, so a client that sends or reads a byte now and then cannot hold
/// one of the few connections for longer.
struct ListenSettings {
    /// A whole framed query, counted from when the connection starts waiting
    /// for it (a silent client is disconnected after this too).
    int tcp_frame_ms = 10000;
    /// A whole framed answer, written to the client.
    int tcp_send_ms = 10000;
};

struct ResolverSettings {
    SafeSearchTable safe_search;
    BypassNames bypass;
    ForwardSettings forward;
    ListenSettings listen;

    /// The product's values.
    static ResolverSettings builtin();
};

} // namespace omba::dns
