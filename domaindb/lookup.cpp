// The host and URL lookups of DeviceDb.
#include "domaindb/device_db.h"

#include "domaindb/lookup_cache_internal.h"

namespace omba::domaindb {

std::optional<DomainMatch> DeviceDb::match_canonical(std::string_view host) const {
    // Every parent domain's reversed key is a prefix of the host's, so one
    // walk finds them all; the last one that ends on a label boundary is the
    // most specific.
    char key[HostBuffer::kCapacity];
    size_t size = reverse_labels(host, key);
    std::string_view reversed_key(key, size);
    size_t best_length = 0;
    uint64_t best_value = 0;
    m_map.walk(reversed_key, [&](size_t length, uint64_t value) {
        if (length == size || key[length] == '.') {
            best_length = length;
            best_value = value;
        }
    });
    if (best_length == 0)
        return std::nullopt;
    return DomainMatch{host.substr(host.size() - best_length), std::nullopt, decode(best_value)};
}

std::optional<DomainMatch> DeviceDb::match_canonical_cached(std::string_view host) const {
    using internal::CachedAnswer;
    using internal::LookupCache;
    LookupCache* cache = nullptr;
    if (m_generation.value() == 0 || host.size() > LookupCache::kTextBytes ||
        (cache = LookupCache::for_thread(m_generation.value())) == nullptr)
        return match_canonical(host);
    const uint64_t hash = LookupCache::hash(LookupCache::Kind::Canonical, host);
    CachedAnswer answer;
    if (cache->find(LookupCache::Kind::Canonical, host, hash, answer)) {
        if (answer.state != CachedAnswer::State::Match)
            return std::nullopt;
        return DomainMatch{host.substr(host.size() - answer.matched_size), std::nullopt, answer.categories};
    }
    std::optional<DomainMatch> match = match_canonical(host);
    answer = CachedAnswer{};
    answer.state = match ? CachedAnswer::State::Match : CachedAnswer::State::NoMatch;
    if (match) {
        answer.matched_size = static_cast<uint8_t>(match->matched.size());
        answer.categories = match->categories;
    }
    cache->store(LookupCache::Kind::Canonical, host, hash, answer);
    return match;
}

std::optional<DomainMatch> DeviceDb::match_host_uncached(std::string_view host, HostBuffer& scratch) const {
    if (!canonical_host_into(host, scratch))
        return std::nullopt;
    return match_canonical(scratch.view());
}

std::optional<DomainMatch> DeviceDb::match_host(std::string_view host, HostBuffer& scratch) const {
    using internal::CachedAnswer;
    using internal::LookupCache;
    LookupCache* cache = nullptr;
    if (m_generation.value() == 0 || host.size() > LookupCache::kTextBytes ||
        (cache = LookupCache::for_thread(m_generation.value())) == nullptr)
        return match_host_uncached(host, scratch);
    const uint64_t hash = LookupCache::hash(LookupCache::Kind::Input, host);
    CachedAnswer answer;
    if (cache->find(LookupCache::Kind::Input, host, hash, answer)) {
        // The scratch ends as an uncached lookup leaves it: untouched for a
        // text that is no host, else holding the canonical host.
        if (answer.state == CachedAnswer::State::NotHost)
            return std::nullopt;
        (void)scratch.assign(answer.host.empty() ? host : answer.host);
        if (answer.state == CachedAnswer::State::NoMatch)
            return std::nullopt;
        std::string_view canonical = scratch.view();
        return DomainMatch{canonical.substr(canonical.size() - answer.matched_size), std::nullopt, answer.categories};
    }

    answer = CachedAnswer{};
    std::optional<DomainMatch> match;
    if (!canonical_host_into(host, scratch)) {
        answer.state = CachedAnswer::State::NotHost;
    } else {
        std::string_view canonical = scratch.view();
        match = match_canonical(canonical);
        answer.state = match ? CachedAnswer::State::Match : CachedAnswer::State::NoMatch;
        if (canonical != host)
            answer.host = canonical;
        if (match) {
            answer.matched_size = static_cast<uint8_t>(match->matched.size());
            answer.categories = match->categories;
        }
    }
    cache->store(LookupCache::Kind::Input, host, hash, answer);
    return match;
}

std::optional<DomainMatch> DeviceDb::match_url(std::string_view url, UrlScratch& scratch) const {
    if (!split_url_into(url, scratch))
        return std::nullopt;
    std::string_view host = scratch.host.view();
    std::string_view path = scratch.path;

    // The host lookup canonicalises the host once more. On a name that is
    // already canonical the only step that can still change it is the
    // removal of a leading "www." before another label (the blog fold is
    // stable under it), so that is all this does; the result stays a
    // suffix of the split host.
    std::string_view again = host;
    if (again.starts_with("www.") && again.find('.', 4) != std::string_view::npos)
        again.remove_prefix(4);
    std::optional<DomainMatch> host_match = match_canonical_cached(again);
    if (m_paths.empty())
        return host_match;

    // Rows refine the host's own entry: its categories stay and the rows add
    // theirs. Only without an entry does the first matching row's domain
    // become the match.
    std::optional<DomainMatch> result = host_match;
    for_each_parent_domain(host, [&](std::string_view domain) {
        auto rows = m_paths.find(domain);
        if (rows == m_paths.end())
            return false;
        for (const PathRow& row : rows->second) {
            bool matches =
                row.path.empty() || row.path == path ||
                (path.size() > row.path.size() && path.starts_with(row.path) && path[row.path.size()] == '/');
            if (!matches)
                continue;
            if (!result)
                result = DomainMatch{domain, std::nullopt, CategorySet()};
            result->categories |= row.categories;
            if (result->categories.contains(Category::Adult))
                result->categories.remove(Category::MixedAdult);
            if (!result->path || result->path->size() < row.path.size())
                result->path = row.path;
        }
        return false;
    });
    return result;
}

std::optional<DomainHit> DeviceDb::lookup_host(std::string_view host) const {
    HostBuffer scratch;
    std::optional<DomainMatch> match = match_host(host, scratch);
    if (!match)
        return std::nullopt;
    return match->to_hit();
}

std::optional<DomainHit> DeviceDb::lookup_url(std::string_view url) const {
    UrlScratch scratch;
    std::optional<DomainMatch> match = match_url(url, scratch);
    if (!match)
        return std::nullopt;
    return match->to_hit();
}

} // namespace omba::domaindb
