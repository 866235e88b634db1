#pragma once

#include <cstddef>
#include <cstdint>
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
    enum class Form : uint8_t { EmptyFinal, OneNext, One, Any };

    // One node as read from its address; positions are offsets in the section.
    struct Node {
        Form form = Form::EmptyFinal;
        bool final = true;
        uint64_t final_output = 0;
        uint64_t bottom = 0;
        // One-transition forms.
        uint8_t input = 0;
        uint64_t output = 0;
        uint64_t target = 0;
        // Any-transitions form.
        uint32_t count = 0;
        uint8_t delta_width = 0;
        uint8_t output_width = 0;
        uint64_t inputs_at = 0;
        uint64_t deltas_at = 0;
        uint64_t outputs_at = 0;
        uint64_t index_at = 0;
        bool indexed = false;
    };

    struct Step {
        uint64_t output = 0;
        uint64_t target = 0;
    };

    bool read_node(uint64_t address, Node& node) const;
    bool find(const Node& node, uint8_t input, Step& step) const;
    uint64_t read_uint(uint64_t at, unsigned width) const;

    // The section, kept alive by the shared buffer in m_part.
    Part m_part;
    std::span<const uint8_t> m_data;
    uint64_t m_version = 0;
    uint64_t m_len = 0;
    uint64_t m_root = 0;
};

// The walk's steps are defined here so that they inline into it.
inline uint64_t Map::read_uint(uint64_t at, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(m_data[at + i]) << (8 * i);
    return value;
}

// Reads a node downward from its state byte. Every step checks that the bytes
// it is about to read lie inside the section; a node that does not fit is
// refused, which ends the walk with no further match. Each field is written
// once (no reset of the whole record): this runs once per key byte.
inline bool Map::read_node(uint64_t address, Node& node) const {
    if (address == 0) {
        node.form = Form::EmptyFinal;
        node.final = true;
        node.final_output = 0;
        return true;
    }
    const size_t size = m_data.size();
    if (address >= size)
        return false;
    const uint8_t* data = m_data.data();
    const uint8_t state = data[address];
    uint64_t at = address; // the lowest byte read so far

    if (state >= 0x80) {
        // One-transition forms: [output][delta][sizes][input?] state, or
        // [input?] state for the next-node form.
        if ((state & 0x3F) != 0) {
            node.input = kCommonInputs[state & 0x3F];
        } else {
            if (at == 0)
                return false;
            node.input = data[--at];
        }
        node.final = false;
        node.final_output = 0;
        if (state >= 0xC0) {
            if (at == 0)
                return false;
            node.form = Form::OneNext;
            node.output = 0;
            node.target = at - 1;
            node.bottom = at;
            return true;
        }
        if (at == 0)
            return false;
        const uint8_t sizes = data[--at];
        const unsigned delta_width = sizes >> 4;
        const unsigned output_width = sizes & 0x0F;
        if (delta_width > detail::kMaxWidth || output_width > detail::kMaxWidth || at < delta_width + output_width)
            return false;
        at -= delta_width;
        const uint64_t delta = read_uint(at, delta_width);
        at -= output_width;
        if (delta > at)
            return false;
        node.form = Form::One;
        node.output = read_uint(at, output_width);
        node.target = delta == 0 ? 0 : at - delta;
        node.bottom = at;
        return true;
    }

    // Any-transitions form.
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
    const uint64_t below = (indexed ? detail::kIndexSize : 0) + count + uint64_t{count} * (delta_width + output_width) +
                           (final ? output_width : 0);
    if (at < below)
        return false;
    node.form = Form::Any;
    node.final = final;
    node.count = count;
    node.delta_width = static_cast<uint8_t>(delta_width);
    node.output_width = static_cast<uint8_t>(output_width);
    node.indexed = indexed;
    if (indexed) {
        at -= detail::kIndexSize;
        node.index_at = at;
    }
    at -= count;
    node.inputs_at = at;
    at -= uint64_t{count} * delta_width;
    node.deltas_at = at;
    at -= uint64_t{count} * output_width;
    node.outputs_at = at;
    if (final) {
        at -= output_width;
        node.final_output = read_uint(at, output_width);
    } else {
        node.final_output = 0;
    }
    node.bottom = at;
    return true;
}

inline bool Map::find(const Node& node, uint8_t input, Step& step) const {
    switch (node.form) {
    case Form::EmptyFinal:
        return false;
    case Form::OneNext:
    case Form::One:
        if (node.input != input)
            return false;
        step.output = node.output;
        step.target = node.target;
        return true;
    case Form::Any:
        break;
    }
    uint32_t number = 0;
    if (node.indexed) {
        number = m_data[node.index_at + input];
        if (number >= node.count)
            return false;
    } else {
        // Transition 0 is stored highest; the first match from below at
        // distance k is transition count - 1 - k.
        const uint8_t* inputs = m_data.data() + node.inputs_at;
        uint32_t k = 0;
        while (k < node.count && inputs[k] != input)
            ++k;
        if (k == node.count)
            return false;
        number = node.count - 1 - k;
    }
    uint64_t slot = node.count - 1 - number;
    uint64_t delta = read_uint(node.deltas_at + slot * node.delta_width, node.delta_width);
    step.output = read_uint(node.outputs_at + slot * node.output_width, node.output_width);
    if (delta > node.bottom)
        return false;
    step.target = delta == 0 ? 0 : node.bottom - delta;
    return true;
}

template <class OnKey> void Map::walk(std::string_view key, OnKey&& on_key) const {
    const uint8_t* data = m_data.data();
    const uint64_t size = m_data.size();
    if (size == 0)
        return;
    uint64_t address = m_root;
    uint64_t sum = 0; // a hostile file may wrap it; values are then merely wrong
    Node node;
    uint64_t node_address = ~uint64_t{0}; // the address `node` was read from
    for (size_t i = 0; i < key.size(); ++i) {
        const auto input = static_cast<uint8_t>(key[i]);
        if (address == 0 || address >= size)
            return; // the empty final node has no transitions
        const uint8_t state = data[address];
        if (state >= 0xC0) {
            // The next-node form, most of every key's own tail, needs no
            // record: its target is the byte below it.
            uint64_t bottom = address;
            uint8_t stored = 0;
            if ((state & 0x3F) != 0) {
                stored = kCommonInputs[state & 0x3F];
            } else {
                if (bottom == 0)
                    return;
                stored = data[--bottom];
            }
            if (stored != input || bottom == 0)
                return;
            address = bottom - 1;
        } else {
            if (node_address != address && !read_node(address, node))
                return;
            Step step;
            if (!find(node, input, step))
                return;
            sum += step.output;
            address = step.target;
        }
        // Only the empty node and final any-transitions nodes end a key.
        if (address == 0) {
            on_key(i + 1, sum);
            continue;
        }
        if (address < size && data[address] < 0x80 && (data[address] & 0x40) != 0) {
            if (!read_node(address, node))
                return;
            node_address = address;
            on_key(i + 1, sum + node.final_output);
        }
    }
}

} // namespace omba::domaindb::fst
