#include "domaindb/transducer_map.h"

#include <fmt/format.h>

namespace omba::domaindb::fst {

const uint8_t kCommonInputs[64] = {
    0,   't', 'e', '/', 'o', 'a', 's', 'r', 'i', 'p', 'c', 'n', 'w', '.', 'h', 'l', 'm', '-', 'd', 'u', '0', '1',
    '2', 'g', '=', ':', 'b', 'f', '3', 'y', '5', '&', '_', '4', 'v', '9', '6', '7', '8', 'k', '%', '?', 'x', 'C',
    'D', 'A', 'S', 'F', 'I', 'B', 'E', 'j', 'P', 'T', 'z', 'R', 'N', 'M', '+', 'L', 'O', 'q', 'H', 'G',
};

namespace {

constexpr uint64_t kFirstVersion = 1;
constexpr uint64_t kLastVersion = 3;
// Header (version, kind) and the version-3 footer (count, root, checksum).
constexpr size_t kMinimumSize = 36;

uint64_t read_u64(std::span<const uint8_t> data, size_t at) {
    uint64_t value = 0;
    for (unsigned i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(data[at + i]) << (8 * i);
    return value;
}

} // namespace

Result<Map> Map::open(Part part) {
    std::span<const uint8_t> data = part.span();
    size_t size = data.size();
    if (size < kMinimumSize)
        return Error(fmt::format("a section of {} bytes is too short", size));
    uint64_t version = read_u64(data, 0);
    if (version < kFirstVersion || version > kLastVersion)
        return Error(fmt::format("unknown version {}", version));
    // Versions 1 and 2 have no checksum; the footer is four bytes higher. The
    // version-3 checksum is not verified: a damaged map cannot lead a reader
    // outside the section anyway.
    size_t footer = version == 3 ? size - 20 : size - 16;
    Map map;
    map.m_len = read_u64(data, footer);
    map.m_root = read_u64(data, footer + 8);
    if (map.m_root == 0 && !(version == 3 && size == kMinimumSize))
        return Error(fmt::format("root address 0 in a section of {} bytes", size));
    map.m_version = version;
    map.m_part = std::move(part);
    map.m_data = map.m_part.span();
    return map;
}

std::optional<uint64_t> Map::get(std::string_view key) const {
    std::optional<uint64_t> found;
    walk(key, [&](size_t length, uint64_t value) {
        if (length == key.size())
            found = value;
    });
    return found;
}

} // namespace omba::domaindb::fst
