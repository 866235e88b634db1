#include <gtest/gtest.h>

#include <map>

#include "domaindb/tests/fixtures.h"
#include "domaindb/transducer_builder.h"
#include "domaindb/transducer_map.h"

namespace omba::domaindb {
namespace {

using testing::AnyNode;
using testing::SectionFixture;

fst::Map open_map(std::vector<uint8_t> section) {
    auto bytes = testing::shared(std::move(section));
    size_t size = bytes->size();
    return must(fst::Map::open(Part{bytes, 0, size}));
}

Result<fst::Map> try_open(std::vector<uint8_t> section) {
    auto bytes = testing::shared(std::move(section));
    size_t size = bytes->size();
    return fst::Map::open(Part{bytes, 0, size});
}

// Every prefix the walk reports, as length -> value.
std::map<size_t, uint64_t> walk_all(const fst::Map& map, std::string_view key) {
    std::map<size_t, uint64_t> found;
    map.walk(key, [&](size_t length, uint64_t value) { found[length] = value; });
    return found;
}

// A final node with no transitions and a non-zero final output, the target
// most fixtures point at.
std::vector<uint8_t> final_leaf(uint64_t output) {
    AnyNode leaf;
    leaf.final = true;
    leaf.final_output = output;
    leaf.count_in_state = false;
    return testing::any(leaf);
}

TEST(TransducerMapOpen, RefusesShortSectionsAndUnknownVersions) {
    struct Case {
        const char* desc;
        std::vector<uint8_t> section;
        std::string error;
    };
    std::vector<uint8_t> short_section = testing::empty_section();
    short_section.pop_back();
    std::vector<uint8_t> version4 = testing::empty_section();
    version4[0] = 4;
    std::vector<uint8_t> version0 = testing::empty_section();
    version0[0] = 0;
    SectionFixture longer(3);
    longer.add(final_leaf(1));
    SectionFixture old(1);
    old.add(final_leaf(1));
    old.add({0, 0, 0, 0});
    const Case cases[] = {
        {"35 bytes", short_section, "a section of 35 bytes is too short"},
        {"version 4", version4, "unknown version 4"},
        {"version 0", version0, "unknown version 0"},
        {"root 0 in a longer version-3 section", longer.finish(0, 0), "root address 0 in a section of 40 bytes"},
        {"root 0 in a version-1 section", old.finish(0, 0), "root address 0 in a section of 40 bytes"},
    };
    for (const Case& c : cases) {
        auto map = try_open(c.section);
        ASSERT_FALSE(map.ok()) << c.desc;
        EXPECT_EQ(map.error().message, c.error) << c.desc;
    }
}

TEST(TransducerMapOpen, EmptyVersion3SectionKeepsItsStoredCount) {
    fst::Map map = open_map(SectionFixture(3).finish(7, 0));
    EXPECT_EQ(map.len(), 7u);
    EXPECT_TRUE(walk_all(map, "anything").empty());
    EXPECT_FALSE(map.get("a").has_value());
}

TEST(TransducerMapOpen, FooterPositionsFollowTheVersion) {
    for (uint64_t version : {1u, 2u, 3u}) {
        SectionFixture section(version);
        section.add(final_leaf(9));
        uint64_t root = section.add(testing::one_next(1)); // 't'
        fst::Map map = open_map(section.finish(1, root));
        EXPECT_EQ(map.len(), 1u) << "version " << version;
        EXPECT_EQ(map.version(), version);
        EXPECT_EQ(map.get("t"), 9u) << "version " << version;
    }
}

// Each one-transition form, with a common input and with a stored one.
TEST(TransducerMapNodes, OneTransitionForms) {
    struct Case {
        const char* desc;
        std::vector<uint8_t> root;
        std::string key;
        std::optional<uint64_t> value;
    };
    // The leaf (final output 5) takes bytes 16..19; its address is 19 and
    // every root starts at 20.
    const Case cases[] = {
        {"next node, s = 0xC1 means t", testing::one_next(1), "t", 5},
        {"next node, s = 0xC0 reads the byte below", testing::one_next(0, 'q'), "q", 5},
        {"next node, common input 63 is G", testing::one_next(63), "G", 5},
        {"one transition with output, common input e", testing::one(2, std::nullopt, 3, 1, 1, 1), "e", 8},
        {"one transition with stored input", testing::one(0, 'Z', 0x0102, 2, 1, 1), "Z", 0x0102 + 5},
        {"one transition without output bytes", testing::one(4, std::nullopt, 0, 0, 1, 1), "o", 5},
        {"delta 0 leads to the empty final node", testing::one(5, std::nullopt, 42, 1, 0, 1), "a", 42},
        {"an eight-byte delta", testing::one(6, std::nullopt, 0, 0, 1, 8), "s", 5},
        {"a different input finds nothing", testing::one_next(1), "x", std::nullopt},
    };
    for (const Case& c : cases) {
        SectionFixture section(3);
        uint64_t leaf = section.add(final_leaf(5));
        ASSERT_EQ(leaf, 19u);
        uint64_t root = section.add(c.root);
        fst::Map map = open_map(section.finish(1, root));
        EXPECT_EQ(map.get(c.key), c.value) << c.desc;
    }
}

TEST(TransducerMapNodes, AnyTransitionsFormWithFinalOutputsAlongThePath) {
    // Keys: "a" = 1 (final inner node), "ab" = 1 + 2 + 4, "ac" = 1 + 3 (empty final).
    SectionFixture section(3);
    uint64_t leaf = section.add(final_leaf(4));
    uint64_t bottom = section.bottom();
    AnyNode inner;
    inner.final = true;
    inner.final_output = 0;
    inner.transitions = {{'b', 2, bottom - leaf}, {'c', 3, 0}};
    uint64_t inner_address = section.add(testing::any(inner));
    AnyNode root;
    bottom = section.bottom();
    root.transitions = {{'a', 1, bottom - inner_address}};
    uint64_t root_address = section.add(testing::any(root));
    fst::Map map = open_map(section.finish(3, root_address));

    EXPECT_EQ(map.get("a"), 1u);
    EXPECT_EQ(map.get("ab"), 7u);
    EXPECT_EQ(map.get("ac"), 4u);
    EXPECT_FALSE(map.get("ad").has_value());
    EXPECT_FALSE(map.get("abc").has_value());
    EXPECT_EQ(walk_all(map, "abz"), (std::map<size_t, uint64_t>{{1, 1}, {2, 7}}));
}

// A root with `count` transitions on inputs 0, 1, ..., each to the empty
// final node with output input + 1.
std::vector<uint8_t> wide_section(uint64_t version, size_t count, bool index, bool count_in_state) {
    SectionFixture section(version);
    AnyNode root;
    root.output_width = 2;
    root.index = index;
    root.count_in_state = count_in_state;
    for (size_t i = 0; i < count; ++i)
        root.transitions.push_back({static_cast<uint8_t>(i), i + 1, 0});
    uint64_t address = section.add(testing::any(root));
    return section.finish(count, address);
}

TEST(TransducerMapNodes, TransitionCountsAndTheIndex) {
    struct Case {
        const char* desc;
        uint64_t version;
        size_t count;
        bool index;
        bool count_in_state;
    };
    const Case cases[] = {
        {"32 transitions have no index (version 3)", 3, 32, false, true},
        {"33 transitions have an index (version 3)", 3, 33, true, true},
        {"33 transitions have an index (version 2)", 2, 33, true, true},
        {"33 transitions in version 1 are scanned", 1, 33, false, true},
        {"63 transitions counted in the state byte", 3, 63, true, true},
        {"64 transitions need the count byte", 3, 64, true, false},
        {"255 transitions", 3, 255, true, false},
        {"a count byte of 1 means 256 (version 3, indexed)", 3, 256, true, false},
        {"a count byte of 1 means 256 (version 1, scanned)", 1, 256, false, false},
    };
    for (const Case& c : cases) {
        fst::Map map = open_map(wide_section(c.version, c.count, c.index, c.count_in_state));
        for (size_t b = 0; b < 256; ++b) {
            std::string key(1, static_cast<char>(b));
            std::optional<uint64_t> expected;
            if (b < c.count)
                expected = b + 1;
            ASSERT_EQ(map.get(key), expected) << c.desc << ", input " << b;
        }
    }
}

TEST(TransducerMapNodes, FinalAnyNodeWithoutTransitionsUsesItsCountByte) {
    SectionFixture section(3);
    uint64_t leaf = section.add(final_leaf(77));
    uint64_t root = section.add(testing::one_next(0, 0xFF));
    (void)leaf;
    fst::Map map = open_map(section.finish(1, root));
    EXPECT_EQ(map.get("\xFF"), 77u);
}

// Hostile sections: every read must stay inside the section (the sanitizer
// build checks that) and the walk ends without a match.
TEST(TransducerMapHostile, DamagedNodesGiveNoMatch) {
    struct Case {
        const char* desc;
        std::vector<uint8_t> nodes;
        uint64_t root_offset; // from the end of `nodes`
        std::string key;
    };
    AnyNode huge;
    huge.transitions = {{'a', 0, 60000}};
    huge.delta_width = 2;
    const Case cases[] = {
        {"delta below the section start", testing::one(5, std::nullopt, 0, 0, 200, 1), 1, "a"},
        {"delta far beyond", testing::any(huge), 1, "a"},
        {"delta width 9", {0x00, 0x90 | 0x00, 0x85}, 1, "a"},
        {"output width 15", {0x00, 0x1F, 0x85}, 1, "a"},
        {"count byte asks for 200 transitions", {0x01, 0x11, 200, 0x00}, 1, "a"},
        {"256 transitions with an index that does not fit", {0x11, 0x01, 0x00}, 1, "a"},
        {"next-node form at the very bottom", {0xC5}, 1, "aa"},
        {"root past the end", {0xC5}, 0, "a"},
    };
    for (const Case& c : cases) {
        // The nodes sit right after the 16-byte head, so small deltas leave it.
        std::vector<uint8_t> section(16, 0);
        section[0] = 3;
        section.insert(section.end(), c.nodes.begin(), c.nodes.end());
        uint64_t root = c.root_offset == 0 ? 1000 : section.size() - c.root_offset;
        testing::put_le(section, 1, 8);
        testing::put_le(section, root, 8);
        testing::put_le(section, 0, 4);
        fst::Map map = open_map(section);
        EXPECT_TRUE(walk_all(map, c.key).empty()) << c.desc;
    }
}

TEST(TransducerMapHostile, EveryRootAddressOfARealMapIsSafe) {
    fst::MapBuilder builder;
    for (std::string key : {"com.example", "com.example.mail", "org.test", "test"})
        must(builder.insert(key, 3));
    std::vector<uint8_t> section = builder.finish();
    for (size_t root = 1; root < section.size() + 8; ++root) {
        std::vector<uint8_t> copy = section;
        size_t footer = copy.size() - 12;
        for (unsigned i = 0; i < 8; ++i)
            copy[footer + i] = static_cast<uint8_t>(root >> (8 * i));
        fst::Map map = open_map(copy);
        for (std::string key : {"com.example.mail", "test", "\xFF\xFE"})
            walk_all(map, key);
    }
}

TEST(TransducerChecksum, Crc32cMatchesTheKnownVector) {
    std::string_view check = "123456789";
    EXPECT_EQ(fst::crc32c(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xE3069283u);
}

TEST(TransducerChecksum, WriterStoresTheMaskedChecksum) {
    fst::MapBuilder builder;
    must(builder.insert("a", 1));
    std::vector<uint8_t> section = builder.finish();
    uint32_t stored = 0;
    for (unsigned i = 0; i < 4; ++i)
        stored |= static_cast<uint32_t>(section[section.size() - 4 + i]) << (8 * i);
    uint32_t crc = fst::crc32c(section.data(), section.size() - 4);
    EXPECT_EQ(stored, ((crc << 17) | (crc >> 15)) - 1568478504u);
}

TEST(TransducerBuilder, EmptyMapIsTheSmallestSection) {
    fst::MapBuilder builder;
    std::vector<uint8_t> section = builder.finish();
    EXPECT_EQ(section.size(), 36u);
    fst::Map map = open_map(section);
    EXPECT_EQ(map.len(), 0u);
}

TEST(TransducerBuilder, RefusesBadKeyOrder) {
    struct Case {
        const char* desc;
        std::string first;
        std::string second;
        std::string error;
    };
    const Case cases[] = {
        {"repeated", "b", "b", "duplicate key `b`"},
        {"descending", "b", "a", "keys out of order: `a` after `b`"},
        {"a prefix after its extension", "ab", "a", "keys out of order: `a` after `ab`"},
        {"empty", "a", "", "the empty key is not allowed"},
    };
    for (const Case& c : cases) {
        fst::MapBuilder builder;
        must(builder.insert(c.first, 1));
        Status status = builder.insert(c.second, 2);
        ASSERT_FALSE(status.ok()) << c.desc;
        EXPECT_EQ(status.error().message, c.error) << c.desc;
        EXPECT_EQ(builder.len(), 1u) << c.desc;
    }
}

} // namespace
} // namespace omba::domaindb
