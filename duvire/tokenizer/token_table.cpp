#include "duvire/tokenizer/token_table.h"

#include <functional>

namespace omba::tokenizer {

namespace {

constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;

// The slot comes from the hash's low bits, the tag from its high ones.
uint64_t text_hash(std::string_view s) {
    return std::hash<std::string_view>{}(s);
}

uint32_t tag_of(uint64_t hash) {
    return static_cast<uint32_t>(hash >> 32) | 1;
}

size_t capacity_for(size_t count) {
    size_t capacity = 16;
    while (capacity < count * 2)
        capacity *= 2;
    return capacity;
}

} // namespace

void TokenTable::reserve(size_t count) {
    if (m_slots.size() >= capacity_for(count))
        return;
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(capacity_for(count), Slot{});
    for (const Slot& s : old)
        if (s.tag != 0)
            m_slots[probe(text_of(s), text_hash(text_of(s)))] = s;
}

size_t TokenTable::probe(std::string_view token, uint64_t hash) const {
    const size_t mask = m_slots.size() - 1;
    const uint32_t tag = tag_of(hash);
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (slot.tag == 0 || (slot.tag == tag && text_of(slot) == token))
            return at;
    }
}

void TokenTable::set(std::string_view token, uint32_t id) {
    if ((m_count + 1) * 2 > m_slots.size())
        reserve(m_count * 2 + 1);
    const uint64_t hash = text_hash(token);
    Slot& slot = m_slots[probe(token, hash)];
    if (slot.tag != 0) {
        slot.id = id;
        return;
    }
    slot = {tag_of(hash), id, static_cast<uint32_t>(m_arena.size()), static_cast<uint32_t>(token.size())};
    m_arena.append(token);
    ++m_count;
}

std::optional<uint32_t> TokenTable::find(std::string_view token) const {
    if (m_slots.empty())
        return std::nullopt;
    const Slot& slot = m_slots[probe(token, text_hash(token))];
    if (slot.tag == 0)
        return std::nullopt;
    return slot.id;
}

void MergeTable::reserve(size_t count) {
    if (m_slots.size() >= capacity_for(count))
        return;
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(capacity_for(count), Slot{kEmpty, {}});
    for (const Slot& s : old)
        if (s.key != kEmpty)
            m_slots[slot_of(s.key)] = s;
}

size_t MergeTable::slot_of(uint64_t key) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t at = static_cast<size_t>((key * kMix) >> 32) & mask;; at = (at + 1) & mask)
        if (m_slots[at].key == key || m_slots[at].key == kEmpty)
            return at;
}

void MergeTable::add(uint32_t left, uint32_t right, Merge merge) {
    if ((m_count + 1) * 2 > m_slots.size())
        reserve(std::max<size_t>(16, m_count * 2 + 1));
    const uint64_t key = (uint64_t{left} << 32) | right;
    Slot& slot = m_slots[slot_of(key)];
    if (slot.key == key)
        return;
    slot = {key, merge};
    ++m_count;
}

const MergeTable::Merge* MergeTable::find(uint32_t left, uint32_t right) const {
    if (m_slots.empty())
        return nullptr;
    const uint64_t key = (uint64_t{left} << 32) | right;
    const Slot& slot = m_slots[slot_of(key)];
    return slot.key == key ? &slot.merge : nullptr;
}

} // namespace omba::tokenizer
