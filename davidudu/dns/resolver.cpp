#include "davidudu/dns/resolver.h"

#include <mutex>

#include <fmt/format.h>

#include "base/crypto/crypto.h"
#include "davidudu/dns/host_decision.h"
#include "davidudu/dns/safe_search_reply.h"
#include "domaindb/host.h"

namespace omba::dns {

namespace {

constexpr uint32_t kBlockTtl = 60;

bool is_short_letter_label(std::string_view label) {
    if (label.empty() || label.size() > 3)
        return false;
    for (char c : label)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

// An optional "www." then `base`, a dot, and one or two labels of 1 to 3
// lower-case letters.
bool matches_country_pattern(std::string_view name, std::string_view base) {
    if (name.starts_with("www."))
        name.remove_prefix(4);
    if (base.empty() || !name.starts_with(base) || name.size() <= base.size() || name[base.size()] != '.')
        return false;
    std::string_view rest = name.substr(base.size() + 1);
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos)
        return is_short_letter_label(rest);
    return is_short_letter_label(rest.substr(0, dot)) && is_short_letter_label(rest.substr(dot + 1));
}

void blocked_answer(Message& out, MessageView message, const wire::Query& query) {
    if (query.qtype != wire::kTypeA && query.qtype != wire::kTypeAaaa) {
        wire::build_answer_into(out, message, query, wire::kNoError, 0);
        return;
    }
    wire::build_answer_into(out, message, query, wire::kNoError, 1);
    bool v4 = query.qtype == wire::kTypeA;
    wire::append_u16(out, 0xC00C);
    wire::append_u16(out, query.qtype);
    wire::append_u16(out, 1);
    wire::append_u32(out, kBlockTtl);
    wire::append_u16(out, v4 ? 4 : 16);
    out.insert(out.end(), v4 ? 4 : 16, 0);
}

void format_error(Message& out, MessageView message) {
    out.assign(message.begin(), message.begin() + wire::kHeaderSize);
    out[2] |= 0x80;
    out[3] = static_cast<uint8_t>((out[3] & 0xF0) | wire::kFormErr);
    std::fill(out.begin() + 4, out.end(), 0);
}

Message format_error(MessageView message) {
    Message out;
    format_error(out, message);
    return out;
}

} // namespace

std::string ResolverStats::summary() const {
    return fmt::format("{} queries, {} blocked, {} safe-search, {} forwarded, {} failed, {} dropped, {} expired",
                       queries.load(), blocked.load(), safe_search.load(), forwarded.load(), failed.load(),
                       dropped.load(), expired.load());
}

void Resolver::count_dropped(uint64_t datagrams) const {
    if (datagrams > 0)
        m_stats.dropped.fetch_add(datagrams, std::memory_order_relaxed);
}

void Resolver::count_expired() const {
    m_stats.expired.fetch_add(1, std::memory_order_relaxed);
}

void Resolver::count_forwarded(bool answered) const {
    m_stats.queries.fetch_add(1, std::memory_order_relaxed);
    (answered ? m_stats.forwarded : m_stats.failed).fetch_add(1, std::memory_order_relaxed);
}

Resolver::Resolver(std::shared_ptr<const DomainFilter> filter, Upstreams upstreams, ResolverSettings settings)
    : m_settings(std::move(settings)), m_filter(std::move(filter)),
      m_upstreams(std::make_shared<const Upstreams>(std::move(upstreams))) {
    if (!m_filter)
        m_filter = std::make_shared<const DomainFilter>();
    const SafeSearchTable& table = m_settings.safe_search;
    for (const SafeSearchRow* row : {&table.engine, &table.video, &table.privacy_engine})
        for (const std::string& name : row->names)
            m_safe_names.emplace(name, &row->target);
    m_relay_names.insert(m_settings.bypass.canary);
    m_relay_names.insert(m_settings.bypass.private_relay.begin(), m_settings.bypass.private_relay.end());
    m_encrypted_dns.insert(m_settings.bypass.encrypted_dns.begin(), m_settings.bypass.encrypted_dns.end());
}

void Resolver::set_filter(std::shared_ptr<const DomainFilter> filter) {
    if (!filter)
        return;
    std::unique_lock lock(m_filter_lock);
    m_filter = std::move(filter);
}

void Resolver::set_upstreams(Upstreams upstreams) {
    auto fresh = std::make_shared<const Upstreams>(std::move(upstreams));
    std::unique_lock lock(m_upstreams_lock);
    m_upstreams = std::move(fresh);
}

std::shared_ptr<const DomainFilter> Resolver::filter() const {
    std::shared_lock lock(m_filter_lock);
    return m_filter;
}

std::shared_ptr<const Upstreams> Resolver::upstreams() const {
    std::shared_lock lock(m_upstreams_lock);
    return m_upstreams;
}

Deadline Resolver::deadline_from_now() const {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.forward.query_deadline_ms);
}

const std::string* Resolver::safe_search_target(std::string_view name) const {
    const SafeSearchTable& table = m_settings.safe_search;
    if (matches_country_pattern(name, table.pattern_base))
        return &table.pattern_target;
    auto found = m_safe_names.find(name);
    return found == m_safe_names.end() ? nullptr : found->second;
}

Resolver::Verdict Resolver::decide(const DomainFilter& filter, std::string_view name) const {
    Verdict verdict;
    if (name.empty() || !filter.enabled)
        return verdict;
    if (filter.safe_search) {
        if (const std::string* target = safe_search_target(name)) {
            verdict.outcome = Outcome::Rewrite;
            verdict.target = target;
        }
    }
    domaindb::HostBuffer canonical;
    bool is_host = domaindb::canonical_host_into(name, canonical);
    // A name that is no host ("a b.blocked.test") still sits under the domains
    // its labels name, and must not slip past them.
    std::optional<domaindb::Basis> listed;
    if (is_host) {
        if (std::optional<domaindb::Policy::Listed> found = filter.policy.listed(canonical.view()))
            listed = found->basis;
    } else if (std::optional<domaindb::Decision> found = decide_by_labels(filter.policy, name)) {
        listed = found->basis;
    }
    if (listed) {
        if (*listed == domaindb::Basis::BlockList)
            return {Outcome::Block, nullptr};
        return verdict; // the allow list keeps the safe-search rewrite
    }
    if (filter.block_encrypted_dns) {
        if (m_relay_names.find(name) != m_relay_names.end())
            return {Outcome::NxDomain, nullptr};
        bool listed = false;
        domaindb::for_each_parent_domain(name, [&](std::string_view level) {
            listed = m_encrypted_dns.find(level) != m_encrypted_dns.end();
            return listed;
        });
        if (listed)
            return {Outcome::Block, nullptr};
    }
    if (is_host && filter.db) {
        domaindb::HostBuffer scratch;
        if (std::optional<domaindb::DomainMatch> match = filter.db->match_host(canonical.view(), scratch)) {
            domaindb::CategorySet categories = match->categories;
            if (!(categories & filter.policy.block_mask()).empty() ||
                !(categories & filter.policy.quiet_mask()).empty())
                return {Outcome::Block, nullptr};
        }
    }
    return verdict;
}

std::optional<Message> Resolver::answer(MessageView message) const {
    return answer(message, deadline_from_now());
}

std::optional<Message> Resolver::answer(MessageView message, Deadline deadline, size_t* udp_limit) const {
    Message out;
    if (!respond(message, deadline, udp_limit, nullptr, out))
        return std::nullopt;
    return out;
}

std::optional<Message> Resolver::answer_at_once(MessageView message, size_t* udp_limit,
                                                std::optional<Deferred>& deferred) const {
    Message out;
    if (!answer_at_once(message, udp_limit, deferred, out))
        return std::nullopt;
    return out;
}

bool Resolver::answer_at_once(MessageView message, size_t* udp_limit, std::optional<Deferred>& deferred,
                              Message& out) const {
    deferred.reset();
    return respond(message, kNoDeadline, udp_limit, &deferred, out);
}

Message Resolver::finish(MessageView message, const Deferred& deferred, Deadline deadline) const {
    m_stats.queries.fetch_add(1, std::memory_order_relaxed);
    Result<wire::Query> parsed = wire::parse_query(message);
    if (!parsed.ok()) // not deferred by `answer_at_once`
        return format_error(message);
    return ask_upstream(message, *parsed, deferred, deadline);
}

// With `deferred` given, a query that needs an upstream is not counted yet
// and gets no answer here: `deferred` says what `finish` is to ask for.
// The answer goes into `out`; false when there is none.
bool Resolver::respond(MessageView message, Deadline deadline, size_t* udp_limit, std::optional<Deferred>* deferred,
                       Message& out) const {
    Result<wire::Query> parsed = wire::parse_query(message);
    if (udp_limit != nullptr)
        *udp_limit = parsed.ok() ? parsed->udp_limit : 0;
    if (!parsed.ok()) {
        m_stats.queries.fetch_add(1, std::memory_order_relaxed);
        // A response is never answered, so two resolvers cannot ping-pong.
        if (message.size() < wire::kHeaderSize || (message[2] & 0x80) != 0)
            return false;
        format_error(out, message);
        return true;
    }
    const wire::Query& query = *parsed;
    std::string_view name = query.name;
    while (name.ends_with('.'))
        name.remove_suffix(1);

    Verdict verdict = decide(*filter(), name);
    Deferred pending;
    switch (verdict.outcome) {
    case Outcome::Block:
        m_stats.queries.fetch_add(1, std::memory_order_relaxed);
        m_stats.blocked.fetch_add(1, std::memory_order_relaxed);
        blocked_answer(out, message, query);
        return true;
    case Outcome::NxDomain:
        m_stats.queries.fetch_add(1, std::memory_order_relaxed);
        m_stats.blocked.fetch_add(1, std::memory_order_relaxed);
        wire::build_answer_into(out, message, query, wire::kNxDomain, 0);
        return true;
    case Outcome::Rewrite:
        pending.rewrite_to = verdict.target;
        break;
    case Outcome::Pass:
        break;
    }
    if (deferred != nullptr) {
        *deferred = pending;
        return false;
    }
    m_stats.queries.fetch_add(1, std::memory_order_relaxed);
    out = ask_upstream(message, query, pending, deadline);
    return true;
}

Message Resolver::ask_upstream(MessageView message, const wire::Query& query, const Deferred& deferred,
                               Deadline deadline) const {
    if (deferred.rewrite_to != nullptr) {
        m_stats.safe_search.fetch_add(1, std::memory_order_relaxed);
        std::optional<Message> rewritten =
            safe_search_answer(message, query, *deferred.rewrite_to, *upstreams(), deadline);
        if (rewritten)
            return std::move(*rewritten);
        m_stats.failed.fetch_add(1, std::memory_order_relaxed);
        return wire::build_answer(message, query, wire::kServFail, 0);
    }
    Result<Message> reply =
        forward(*upstreams(), message, m_settings.forward, deadline, UpstreamPool::shared(), deferred.plain_tried);
    if (!reply.ok()) {
        m_stats.failed.fetch_add(1, std::memory_order_relaxed);
        return wire::build_answer(message, query, wire::kServFail, 0);
    }
    m_stats.forwarded.fetch_add(1, std::memory_order_relaxed);
    return std::move(reply).value();
}

std::optional<Message> Resolver::safe_search_answer(MessageView message, const wire::Query& query,
                                                    const std::string& target, const Upstreams& upstreams,
                                                    Deadline deadline) const {
    uint8_t id_bytes[2];
    crypto::fill_random(id_bytes);
    uint16_t id = static_cast<uint16_t>((id_bytes[0] << 8) | id_bytes[1]);
    Message upstream_query = wire::build_query(id, target, query.qtype);
    Result<Message> reply = forward(upstreams, upstream_query, m_settings.forward, deadline);
    if (!reply.ok())
        return std::nullopt;
    Result<Message> rewritten = rewrite_safe_search_reply(message, query, target, *reply);
    if (!rewritten.ok())
        return std::nullopt;
    return std::move(rewritten).value();
}

} // namespace omba::dns
