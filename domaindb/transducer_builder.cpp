#include "domaindb/transducer_builder.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "domaindb/transducer_map.h"

namespace omba::domaindb::fst {

namespace {

constexpr uint64_t kWriteVersion = 3;
constexpr size_t kIndexedAbove = 32;
constexpr uint64_t kNoAddress = ~uint64_t{0};

unsigned pack_size(uint64_t value) {
    unsigned size = 1;
    while (size < 8 && value >= (uint64_t{1} << (8 * size)))
        ++size;
    return size;
}

void put_uint(std::vector<uint8_t>& out, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint8_t common_index(uint8_t input) {
    for (uint8_t i = 1; i < 64; ++i)
        if (kCommonInputs[i] == input)
            return i;
    return 0;
}

std::array<uint32_t, 256> crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

} // namespace

uint32_t crc32c(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> s_table = crc_table();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = s_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

uint32_t masked_crc32c(const uint8_t* data, size_t size) {
    uint32_t crc = crc32c(data, size);
    return ((crc << 17) | (crc >> 15)) - 1568478504u;
}

// A direct-mapped cache from compiled nodes to their addresses. A miss only
// costs a duplicate node; the map stays correct, a little larger.
class MapBuilder::Registry {
public:
    static constexpr size_t kSlots = size_t{1} << 16;

    Registry() : m_slots(kSlots) {}

    uint64_t find(const Node& node, size_t& slot) const {
        slot = hash(node) & (kSlots - 1);
        const Slot& entry = m_slots[slot];
        return entry.address != kNoAddress && entry.node == node ? entry.address : kNoAddress;
    }
    void remember(size_t slot, const Node& node, uint64_t address) {
        m_slots[slot].node = node;
        m_slots[slot].address = address;
    }

private:
    struct Slot {
        Node node;
        uint64_t address = kNoAddress;
    };

    static size_t hash(const Node& node) {
        uint64_t h = 0xcbf29ce484222325ull ^ (node.final ? 1 : 0);
        auto mix = [&](uint64_t v) { h = (h ^ v) * 0x100000001b3ull; };
        mix(node.final_output);
        for (const Transition& t : node.transitions) {
            mix(t.input);
            mix(t.output);
            mix(t.target);
        }
        return static_cast<size_t>(h ^ (h >> 29));
    }

    std::vector<Slot> m_slots;
};

MapBuilder::MapBuilder() : m_registry(std::make_unique<Registry>()) {
    put_uint(m_out, kWriteVersion, 8);
    put_uint(m_out, 0, 8); // kind tag
    m_open.emplace_back();
}

MapBuilder::~MapBuilder() = default;

Status MapBuilder::insert(std::string_view key, uint64_t value) {
    if (key.empty())
        return Error("the empty key is not allowed");
    if (m_len > 0) {
        if (key == m_last_key)
            return Error(fmt::format("duplicate key `{}`", key));
        if (key < m_last_key)
            return Error(fmt::format("keys out of order: `{}` after `{}`", key, m_last_key));
    }
    size_t prefix = common_prefix_with_output(key, value);
    compile_from(prefix);
    add_suffix(key.substr(prefix), value);
    m_last_key.assign(key);
    ++m_len;
    return ok();
}

// Walks the open path along the key's shared prefix, leaving on each shared
// transition the smaller of its output and what the new key still needs, and
// pushing the rest of the old output one node further down.
size_t MapBuilder::common_prefix_with_output(std::string_view key, uint64_t& value) {
    size_t i = 0;
    while (i < key.size() && i + 1 < m_open.size()) {
        Open& open = m_open[i];
        if (!open.has_last || open.last_input != static_cast<uint8_t>(key[i]))
            break;
        uint64_t common = std::min(open.last_output, value);
        uint64_t pushed = open.last_output - common;
        value -= common;
        open.last_output = common;
        ++i;
        if (pushed != 0)
            add_output_prefix(m_open[i], pushed);
    }
    return i;
}

void MapBuilder::add_output_prefix(Open& open, uint64_t prefix) {
    if (open.node.final)
        open.node.final_output += prefix;
    for (Transition& t : open.node.transitions)
        t.output += prefix;
    if (open.has_last)
        open.last_output += prefix;
}

// Freezes every open node deeper than `depth`: no later key can reach them.
void MapBuilder::compile_from(size_t depth) {
    uint64_t address = kNoAddress;
    while (depth + 1 < m_open.size()) {
        Open open = std::move(m_open.back());
        m_open.pop_back();
        if (address != kNoAddress && open.has_last)
            open.node.transitions.push_back({open.last_input, open.last_output, address});
        address = compile(open.node);
    }
    Open& top = m_open.back();
    if (address != kNoAddress && top.has_last) {
        top.node.transitions.push_back({top.last_input, top.last_output, address});
        top.has_last = false;
    }
}

void MapBuilder::add_suffix(std::string_view suffix, uint64_t value) {
    Open& top = m_open.back();
    top.has_last = true;
    top.last_input = static_cast<uint8_t>(suffix[0]);
    top.last_output = value;
    for (size_t i = 1; i < suffix.size(); ++i) {
        Open next;
        next.has_last = true;
        next.last_input = static_cast<uint8_t>(suffix[i]);
        m_open.push_back(std::move(next));
    }
    Open end;
    end.node.final = true;
    m_open.push_back(std::move(end));
}

std::vector<uint8_t> MapBuilder::finish() {
    uint64_t root = 0;
    if (m_len > 0) {
        compile_from(0);
        root = compile(m_open.back().node);
    }
    m_open.clear();
    put_uint(m_out, m_len, 8);
    put_uint(m_out, root, 8);
    put_uint(m_out, masked_crc32c(m_out.data(), m_out.size()), 4);
    return std::move(m_out);
}

uint64_t MapBuilder::compile(const Node& node) {
    if (node.final && node.transitions.empty() && node.final_output == 0)
        return 0;
    size_t slot = 0;
    uint64_t known = m_registry->find(node, slot);
    if (known != kNoAddress)
        return known;
    write_node(node);
    m_last_address = m_out.size() - 1;
    m_registry->remember(slot, node, m_last_address);
    return m_last_address;
}

void MapBuilder::write_node(const Node& node) {
    if (!node.final && node.transitions.size() == 1)
        write_one(node.transitions[0]);
    else
        write_any(node);
}

void MapBuilder::write_one(const Transition& t) {
    uint8_t common = common_index(t.input);
    if (t.output == 0 && t.target != 0 && t.target == m_last_address) {
        if (common == 0)
            m_out.push_back(t.input);
        m_out.push_back(static_cast<uint8_t>(0xC0 | common));
        return;
    }
    uint64_t bottom = m_out.size();
    uint64_t delta = t.target == 0 ? 0 : bottom - t.target;
    unsigned delta_width = pack_size(delta);
    unsigned output_width = t.output == 0 ? 0 : pack_size(t.output);
    put_uint(m_out, t.output, output_width);
    put_uint(m_out, delta, delta_width);
    m_out.push_back(static_cast<uint8_t>((delta_width << 4) | output_width));
    if (common == 0)
        m_out.push_back(t.input);
    m_out.push_back(static_cast<uint8_t>(0x80 | common));
}

void MapBuilder::write_any(const Node& node) {
    uint64_t bottom = m_out.size();
    size_t count = node.transitions.size();
    uint64_t largest_output = node.final ? node.final_output : 0;
    unsigned delta_width = 1;
    for (const Transition& t : node.transitions) {
        largest_output = std::max(largest_output, t.output);
        delta_width = std::max(delta_width, pack_size(t.target == 0 ? 0 : bottom - t.target));
    }
    unsigned output_width = largest_output == 0 ? 0 : pack_size(largest_output);

    if (node.final)
        put_uint(m_out, node.final_output, output_width);
    for (size_t i = count; i-- > 0;)
        put_uint(m_out, node.transitions[i].output, output_width);
    for (size_t i = count; i-- > 0;) {
        uint64_t target = node.transitions[i].target;
        put_uint(m_out, target == 0 ? 0 : bottom - target, delta_width);
    }
    for (size_t i = count; i-- > 0;)
        m_out.push_back(node.transitions[i].input);
    if (count > kIndexedAbove) {
        std::array<uint8_t, 256> index;
        index.fill(255);
        for (size_t i = 0; i < count; ++i)
            index[node.transitions[i].input] = static_cast<uint8_t>(i);
        m_out.insert(m_out.end(), index.begin(), index.end());
    }
    m_out.push_back(static_cast<uint8_t>((delta_width << 4) | output_width));
    uint8_t state = node.final ? 0x40 : 0x00;
    if (count >= 1 && count <= 63)
        state |= static_cast<uint8_t>(count);
    else
        m_out.push_back(static_cast<uint8_t>(count == 256 ? 1 : count));
    m_out.push_back(state);
}

} // namespace omba::domaindb::fst
