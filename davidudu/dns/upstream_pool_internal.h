#pragma once

// The upstream pool's bookkeeping for the queries waiting on one socket, on
// their own for this folder's tests. Both keep the room they grew to, so a
// steady stream of queries allocates nothing; both are guarded by the
// socket's lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "davidudu/dns/socket_util.h"

namespace omba::dns {

/// The queries waiting on one socket by their 16-bit ID: an open-addressing
/// table (linear probing, removal by shifting the run back, so no marks of
/// removed entries are left to lengthen later searches). IDs are random, so
/// their low bits spread the entries; the table grows to stay at most half
/// full and never shrinks.
template <typename T> class QueryIdTable {
public:
    QueryIdTable() : m_slots(kFirstSlots) {}

    /// May be read without the owner's lock, as a hint of how busy the
    /// socket is: the count is the one member kept for that.
    size_t size() const { return m_size.load(std::memory_order_relaxed); }
    bool empty() const { return size() == 0; }

    /// The entry under `id`, null when none.
    T* find(uint16_t id) const {
        for (size_t at = home(id);; at = next(at)) {
            const Slot& slot = m_slots[at];
            if (slot.entry == nullptr)
                return nullptr;
            if (slot.id == id)
                return slot.entry;
        }
    }

    /// Files `entry` (not null) under `id`, which no entry holds.
    void insert(uint16_t id, T* entry) {
        if (2 * (size() + 1) > m_slots.size())
            grow();
        place(id, entry);
        m_size.store(size() + 1, std::memory_order_relaxed);
    }

    /// Takes out the entry under `id` and answers it, null when none.
    T* erase(uint16_t id) {
        size_t at = home(id);
        while (m_slots[at].entry != nullptr && m_slots[at].id != id)
            at = next(at);
        T* entry = m_slots[at].entry;
        if (entry == nullptr)
            return nullptr;
        // Later entries of the run move into the hole when their home lies
        // at or before it, so every entry stays reachable from its home.
        size_t hole = at;
        for (size_t probe = next(hole); m_slots[probe].entry != nullptr; probe = next(probe)) {
            const size_t wanted = home(m_slots[probe].id);
            const bool reaches_hole =
                hole <= probe ? (wanted <= hole || wanted > probe) : (wanted <= hole && wanted > probe);
            if (reaches_hole) {
                m_slots[hole] = m_slots[probe];
                hole = probe;
            }
        }
        m_slots[hole] = Slot{};
        m_size.store(size() - 1, std::memory_order_relaxed);
        return entry;
    }

    /// Calls `visit(id, entry)` for every entry, then empties the table.
    template <typename Visit> void take_all(Visit&& visit) {
        for (Slot& slot : m_slots) {
            if (slot.entry != nullptr)
                visit(slot.id, slot.entry);
            slot = Slot{};
        }
        m_size.store(0, std::memory_order_relaxed);
    }

private:
    // Room for the queries one socket usually carries at its busiest.
    static constexpr size_t kFirstSlots = 64;

    struct Slot {
        uint16_t id = 0;
        T* entry = nullptr; // null: free
    };

    size_t home(uint16_t id) const { return id & (m_slots.size() - 1); }
    size_t next(size_t at) const { return (at + 1) & (m_slots.size() - 1); }

    void place(uint16_t id, T* entry) {
        size_t at = home(id);
        while (m_slots[at].entry != nullptr)
            at = next(at);
        m_slots[at] = Slot{id, entry};
    }

    void grow() {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        for (const Slot& slot : old)
            if (slot.entry != nullptr)
                place(slot.id, slot.entry);
    }

    std::vector<Slot> m_slots; // a power of two of them
    std::atomic<size_t> m_size{0}; // written under the owner's lock only
};

/// By when the started queries on one socket give up, earliest first. A
/// query's time is almost always the latest yet (now plus the same wait), so
/// it goes in from the back, usually at the very end. An answered query's
/// entry is not looked for: it stays until it reaches the front, where the
/// serial no longer matches a waiting query and it is dropped, or until a
/// sweep (`keep_if`) takes out all such entries at once.
class ExpiryQueue {
public:
    struct Entry {
        Deadline until;
        uint64_t serial = 0; // tells a query from a later one under the same ID
        uint16_t id = 0;
    };

    ExpiryQueue() : m_ring(kFirstRoom) {}

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const Entry& front() const { return at(0); }
    void pop_front() {
        m_first = wrap(m_first + 1);
        --m_count;
    }
    void clear() { m_count = 0; }

    /// Adds `entry` after every entry due no later than it.
    void insert(const Entry& entry) {
        if (m_count == m_ring.size())
            grow();
        size_t place = m_count;
        while (place > 0 && at(place - 1).until > entry.until) {
            at(place) = at(place - 1);
            --place;
        }
        at(place) = entry;
        ++m_count;
    }

    /// Keeps only the entries `live(entry)` holds for, in their order.
    template <typename Live> void keep_if(Live&& live) {
        size_t kept = 0;
        for (size_t i = 0; i < m_count; ++i)
            if (live(at(i)))
                at(kept++) = at(i);
        m_count = kept;
    }

private:
    // Room for the queries one socket usually carries at its busiest.
    static constexpr size_t kFirstRoom = 64;

    size_t wrap(size_t index) const { return index & (m_ring.size() - 1); }
    Entry& at(size_t index) { return m_ring[wrap(m_first + index)]; }
    const Entry& at(size_t index) const { return m_ring[wrap(m_first + index)]; }

    void grow() {
        std::vector<Entry> larger(m_ring.size() * 2);
        for (size_t i = 0; i < m_count; ++i)
            larger[i] = at(i);
        m_ring.swap(larger);
        m_first = 0;
    }

    std::vector<Entry> m_ring; // a power of two of them, used as a ring
    size_t m_first = 0;        // where the earliest entry sits
    size_t m_count = 0;
};

} // namespace omba::dns
