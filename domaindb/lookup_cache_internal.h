#pragma once

// The answers of recent host lookups, kept per thread in front of the map.
// The DNS filter and the site service ask for the same hosts again and
// again, and a cold walk of the map costs several dependent cache misses;
// an answer found here costs two cache lines. Each thread has its own cache,
// so lookups on many threads share no lock and no cache line. A cache serves
// one database at a time, named by its generation: a lookup on another
// database (a replaced file, even at the same address) starts the cache
// over before it is used. A thread's cache takes about 2.2 MB (32,768
// entries of one cache line, their tags and the admission bits), allocated
// on its first lookup and freed when the thread ends. The process holds at
// most kMaxCaches of them at once, so memory stays bounded however many
// threads look hosts up: a thread past that many walks the map instead, and
// takes a cache on a later lookup once one is given back.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "domaindb/category.h"

namespace omba::domaindb::internal {

/// What one lookup answered.
struct CachedAnswer {
    enum class State : uint8_t { NotHost, NoMatch, Match };

    State state = State::NoMatch;
    /// The canonical host, when the key was not already it (else empty).
    std::string_view host;
    /// The bytes of the canonical host the match covers, from its end.
    uint8_t matched_size = 0;
    CategorySet categories;
};

class LookupCache {
public:
    /// Which question a key answers: `Input` keys are texts as callers gave
    /// them (canonicalised on a miss), `Canonical` keys are canonical hosts
    /// looked up as they are.
    enum class Kind : uint8_t { Input = 1, Canonical = 2 };

    /// The longest key (and, for an `Input` key, canonical host beside it)
    /// an entry holds; longer ones are always walked.
    static constexpr size_t kTextBytes = 52;
    /// Caches the whole process holds at once (about 2.2 MB each).
    static constexpr size_t kMaxCaches = 8;

    /// The calling thread's cache, ready for the database of `generation`
    /// (non-zero): one that last served another database is emptied first.
    /// None while kMaxCaches other threads hold one. Allocates only when the
    /// thread takes its cache.
    static LookupCache* for_thread(uint64_t generation);
    /// Caches held by live threads.
    static size_t in_use();

    /// True when `key` of `kind` is held; `out` then views the entry's bytes,
    /// valid until the next call on this thread's cache.
    bool find(Kind kind, std::string_view key, uint64_t hash, CachedAnswer& out) const;
    /// Keeps an answer unless it does not fit; `answer.host` empty means the
    /// canonical host equals the key.
    void store(Kind kind, std::string_view key, uint64_t hash, const CachedAnswer& answer);

    /// A hash of the key's bytes; reads only inside them.
    static uint64_t hash(Kind kind, std::string_view key);

private:
    static constexpr size_t kWays = 8;
    static constexpr size_t kSets = 4096;

    struct alignas(64) Entry {
        uint8_t key_size;
        uint8_t host_size; // kSameHost: the canonical host is the key
        uint8_t matched_size;
        uint8_t state;
        uint32_t categories;
        uint8_t kind;
        uint8_t spare[3];
        char text[kTextBytes]; // the key, then the canonical host if it differs
    };
    static_assert(sizeof(Entry) == 64);
    static constexpr uint8_t kSameHost = 0xFF;

    // A tag is the epoch in its high 16 bits and 16 bits of the key's hash
    // (never 0) below: raising the epoch empties every set at once.
    uint32_t tag_of(uint64_t hash) const {
        return (uint32_t{m_epoch} << 16) | (static_cast<uint32_t>(hash >> 48) | 1u);
    }
    void start_over(uint64_t generation);
    // True for a key seen before in the recent window: only such keys get
    // an entry, so a stream of hosts that never come back (a scan, a crawl)
    // pays a bit test instead of a store that evicts recurring hosts.
    bool admit(uint64_t hash);

    // The database the entries belong to; 0 before the first use.
    uint64_t m_generation = 0;
    uint16_t m_epoch = 1;
    // Where the next store into a full set goes, turned by each store.
    uint32_t m_victim = 0;
    // The keys seen once lately, one bit per 18-bit hash slice (sparse
    // enough that a new key rarely finds its bit taken); cleared
    // after every kSeenWindow keys marked.
    static constexpr size_t kSeenBits = 262144;
    static constexpr uint32_t kSeenWindow = 32768;
    uint64_t m_seen[kSeenBits / 64] = {};
    uint32_t m_seen_marked = 0;
    std::unique_ptr<uint32_t[]> m_tags; // kSets * kWays
    std::unique_ptr<Entry[]> m_entries; // kSets * kWays
};

} // namespace omba::domaindb::internal
