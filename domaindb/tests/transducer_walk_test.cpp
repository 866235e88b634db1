#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "domaindb/bytes.h"
#include "domaindb/tests/reference_walk.h"
#include "domaindb/transducer_builder.h"
#include "domaindb/transducer_map.h"

namespace omba::domaindb {
namespace {

uint64_t read_le(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t value = 0;
    for (unsigned i = 0; i < 8; ++i)
        value |= uint64_t{bytes[at + i]} << (8 * i);
    return value;
}

std::vector<std::pair<size_t, uint64_t>> tuned_walk(const fst::Map& map, std::string_view key) {
    std::vector<std::pair<size_t, uint64_t>> found;
    map.walk(key, [&](size_t length, uint64_t value) { found.emplace_back(length, value); });
    return found;
}

std::string random_text(std::mt19937_64& rng, std::string_view alphabet, size_t max_length) {
    std::string text(1 + rng() % max_length, '\0');
    for (char& c : text)
        c = alphabet.empty() ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
    return text;
}

// Walks each probe over the section with both readers; they must report the
// same prefixes and values, and neither may read outside the section (the
// sanitizer builds and the fuzz target watch that part).
void expect_same_walks(const std::vector<uint8_t>& section, const std::vector<std::string>& probes,
                       const std::string& desc) {
    auto bytes = Bytes::owned(section);
    auto map = fst::Map::open(Part{bytes, 0, bytes->size()});
    if (!map.ok())
        return;
    uint64_t version = read_le(section, 0);
    size_t footer = version == 3 ? section.size() - 20 : section.size() - 16;
    testing::ReferenceWalk reference(bytes->span(), version, read_le(section, footer + 8));
    for (const std::string& probe : probes)
        ASSERT_EQ(tuned_walk(*map, probe), reference.walk(probe)) << desc << ", probe `" << probe << "`";
}

struct Shape {
    const char* desc;
    std::string alphabet;
    size_t keys;
    size_t max_length;
};

// Sound sections from the writer, then the same sections with bytes of their
// node area overwritten at random (the footer kept, so they still open), and
// rewritten as versions 1 and 2: the tuned walk answers exactly what the
// plain reading answers.
TEST(TransducerWalk, AgreesWithAPlainReadingOnSoundAndDamagedSections) {
    const Shape shapes[] = {
        {"host-like keys", "abcdefghijklmnopqrstuvwxyz0123456789-_.", 3000, 20},
        {"few letters, deep paths", "ab.", 2000, 24},
        {"every byte value, wide nodes", "", 3000, 6},
    };
    std::mt19937_64 rng(77);
    for (const Shape& shape : shapes) {
        std::map<std::string, uint64_t> keys;
        while (keys.size() < shape.keys)
            keys.emplace(random_text(rng, shape.alphabet, shape.max_length), rng() % 3 == 0 ? rng() : rng() % 64);
        fst::MapBuilder builder;
        for (const auto& [key, value] : keys)
            ASSERT_TRUE(builder.insert(key, value).ok()) << shape.desc;
        const std::vector<uint8_t> sound = builder.finish();

        std::vector<std::string> probes;
        for (const auto& [key, value] : keys) {
            probes.push_back(key);
            probes.push_back(key + key.substr(0, 1));
        }
        for (int i = 0; i < 1000; ++i)
            probes.push_back(random_text(rng, shape.alphabet, shape.max_length + 2));

        expect_same_walks(sound, probes, std::string(shape.desc) + ", sound");
        for (uint64_t version : {1, 2}) {
            // Same nodes read under the older footer: without a checksum the
            // count and root move four bytes up; version 1 has no indexes,
            // so its wide nodes read as garbage, which must still be safe.
            std::vector<uint8_t> older(sound.begin(), sound.end() - 4);
            older[0] = static_cast<uint8_t>(version);
            expect_same_walks(older, probes, std::string(shape.desc) + ", as version " + std::to_string(version));
        }
        std::vector<std::string> few(probes.begin(), probes.begin() + 300);
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> damaged = sound;
            size_t nodes = damaged.size() - 16 - 20;
            int flips = 1 + static_cast<int>(rng() % 8);
            for (int f = 0; f < flips; ++f)
                damaged[16 + rng() % nodes] = static_cast<uint8_t>(rng());
            expect_same_walks(damaged, few, std::string(shape.desc) + ", damaged round " + std::to_string(round));
        }
    }
}

// Sections of random bytes behind a valid footer that points at a random
// state byte: most nodes claim widths, counts or deltas that reach outside.
TEST(TransducerWalk, AgreesWithAPlainReadingOnRandomSections) {
    std::mt19937_64 rng(91);
    std::vector<std::string> probes;
    for (int i = 0; i < 200; ++i)
        probes.push_back(random_text(rng, "", 12));
    for (int round = 0; round < 3000; ++round) {
        uint64_t version = 1 + rng() % 3;
        size_t nodes = 1 + rng() % 600;
        std::vector<uint8_t> section(16 + nodes);
        section[0] = static_cast<uint8_t>(version);
        for (size_t i = 16; i < section.size(); ++i) {
            // Lean towards the bytes that make nodes: small widths, the
            // common-input forms, short counts.
            switch (rng() % 4) {
            case 0: section[i] = static_cast<uint8_t>(rng() % 0x90); break;
            case 1: section[i] = static_cast<uint8_t>(0x11 * (1 + rng() % 3)); break;
            default: section[i] = static_cast<uint8_t>(rng()); break;
            }
        }
        uint64_t root = 16 + rng() % nodes;
        for (unsigned i = 0; i < 8; ++i)
            section.push_back(static_cast<uint8_t>(rng() >> (8 * i)));
        for (unsigned i = 0; i < 8; ++i)
            section.push_back(static_cast<uint8_t>(root >> (8 * i)));
        if (version == 3)
            section.insert(section.end(), 4, 0);
        std::vector<std::string> local = probes;
        for (int i = 0; i < 50; ++i) {
            // Probes made of the section's own bytes follow its transitions.
            std::string probe;
            for (size_t n = 1 + rng() % 10; n > 0; --n)
                probe += static_cast<char>(section[16 + rng() % nodes]);
            local.push_back(probe);
        }
        expect_same_walks(section, local, "random section " + std::to_string(round));
    }
}

} // namespace
} // namespace omba::domaindb
