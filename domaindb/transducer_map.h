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

template <class OnKey> void Map::walk(std::string_view key, OnKey&& on_key) const {
    if (m_data.empty())
        return;
    Node node;
    if (!read_node(m_root, node))
        return;
    uint64_t sum = 0;
    for (size_t i = 0; i < key.size(); ++i) {
        Step step;
        if (!find(node, static_cast<uint8_t>(key[i]), step))
            return;
        sum += step.output; // a hostile file may wrap; values are then merely wrong
        if (!read_node(step.target, node))
            return;
        if (node.final)
            on_key(i + 1, sum + node.final_output);
    }
}

} // namespace omba::domaindb::fst
