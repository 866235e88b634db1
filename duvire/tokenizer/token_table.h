#pragma once

// Flat open-addressing tables for the model's two big maps: token text → id
// (a few hundred thousand entries, read once per load and at every character
// of every word) and (left id, right id) → merge. One probe sequence over a
// plain array instead of a node per entry keeps a load within its budget and
// a lookup within a cache line or two.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omba::tokenizer {

class TokenTable {
public:
    void reserve(size_t count);
    /// Adds `token`, or gives it the new id when it is there already.
    void set(std::string_view token, uint32_t id);
    std::optional<uint32_t> find(std::string_view token) const;
    size_t size() const { return m_count; }

    /// Calls f(token, id) for every entry. The views stay valid until the
    /// next `set`.
    template <class F> void for_each(F&& f) const {
        for (const Slot& s : m_slots)
            if (s.tag != 0)
                f(text_of(s), s.id);
    }

private:
    // A slot holds all a lookup needs but the text itself, so a lookup costs
    // the slot and the text, two cache lines at most.
    struct Slot {
        uint32_t tag; ///< part of the hash, never 0; 0 marks an empty slot
        uint32_t id;
        uint32_t offset; ///< of the text in m_arena
        uint32_t length;
    };
    /// The slot of `token`, or the empty slot where it would go.
    size_t probe(std::string_view token, uint64_t hash) const;
    std::string_view text_of(const Slot& s) const { return std::string_view(m_arena).substr(s.offset, s.length); }

    std::string m_arena;       ///< every token's text, back to back
    std::vector<Slot> m_slots; ///< a power of two of them, at most half in use
    size_t m_count = 0;
};

class MergeTable {
public:
    struct Merge {
        uint32_t rank;
        uint32_t id; ///< the joined token
    };

    void reserve(size_t count);
    /// Keeps the first merge given for a pair.
    void add(uint32_t left, uint32_t right, Merge merge);
    const Merge* find(uint32_t left, uint32_t right) const;

private:
    struct Slot {
        uint64_t key; ///< kEmpty when unused
        Merge merge;
    };
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    size_t slot_of(uint64_t key) const;

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

} // namespace omba::tokenizer
