#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace omba::domaindb::fst {

/// Compiles keys given in strictly increasing byte order into the map section
/// layout (version 3, with its checksum). Equal suffixes are shared through a
/// bounded cache of recent nodes, so memory stays proportional to the longest
/// key rather than to the number of keys.
class MapBuilder {
public:
    MapBuilder();
    ~MapBuilder();
    MapBuilder(const MapBuilder&) = delete;
    MapBuilder& operator=(const MapBuilder&) = delete;

    /// Fails with "keys out of order: `{}` after `{}`", "duplicate key `{}`"
    /// or "the empty key is not allowed"; the builder is unchanged then.
    [[nodiscard]] Status insert(std::string_view key, uint64_t value);

    uint64_t len() const { return m_len; }

    /// The finished section; the builder is spent afterwards.
    std::vector<uint8_t> finish();

private:
    struct Transition {
        uint8_t input = 0;
        uint64_t output = 0;
        uint64_t target = 0;

        bool operator==(const Transition&) const = default;
    };
    struct Node {
        bool final = false;
        uint64_t final_output = 0;
        std::vector<Transition> transitions;

        bool operator==(const Node&) const = default;
    };
    // A node still open for keys that share its prefix, with the transition
    // towards the most recent key not yet pointed anywhere.
    struct Open {
        Node node;
        bool has_last = false;
        uint8_t last_input = 0;
        uint64_t last_output = 0;
    };
    class Registry;

    size_t common_prefix_with_output(std::string_view key, uint64_t& value);
    void compile_from(size_t depth);
    void add_suffix(std::string_view suffix, uint64_t value);
    void add_output_prefix(Open& open, uint64_t prefix);
    uint64_t compile(const Node& node);
    void write_node(const Node& node);
    void write_one(const Transition& transition);
    void write_any(const Node& node);

    // The path of the most recent key, root first.
    std::vector<Open> m_open;
    std::vector<uint8_t> m_out;
    std::unique_ptr<Registry> m_registry;
    std::string m_last_key;
    uint64_t m_len = 0;
    // Address of the node written last, for the "next node" form.
    uint64_t m_last_address = 0;
};

/// CRC-32C (Castagnoli, as iSCSI uses it) masked the way the map's checksum
/// field holds it.
uint32_t masked_crc32c(const uint8_t* data, size_t size);
uint32_t crc32c(const uint8_t* data, size_t size);

} // namespace omba::domaindb::fst
