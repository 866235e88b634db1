#pragma once

// The local resolver's decision for one query: filter it against the domain
// filter in force and answer it, or forward it upstream.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "davidudu/dns/resolver_settings.h"
#include "davidudu/dns/upstreams.h"
#include "davidudu/dns/wire.h"
#include "domaindb/device_db.h"
#include "domaindb/policy.h"

namespace omba::dns {

/// What the resolver filters by; replaced whole whenever the policy or the
/// database changes.
struct DomainFilter {
    /// Where the categories come from ("device file", "curated rules", "lists only").
    std::string source;
    domaindb::Policy policy{domaindb::CategorySet(), domaindb::CategorySet(), {}, {}};
    std::shared_ptr<const domaindb::DeviceDb> db;
    /// Off: every query is forwarded unchanged.
    bool enabled = false;
    bool safe_search = false;
    bool block_encrypted_dns = false;
};

/// Counters; each only ever rises.
struct ResolverStats {
    std::atomic<uint64_t> queries{0};
    std::atomic<uint64_t> blocked{0};
    std::atomic<uint64_t> safe_search{0};
    std::atomic<uint64_t> forwarded{0};
    std::atomic<uint64_t> failed{0};
    /// Datagrams the full UDP queue let go unread, oldest first.
    std::atomic<uint64_t> dropped{0};
    /// Datagrams that waited in the queue until their client had given up.
    std::atomic<uint64_t> expired{0};

    /// "{} queries, {} blocked, {} safe-search, {} forwarded, {} failed, {}
    /// dropped, {} expired".
    std::string summary() const;
};

/// A query's decision when its answer must wait for an upstream: forwarded
/// as it is, or asked for its safe-search target.
struct Deferred {
    /// The safe-search target; none: the query is forwarded unchanged.
    const std::string* rewrite_to = nullptr;
    /// Plain upstreams at the head of the list already asked in vain.
    size_t plain_tried = 0;
};

/// Shared by the daemon and every resolver thread.
class Resolver {
public:
    Resolver(std::shared_ptr<const DomainFilter> filter, Upstreams upstreams,
             ResolverSettings settings = ResolverSettings::builtin());
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    /// The bytes to send back for one query message, or none when the message
    /// is dropped. Waits only for the upstream exchange, within `deadline`.
    /// `udp_limit`, when given, receives the query's UDP payload limit, or 0
    /// when the message is not a readable query.
    std::optional<Message> answer(MessageView message, Deadline deadline, size_t* udp_limit = nullptr) const;
    /// As above, the deadline counted from now.
    std::optional<Message> answer(MessageView message) const;
    /// `answer` without waiting: when the answer needs an upstream, none and
    /// `deferred` says what `finish` is to ask for.
    std::optional<Message> answer_at_once(MessageView message, size_t* udp_limit,
                                          std::optional<Deferred>& deferred) const;
    /// The same into `out`, whose room is kept, so a thread answering
    /// query after query in one buffer allocates nothing for an answer it
    /// gives at once; false when there is none to send.
    bool answer_at_once(MessageView message, size_t* udp_limit, std::optional<Deferred>& deferred, Message& out) const;
    /// The answer to a query `answer_at_once` deferred, within `deadline`.
    Message finish(MessageView message, const Deferred& deferred, Deadline deadline) const;

    void set_filter(std::shared_ptr<const DomainFilter> filter);
    void set_upstreams(Upstreams upstreams);
    std::shared_ptr<const DomainFilter> filter() const;
    std::shared_ptr<const Upstreams> upstreams() const;

    const ResolverSettings& settings() const { return m_settings; }
    const ResolverStats& stats() const { return m_stats; }
    /// Counts datagrams the listeners let go unanswered (see `ResolverStats`).
    void count_dropped(uint64_t datagrams) const;
    void count_expired() const;
    /// A deferred query answered without `finish`: by an upstream, or with
    /// SERVFAIL when none answered.
    void count_forwarded(bool answered) const;
    Deadline deadline_from_now() const;

private:
    enum class Outcome : uint8_t { Pass, Block, NxDomain, Rewrite };
    struct Verdict {
        Outcome outcome = Outcome::Pass;
        const std::string* target = nullptr; // the rewrite's target
    };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using NameSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

    Verdict decide(const DomainFilter& filter, std::string_view name) const;
    bool respond(MessageView message, Deadline deadline, size_t* udp_limit, std::optional<Deferred>* deferred,
                 Message& out) const;
    Message ask_upstream(MessageView message, const wire::Query& query, const Deferred& deferred,
                         Deadline deadline) const;
    const std::string* safe_search_target(std::string_view name) const;
    std::optional<Message> safe_search_answer(MessageView message, const wire::Query& query, const std::string& target,
                                              const Upstreams& upstreams, Deadline deadline) const;

    const ResolverSettings m_settings;
    // The exact-name safe-search rows, name to target.
    std::unordered_map<std::string, const std::string*, TextHash, std::equal_to<>> m_safe_names;
    NameSet m_relay_names;   // the canary and the private-relay names
    NameSet m_encrypted_dns; // encrypted-DNS services, matched with their subdomains

    mutable std::shared_mutex m_filter_lock;
    std::shared_ptr<const DomainFilter> m_filter; // guarded by m_filter_lock
    mutable std::shared_mutex m_upstreams_lock;
    std::shared_ptr<const Upstreams> m_upstreams; // guarded by m_upstreams_lock
    mutable ResolverStats m_stats;
};

} // namespace omba::dns
