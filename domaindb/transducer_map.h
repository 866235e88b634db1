#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "domaindb/bytes.h"

namespace omba::domaindb::fst {

/// The inputs a one-transition node can name by a 6-bit index instead of
/// storing the byte (index 1 is the first entry).
extern const uint8_t kCommonInputs[64];

namespace detail {
inline constexpr size_t kIndexSize = 256;
inline constexpr uint32_t kIndexedAbove = 32;
inline constexpr unsigned kMaxWidth = 8;
} // namespace detail

/// A finite-state-transducer map read in place: distinct byte-string keys, each
/// with a 64-bit value that is the sum of the outputs along its path plus the
/// final output of its last node. Opening checks only the footer; every later
/// read is bounds-checked, so a damaged section gives no match instead of a
/// read outside it.
class Map {
public:
    Map() = default;

    /// Reads versions 1 to 3. Fails with a short description of the fault.
    [[nodiscard]] static Result<Map> open(Part part);

    /// The key count the footer records.
    uint64_t len() const { return m_len; }
    uint64_t version() const { return m_version; }

    /// Calls `on_key(length, value)` for each non-empty prefix of `key` that is
    /// a key of the map, shortest first. Allocates nothing.
    template <class OnKey> void walk(std::string_view key, OnKey&& on_key) const;

    /// The value of exactly `key` (never of the empty key).
    std::optional<uint64_t> get(std::string_view key) const;

private:
    // The any-transitions form as read from its address, kept between the
    // step that finds a node final and the step that leaves it. Positions are
    // offsets in the section; all of them were checked to lie inside it.
    struct AnyNode {
        uint64_t address = 0;
        uint64_t bottom = 0;
        uint64_t inputs_at = 0;
        uint64_t deltas_at = 0;
        uint64_t outputs_at = 0;
        uint64_t final_output = 0;
        uint32_t count = 0;
        uint8_t delta_width = 0;
        uint8_t output_width = 0;
        bool indexed = false;
    };

    bool read_any(uint64_t address, AnyNode& node) const;
    // Follows the transition of `input` out of the node at `address`
    // (non-zero, inside the section): adds its output to `sum` and answers
    // its target, or false when there is none or the node does not fit.
    bool step(uint64_t address, uint8_t input, AnyNode& any, uint64_t& sum, uint64_t& target) const;

    // The section, kept alive by the shared buffer in m_part.
    Part m_part;
    std::span<const uint8_t> m_data;
    uint64_t m_version = 0;
    uint64_t m_len = 0;
    uint64_t m_root = 0;
};

namespace detail {

// `width` (0 to 8) little-endian bytes at `at`; the caller has checked that
// they lie inside the `size` bytes. Where eight bytes fit, one unaligned load
// and a mask replace the byte loop; the extra bytes read are still inside.
inline uint64_t load_le(const uint8_t* data, uint64_t size, uint64_t at, unsigned width) {
    if (size - at >= 8) {
        uint64_t word;
        std::memcpy(&word, data + at, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        return width >= 8 ? word : word & ((uint64_t{1} << (8 * width)) - 1);
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(data[at + i]) << (8 * i);
    return value;
}

// The distance from `at` of the first of `count` bytes equal to `input`, or
// `count`. Eight bytes at a time where eight fit inside the section: a byte
// of the word xor the input is zero exactly where they match, and the lowest
// such byte is found exactly (borrows only mark bytes above a true zero).
inline uint32_t scan(const uint8_t* data, uint64_t size, uint64_t at, uint32_t count, uint8_t input) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const uint64_t pattern = kOnes * input;
    uint32_t k = 0;
    while (k < count && size - (at + k) >= 8) {
        uint64_t word;
        std::memcpy(&word, data + at + k, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        const uint64_t x = word ^ pattern;
        const uint64_t zeros = (x - kOnes) & ~x & kHighs;
        if (zeros != 0) {
            const uint32_t found = k + static_cast<uint32_t>(__builtin_ctzll(zeros)) / 8;
            return found < count ? found : count;
        }
        k += 8;
    }
    while (k < count && data[at + k] != input)
        ++k;
    return k < count ? k : count;
}

} // namespace detail

// Reads an any-transitions node downward from its state byte, checking
// before anything is read that the whole node lies inside the section: its
// extent follows from the state, count and sizes bytes alone, so that one
// check covers every later read of its inputs, index, deltas and outputs.
// Widths are at most 8 and the count at most 256, so the extent cannot
// overflow.
inline bool Map::read_any(uint64_t address, AnyNode& node) const {
    const uint8_t* data = m_data.data();
    const uint8_t state = data[address];
    uint64_t at = address;
    uint32_t count = state & 0x3F;
    if (count == 0) {
        if (at == 0)
            return false;
        const uint8_t stored = data[--at];
        count = stored == 1 ? 256 : stored;
    }
    if (at == 0)
        return false;
    const uint8_t sizes = data[--at];
    const unsigned delta_width = sizes >> 4;
    const unsigned output_width = sizes & 0x0F;
    if (delta_width > detail::kMaxWidth || output_width > detail::kMaxWidth)
        return false;
    const bool indexed = m_version >= 2 && count > detail::kIndexedAbove;
    const bool final = (state & 0x40) != 0;
    const uint64_t index_size = indexed ? detail::kIndexSize : 0;
    const uint64_t below =
        index_size + count + uint64_t{count} * (delta_width + output_width) + (final ? output_width : 0);
    if (at < below)
        return false;
    node.address = address;
    node.count = count;
    node.delta_width = static_cast<uint8_t>(delta_width);
    node.output_width = static_cast<uint8_t>(output_width);
    node.indexed = indexed;
    node.inputs_at = at - index_size - count;
    node.deltas_at = node.inputs_at - uint64_t{count} * delta_width;
    node.outputs_at = node.deltas_at - uint64_t{count} * output_width;
    node.bottom = node.outputs_at - (final ? output_width : 0);
    node.final_output = final ? detail::load_le(data, m_data.size(), node.bottom, output_width) : 0;
    return true;
}

inline bool Map::step(uint64_t address, uint8_t input, AnyNode& any, uint64_t& sum, uint64_t& target) const {
    const uint8_t* data = m_data.data();
    const uint64_t size = m_data.size();
    const uint8_t state = data[address];
    if (state >= 0x80) {
        // One-transition forms: [output][delta][sizes][input?] state, or
        // [input?] state for the next-node form (most of every key's own
        // tail), whose target is the byte below it.
        uint64_t at = address;
        uint8_t stored = 0;
        if ((state & 0x3F) != 0) {
            stored = kCommonInputs[state & 0x3F];
        } else {
            stored = data[--at]; // address is non-zero
        }
        if (stored != input || at == 0)
            return false;
        if (state >= 0xC0) {
            target = at - 1;
            return true;
        }
        const uint8_t sizes = data[--at];
        const unsigned delta_width = sizes >> 4;
        const unsigned output_width = sizes & 0x0F;
        if (delta_width > detail::kMaxWidth || output_width > detail::kMaxWidth || at < delta_width + output_width)
            return false;
        at -= delta_width;
        const uint64_t delta = detail::load_le(data, size, at, delta_width);
        at -= output_width;
        if (delta > at)
            return false;
        sum += detail::load_le(data, size, at, output_width);
        target = delta == 0 ? 0 : at - delta;
        return true;
    }

    // A node found final by the previous step is already read.
    if (any.address != address) {
        any.address = 0;
        if (!read_any(address, any))
            return false;
    }
    uint32_t slot = 0;
    if (any.indexed) {
        // The index lies directly above the inputs; entries are transition
        // numbers, transition 0 stored highest.
        const uint32_t number = data[any.inputs_at + any.count + input];
        if (number >= any.count)
            return false;
        slot = any.count - 1 - number;
    } else {
        slot = detail::scan(data, size, any.inputs_at, any.count, input);
        if (slot == any.count)
            return false;
    }
    const uint64_t delta =
        detail::load_le(data, size, any.deltas_at + uint64_t{slot} * any.delta_width, any.delta_width);
    if (delta > any.bottom)
        return false;
    sum += detail::load_le(data, size, any.outputs_at + uint64_t{slot} * any.output_width, any.output_width);
    target = delta == 0 ? 0 : any.bottom - delta;
    return true;
}

template <class OnKey> void Map::walk(std::string_view key, OnKey&& on_key) const {
    const uint8_t* data = m_data.data();
    const uint64_t size = m_data.size();
    uint64_t address = m_root;
    uint64_t sum = 0; // a hostile file may wrap it; values are then merely wrong
    AnyNode any;
    for (size_t i = 0; i < key.size(); ++i) {
        if (address == 0 || address >= size)
            return; // the empty final node has no transitions
        uint64_t target = 0;
        if (!step(address, static_cast<uint8_t>(key[i]), any, sum, target))
            return;
        address = target;
        // A node's arrays lie below its state byte: asking for the two lines
        // below it now lets their misses overlap the state byte's, instead of
        // following it one after the other. A prefetch reads nothing.
        if (address >= 128) {
            __builtin_prefetch(data + address - 64);
            __builtin_prefetch(data + address - 128);
        }
        // Only the empty node and final any-transitions nodes end a key.
        if (address == 0) {
            on_key(i + 1, sum);
            continue;
        }
        if (address < size && (data[address] & 0xC0) == 0x40) {
            if (!read_any(address, any)) {
                any.address = 0;
                return;
            }
            on_key(i + 1, sum + any.final_output);
        }
    }
}

} // namespace omba::domaindb::fst
