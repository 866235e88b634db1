#include "domaindb/tests/fixtures.h"

#include <algorithm>

#include <fmt/format.h>

#include "domaindb/transducer_builder.h"

namespace omba::domaindb::testing {

std::vector<uint8_t> SectionFixture::finish(uint64_t count, uint64_t root) const {
    std::vector<uint8_t> out = m_bytes;
    put_le(out, count, 8);
    put_le(out, root, 8);
    if (m_version == 3)
        put_le(out, fst::masked_crc32c(out.data(), out.size()), 4);
    return out;
}

std::vector<uint8_t> one_next(uint8_t common_index, std::optional<uint8_t> stored_input) {
    std::vector<uint8_t> out;
    if (stored_input)
        out.push_back(*stored_input);
    out.push_back(static_cast<uint8_t>(0xC0 | common_index));
    return out;
}

std::vector<uint8_t> one(uint8_t common_index, std::optional<uint8_t> stored_input, uint64_t output,
                         unsigned output_width, uint64_t delta, unsigned delta_width) {
    std::vector<uint8_t> out;
    put_le(out, output, output_width);
    put_le(out, delta, delta_width);
    out.push_back(static_cast<uint8_t>((delta_width << 4) | output_width));
    if (stored_input)
        out.push_back(*stored_input);
    out.push_back(static_cast<uint8_t>(0x80 | common_index));
    return out;
}

std::vector<uint8_t> any(const AnyNode& node) {
    std::vector<uint8_t> out;
    size_t n = node.transitions.size();
    if (node.final)
        put_le(out, node.final_output, node.output_width);
    for (size_t i = n; i-- > 0;)
        put_le(out, node.transitions[i].output, node.output_width);
    for (size_t i = n; i-- > 0;)
        put_le(out, node.transitions[i].delta, node.delta_width);
    for (size_t i = n; i-- > 0;)
        out.push_back(node.transitions[i].input);
    if (node.index) {
        std::vector<uint8_t> index(256, 255);
        for (size_t i = 0; i < n; ++i)
            index[node.transitions[i].input] = static_cast<uint8_t>(i);
        out.insert(out.end(), index.begin(), index.end());
    }
    out.push_back(static_cast<uint8_t>((node.delta_width << 4) | node.output_width));
    uint8_t state = node.final ? 0x40 : 0;
    if (node.count_in_state)
        state |= static_cast<uint8_t>(n);
    else
        out.push_back(static_cast<uint8_t>(n == 256 ? 1 : n));
    out.push_back(state);
    return out;
}

std::vector<uint8_t> raw_file(std::string_view header, const std::vector<uint8_t>& map, std::string_view rows,
                              const std::vector<uint8_t>& trailer) {
    std::vector<uint8_t> out = to_bytes("OMBADB01");
    put_le(out, header.size(), 4);
    out.insert(out.end(), header.begin(), header.end());
    put_le(out, map.size(), 8);
    out.insert(out.end(), map.begin(), map.end());
    put_le(out, rows.size(), 8);
    out.insert(out.end(), rows.begin(), rows.end());
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

std::vector<uint8_t> empty_section() {
    return SectionFixture(3).finish(0, 0);
}

std::string header_json(std::string_view categories_json) {
    std::string categories(categories_json);
    if (categories.empty()) {
        categories = "[";
        for (const std::string& name : built_in_category_names())
            categories += fmt::format("{}\"{}\"", categories.size() > 1 ? "," : "", name);
        categories += "]";
    }
    return fmt::format(R"({{"format":1,"built_at":"2024-05-01","tier":"test","domains":0,"path_rows":0,)"
                       R"("categories":{},"sources":[]}})",
                       categories);
}

std::vector<uint8_t> database(const std::vector<std::pair<std::string, uint64_t>>& hosts, std::string_view rows,
                              const std::optional<SigningSeed>& seed) {
    std::vector<std::pair<std::string, uint64_t>> keys;
    for (const auto& [host, mask] : hosts)
        keys.emplace_back(reversed(host), mask);
    std::sort(keys.begin(), keys.end());
    fst::MapBuilder map;
    for (const auto& [key, mask] : keys)
        must(map.insert(key, mask));
    return must(assemble_database(header_json(), map.finish(), rows, seed));
}

DeviceDb must_parse(std::vector<uint8_t> bytes, const std::optional<PinnedKey>& key) {
    return must(DeviceDb::parse(shared(std::move(bytes)), key));
}

} // namespace omba::domaindb::testing
