#pragma once

// A plain reading of the map layout, one byte at a time with a bounds check
// before every read and no shortcuts: the oracle the tuned walk of fst::Map is
// compared with, on sound and on damaged sections.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "domaindb/transducer_map.h"

namespace omba::domaindb::testing {

class ReferenceWalk {
public:
    // `section` is the whole map section; version and root as its footer holds
    // them.
    ReferenceWalk(std::span<const uint8_t> section, uint64_t version, uint64_t root)
        : m_data(section), m_version(version), m_root(root) {}

    // Every (length, value) the walk of `key` reports, shortest first.
    std::vector<std::pair<size_t, uint64_t>> walk(std::string_view key) const {
        std::vector<std::pair<size_t, uint64_t>> found;
        uint64_t address = m_root;
        uint64_t sum = 0;
        for (size_t i = 0; i < key.size(); ++i) {
            Node node;
            if (!read(address, node))
                return found;
            uint64_t output = 0;
            uint64_t target = 0;
            if (!find(node, static_cast<uint8_t>(key[i]), output, target))
                return found;
            sum += output;
            Node reached;
            if (!read(target, reached))
                return found;
            if (reached.final)
                found.emplace_back(i + 1, sum + reached.final_output);
            address = target;
        }
        return found;
    }

private:
    struct Node {
        bool empty = false;
        bool final = false;
        uint64_t final_output = 0;
        bool one = false;
        uint8_t input = 0;
        uint64_t output = 0;
        uint64_t target = 0;
        uint64_t count = 0;
        unsigned delta_width = 0;
        unsigned output_width = 0;
        uint64_t bottom = 0;
        uint64_t inputs = 0;
        uint64_t deltas = 0;
        uint64_t outputs = 0;
        uint64_t index = 0;
        bool indexed = false;
    };

    bool byte(uint64_t at, uint8_t& out) const {
        if (at >= m_data.size())
            return false;
        out = m_data[at];
        return true;
    }
    bool uint(uint64_t at, unsigned width, uint64_t& out) const {
        out = 0;
        for (unsigned i = 0; i < width; ++i) {
            uint8_t b = 0;
            if (!byte(at + i, b))
                return false;
            out |= uint64_t{b} << (8 * i);
        }
        return true;
    }

    bool read(uint64_t address, Node& node) const {
        if (address == 0) {
            node.empty = true;
            node.final = true;
            return true;
        }
        uint8_t state = 0;
        if (!byte(address, state))
            return false;
        uint64_t at = address;
        if (state >= 0x80) {
            node.one = true;
            if ((state & 0x3F) != 0) {
                node.input = fst::kCommonInputs[state & 0x3F];
            } else {
                if (at == 0 || !byte(--at, node.input))
                    return false;
            }
            if (state >= 0xC0) {
                if (at == 0)
                    return false;
                node.target = at - 1;
                return true;
            }
            uint8_t sizes = 0;
            if (at == 0 || !byte(--at, sizes))
                return false;
            unsigned dw = sizes >> 4;
            unsigned ow = sizes & 0x0F;
            if (dw > 8 || ow > 8 || at < dw + ow)
                return false;
            at -= dw;
            uint64_t delta = 0;
            if (!uint(at, dw, delta))
                return false;
            at -= ow;
            if (!uint(at, ow, node.output) || delta > at)
                return false;
            node.target = delta == 0 ? 0 : at - delta;
            return true;
        }
        uint64_t count = state & 0x3F;
        if (count == 0) {
            uint8_t stored = 0;
            if (at == 0 || !byte(--at, stored))
                return false;
            count = stored == 1 ? 256 : stored;
        }
        uint8_t sizes = 0;
        if (at == 0 || !byte(--at, sizes))
            return false;
        node.delta_width = sizes >> 4;
        node.output_width = sizes & 0x0F;
        if (node.delta_width > 8 || node.output_width > 8)
            return false;
        node.count = count;
        node.final = (state & 0x40) != 0;
        node.indexed = m_version >= 2 && count > 32;
        auto take = [&](uint64_t n) {
            if (at < n)
                return false;
            at -= n;
            return true;
        };
        if (node.indexed) {
            if (!take(256))
                return false;
            node.index = at;
        }
        if (!take(count))
            return false;
        node.inputs = at;
        if (!take(count * node.delta_width))
            return false;
        node.deltas = at;
        if (!take(count * node.output_width))
            return false;
        node.outputs = at;
        if (node.final) {
            if (!take(node.output_width) || !uint(at, node.output_width, node.final_output))
                return false;
        }
        node.bottom = at;
        return true;
    }

    bool find(const Node& node, uint8_t input, uint64_t& output, uint64_t& target) const {
        if (node.empty)
            return false;
        if (node.one) {
            if (node.input != input)
                return false;
            output = node.output;
            target = node.target;
            return true;
        }
        uint64_t number = node.count;
        if (node.indexed) {
            uint8_t b = 0;
            if (!byte(node.index + input, b))
                return false;
            number = b;
        } else {
            for (uint64_t k = 0; k < node.count; ++k) {
                uint8_t b = 0;
                if (!byte(node.inputs + k, b))
                    return false;
                if (b == input) {
                    number = node.count - 1 - k;
                    break;
                }
            }
        }
        if (number >= node.count)
            return false;
        uint64_t slot = node.count - 1 - number;
        uint64_t delta = 0;
        if (!uint(node.deltas + slot * node.delta_width, node.delta_width, delta) ||
            !uint(node.outputs + slot * node.output_width, node.output_width, output))
            return false;
        if (delta > node.bottom)
            return false;
        target = delta == 0 ? 0 : node.bottom - delta;
        return true;
    }

    std::span<const uint8_t> m_data;
    uint64_t m_version;
    uint64_t m_root;
};

} // namespace omba::domaindb::testing
