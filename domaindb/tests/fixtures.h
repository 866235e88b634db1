#pragma once

// Builders of small database files and map sections for the tests. The map
// fixtures are laid out byte by byte here, independently of the writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domaindb/bytes.h"
#include "domaindb/database_builder.h"
#include "domaindb/device_db.h"

namespace omba::domaindb::testing {

inline void put_le(std::vector<uint8_t>& out, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline std::vector<uint8_t> to_bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::shared_ptr<const Bytes> shared(std::vector<uint8_t> bytes) {
    return Bytes::owned(std::move(bytes));
}

/// A map section assembled node by node, from the lowest address up.
class SectionFixture {
public:
    explicit SectionFixture(uint64_t version) : m_version(version) {
        put_le(m_bytes, version, 8);
        put_le(m_bytes, 0, 8);
    }

    /// Where the next node's lowest byte lands.
    uint64_t bottom() const { return m_bytes.size(); }
    /// Appends a node's bytes (lowest first) and answers its address.
    uint64_t add(const std::vector<uint8_t>& node) {
        m_bytes.insert(m_bytes.end(), node.begin(), node.end());
        return m_bytes.size() - 1;
    }
    std::vector<uint8_t> finish(uint64_t count, uint64_t root) const;

private:
    uint64_t m_version;
    std::vector<uint8_t> m_bytes;
};

/// Node encoders; `delta` is counted from the node's own bottom.
std::vector<uint8_t> one_next(uint8_t common_index, std::optional<uint8_t> stored_input = std::nullopt);
std::vector<uint8_t> one(uint8_t common_index, std::optional<uint8_t> stored_input, uint64_t output,
                         unsigned output_width, uint64_t delta, unsigned delta_width);
struct AnyTransition {
    uint8_t input;
    uint64_t output;
    uint64_t delta;
};
struct AnyNode {
    bool final = false;
    uint64_t final_output = 0;
    std::vector<AnyTransition> transitions;
    unsigned output_width = 1;
    unsigned delta_width = 1;
    bool count_in_state = true; // else the count byte
    bool index = false;
};
std::vector<uint8_t> any(const AnyNode& node);

/// A whole file from its raw parts; `trailer` is appended as given.
std::vector<uint8_t> raw_file(std::string_view header, const std::vector<uint8_t>& map, std::string_view rows,
                              const std::vector<uint8_t>& trailer = {});

/// The 36-byte empty version-3 section.
std::vector<uint8_t> empty_section();

/// A valid header in object form with the built-in categories.
std::string header_json(std::string_view categories_json = "");

/// A database of hosts and masks (built-in order) from the writer.
std::vector<uint8_t> database(const std::vector<std::pair<std::string, uint64_t>>& hosts, std::string_view rows = "",
                              const std::optional<SigningSeed>& seed = std::nullopt);

DeviceDb must_parse(std::vector<uint8_t> bytes, const std::optional<PinnedKey>& key = std::nullopt);

} // namespace omba::domaindb::testing
