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
constexpr size_t kIndexSize = 256;
constexpr uint32_t kIndexedAbove = 32;
constexpr unsigned kMaxWidth = 8;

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

uint64_t Map::read_uint(uint64_t at, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(m_data[at + i]) << (8 * i);
    return value;
}

// Reads a node downward from its state byte. Every step checks that the bytes
// it is about to read lie inside the section; a node that does not fit is
// refused, which ends the walk with no further match.
bool Map::read_node(uint64_t address, Node& node) const {
    node = Node();
    if (address == 0)
        return true; // the empty final node
    if (address >= m_data.size())
        return false;
    uint8_t state = m_data[address];
    uint64_t at = address; // the lowest byte read so far
    auto take = [&](uint64_t count) {
        if (at < count)
            return false;
        at -= count;
        return true;
    };
    auto take_input = [&](uint8_t& input) {
        if ((state & 0x3F) != 0) {
            input = kCommonInputs[state & 0x3F];
            return true;
        }
        if (!take(1))
            return false;
        input = m_data[at];
        return true;
    };
    auto take_sizes = [&](uint8_t& delta_width, uint8_t& output_width) {
        if (!take(1))
            return false;
        delta_width = m_data[at] >> 4;
        output_width = m_data[at] & 0x0F;
        return delta_width <= kMaxWidth && output_width <= kMaxWidth;
    };

    node.final = false;
    if (state >= 0xC0) {
        node.form = Form::OneNext;
        if (!take_input(node.input) || at == 0)
            return false;
        node.bottom = at;
        node.target = at - 1;
        return true;
    }
    if (state >= 0x80) {
        node.form = Form::One;
        uint8_t delta_width = 0;
        uint8_t output_width = 0;
        if (!take_input(node.input) || !take_sizes(delta_width, output_width) || !take(delta_width))
            return false;
        uint64_t delta = read_uint(at, delta_width);
        if (!take(output_width))
            return false;
        node.output = read_uint(at, output_width);
        node.bottom = at;
        if (delta > at)
            return false;
        node.target = delta == 0 ? 0 : at - delta;
        return true;
    }

    node.form = Form::Any;
    node.final = (state & 0x40) != 0;
    node.count = state & 0x3F;
    if (node.count == 0) {
        if (!take(1))
            return false;
        node.count = m_data[at] == 1 ? 256 : m_data[at];
    }
    if (!take_sizes(node.delta_width, node.output_width))
        return false;
    node.indexed = m_version >= 2 && node.count > kIndexedAbove;
    if (node.indexed) {
        if (!take(kIndexSize))
            return false;
        node.index_at = at;
    }
    if (!take(node.count))
        return false;
    node.inputs_at = at;
    if (!take(uint64_t{node.count} * node.delta_width))
        return false;
    node.deltas_at = at;
    if (!take(uint64_t{node.count} * node.output_width))
        return false;
    node.outputs_at = at;
    if (node.final) {
        if (!take(node.output_width))
            return false;
        node.final_output = read_uint(at, node.output_width);
    }
    node.bottom = at;
    return true;
}

bool Map::find(const Node& node, uint8_t input, Step& step) const {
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

} // namespace omba::domaindb::fst
