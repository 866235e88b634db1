#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "domaindb/bytes.h"
#include "domaindb/transducer_builder.h"
#include "domaindb/transducer_map.h"

namespace omba::domaindb {
namespace {

struct KeySet {
    const char* desc;
    std::string alphabet; // empty: any byte
    size_t max_length;
    uint64_t max_value;
};

std::string random_key(std::mt19937_64& rng, const KeySet& set) {
    size_t length = 1 + rng() % set.max_length;
    std::string key(length, '\0');
    for (char& c : key)
        c = set.alphabet.empty() ? static_cast<char>(rng() & 0xFF) : set.alphabet[rng() % set.alphabet.size()];
    return key;
}

uint64_t random_value(std::mt19937_64& rng, uint64_t max_value) {
    switch (rng() % 4) {
    case 0:
        return 0;
    case 1:
        return rng() % 8;
    default:
        return max_value == UINT64_MAX ? rng() : rng() % (max_value + 1);
    }
}

// 100,000 random keys per set: written, reopened, and every key found with
// its value, every prefix reported by the walk, non-keys absent.
TEST(TransducerRoundTrip, RandomSortedKeys) {
    const KeySet sets[] = {
        {"host-like bytes, small masks", "abcdefghijklmnopqrstuvwxyz0123456789-_.", 24, 0x3FFFFF},
        {"a tiny alphabet, long shared prefixes", "ab.", 30, 1000},
        {"every byte value, full 64-bit values", "", 12, UINT64_MAX},
    };
    std::mt19937_64 rng(20240501);
    for (const KeySet& set : sets) {
        std::map<std::string, uint64_t> keys;
        while (keys.size() < 100000)
            keys.emplace(random_key(rng, set), random_value(rng, set.max_value));

        fst::MapBuilder builder;
        for (const auto& [key, value] : keys)
            ASSERT_TRUE(builder.insert(key, value).ok()) << set.desc;
        std::vector<uint8_t> section = builder.finish();
        auto bytes = Bytes::owned(std::move(section));
        size_t size = bytes->size();
        auto map = fst::Map::open(Part{bytes, 0, size});
        ASSERT_TRUE(map.ok()) << set.desc << ": " << map.error().message;
        EXPECT_EQ(map->len(), keys.size()) << set.desc;

        size_t checked = 0;
        for (const auto& [key, value] : keys) {
            std::optional<uint64_t> found = map->get(key);
            ASSERT_EQ(found, value) << set.desc << ", key of " << key.size() << " bytes";
            // Every 50th key: the walk reports exactly its prefixes that are keys.
            if (++checked % 50 != 0)
                continue;
            std::map<size_t, uint64_t> expected;
            for (size_t length = 1; length <= key.size(); ++length)
                if (auto it = keys.find(key.substr(0, length)); it != keys.end())
                    expected[length] = it->second;
            std::map<size_t, uint64_t> walked;
            map->walk(key, [&](size_t length, uint64_t v) { walked[length] = v; });
            ASSERT_EQ(walked, expected) << set.desc;
        }

        size_t absent = 0;
        while (absent < 20000) {
            std::string probe = random_key(rng, set);
            if (keys.count(probe) != 0)
                continue;
            ++absent;
            ASSERT_FALSE(map->get(probe).has_value()) << set.desc;
        }
        // Extensions of keys are absent unless they are keys themselves.
        size_t position = 0;
        for (const auto& entry : keys) {
            if (++position % 97 != 0)
                continue;
            std::string longer = entry.first + '\x01';
            EXPECT_EQ(map->get(longer).has_value(), keys.count(longer) != 0) << set.desc;
        }
    }
}

} // namespace
} // namespace omba::domaindb
