#include "domaindb/lookup_cache_internal.h"

#include <algorithm>
#include <atomic>

namespace omba::domaindb::internal {

namespace {

std::atomic<size_t> g_caches{0};

// The calling thread's cache; freed, and its place given back, when the
// thread ends.
struct ThreadCache {
    std::unique_ptr<LookupCache> cache;
    ~ThreadCache() {
        if (cache)
            g_caches.fetch_sub(1, std::memory_order_acq_rel);
    }
};
thread_local ThreadCache t_cache;

// One of the process's places for a cache, when one is free.
bool take_place() {
    size_t held = g_caches.load(std::memory_order_relaxed);
    while (held < LookupCache::kMaxCaches)
        if (g_caches.compare_exchange_weak(held, held + 1, std::memory_order_acq_rel))
            return true;
    return false;
}

uint64_t load64(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

uint64_t load32(const char* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

uint64_t mix(uint64_t a, uint64_t b) {
    const __uint128_t product = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

} // namespace

LookupCache* LookupCache::for_thread(uint64_t generation) {
    LookupCache* cache = t_cache.cache.get();
    if (cache == nullptr) {
        if (!take_place())
            return nullptr;
        auto fresh = std::make_unique<LookupCache>();
        fresh->m_tags = std::make_unique<uint32_t[]>(kSets * kWays);
        fresh->m_entries = std::make_unique<Entry[]>(kSets * kWays);
        t_cache.cache = std::move(fresh);
        cache = t_cache.cache.get();
    }
    if (cache->m_generation != generation)
        cache->start_over(generation);
    return cache;
}

size_t LookupCache::in_use() {
    return g_caches.load(std::memory_order_acquire);
}

void LookupCache::start_over(uint64_t generation) {
    m_generation = generation;
    // Entries of older epochs no longer match any tag; only when the epoch
    // wraps must the old tags really go.
    if (++m_epoch == 0) {
        std::fill_n(m_tags.get(), kSets * kWays, 0u);
        m_epoch = 1;
    }
}

uint64_t LookupCache::hash(Kind kind, std::string_view key) {
    const char* data = key.data();
    const size_t size = key.size();
    uint64_t h = mix(0x9E3779B97F4A7C15ull ^ size, 0xBF58476D1CE4E5B9ull + static_cast<uint64_t>(kind));
    size_t at = 0;
    for (; at + 8 <= size; at += 8)
        h = mix(h ^ load64(data + at), 0x94D049BB133111EBull);
    // The last bytes: one word ending at the end where the key has eight
    // (it overlaps bytes already mixed, which is harmless), else two 4-byte
    // or single-byte reads.
    if (at < size) {
        uint64_t tail = 0;
        if (size >= 8) {
            tail = load64(data + size - 8);
        } else if (size >= 4) {
            tail = (load32(data) << 32) | load32(data + size - 4);
        } else {
            for (size_t i = 0; i < size; ++i)
                tail = (tail << 8) | static_cast<unsigned char>(data[i]);
        }
        h = mix(h ^ tail, 0xD6E8FEB86659FD93ull);
    }
    return mix(h, 0x9E3779B97F4A7C15ull);
}

bool LookupCache::find(Kind kind, std::string_view key, uint64_t hash, CachedAnswer& out) const {
    const size_t set = hash & (kSets - 1);
    const uint32_t tag = tag_of(hash);
    const uint32_t* tags = m_tags.get() + set * kWays;
    for (size_t way = 0; way < kWays; ++way) {
        if (tags[way] != tag)
            continue;
        const Entry& entry = m_entries[set * kWays + way];
        if (entry.kind != static_cast<uint8_t>(kind) || entry.key_size != key.size() ||
            std::memcmp(entry.text, key.data(), key.size()) != 0)
            continue;
        out.state = static_cast<CachedAnswer::State>(entry.state);
        out.host = entry.host_size == kSameHost ? std::string_view()
                                                : std::string_view(entry.text + entry.key_size, entry.host_size);
        out.matched_size = entry.matched_size;
        out.categories = CategorySet(entry.categories);
        return true;
    }
    return false;
}

bool LookupCache::admit(uint64_t hash) {
    const size_t bit = (hash >> 24) & (kSeenBits - 1);
    uint64_t& word = m_seen[bit / 64];
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if ((word & mask) != 0)
        return true;
    word |= mask;
    if (++m_seen_marked == kSeenWindow) {
        std::fill(std::begin(m_seen), std::end(m_seen), 0);
        m_seen_marked = 0;
    }
    return false;
}

void LookupCache::store(Kind kind, std::string_view key, uint64_t hash, const CachedAnswer& answer) {
    const bool same_host = answer.host.empty();
    if (key.size() + (same_host ? 0 : answer.host.size()) > kTextBytes || !admit(hash))
        return;
    const size_t set = hash & (kSets - 1);
    const uint32_t tag = tag_of(hash);
    uint32_t* tags = m_tags.get() + set * kWays;
    // An empty way (or one of an older epoch) first, else the next victim:
    // turning through the ways keeps a set from thrashing when a few more
    // hosts than it holds come round in a cycle, as least-recent eviction
    // would.
    size_t way = kWays;
    for (size_t i = 0; i < kWays; ++i) {
        if ((tags[i] >> 16) != m_epoch) {
            way = i;
            break;
        }
    }
    if (way == kWays)
        way = (m_victim++ + static_cast<uint32_t>(hash >> 20)) % kWays;
    Entry& entry = m_entries[set * kWays + way];
    entry.kind = static_cast<uint8_t>(kind);
    entry.key_size = static_cast<uint8_t>(key.size());
    entry.host_size = same_host ? kSameHost : static_cast<uint8_t>(answer.host.size());
    entry.matched_size = answer.matched_size;
    entry.state = static_cast<uint8_t>(answer.state);
    entry.categories = answer.categories.bits();
    std::memcpy(entry.text, key.data(), key.size());
    if (!same_host)
        std::memcpy(entry.text + key.size(), answer.host.data(), answer.host.size());
    tags[way] = tag;
}

} // namespace omba::domaindb::internal
