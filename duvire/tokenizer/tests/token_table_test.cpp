// The flat tables against the standard library's maps: the same inserts,
// replacements and lookups must give the same answers at every size the
// tables grow through.
#include "duvire/tokenizer/token_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>

namespace omba::tokenizer {
namespace {

std::string random_token(std::mt19937& rng) {
    static const char* pieces[] = {"a", "b", "Ġ", "é", "東", "", "ab", "😀", "\n"};
    std::string out;
    const unsigned length = rng() % 5;
    for (unsigned i = 0; i < length; ++i)
        out += pieces[rng() % std::size(pieces)];
    return out;
}

TEST(TokenTable, AgreesWithAStandardMap) {
    std::mt19937 rng(5);
    TokenTable table;
    std::unordered_map<std::string, uint32_t> reference;
    for (uint32_t i = 0; i < 20'000; ++i) {
        const std::string token = random_token(rng) + std::to_string(rng() % 5000);
        table.set(token, i);
        reference[token] = i;
        if (i % 997 == 0) {
            ASSERT_EQ(table.size(), reference.size()) << i;
            for (int probe = 0; probe < 200; ++probe) {
                const std::string candidate = random_token(rng) + std::to_string(rng() % 6000);
                auto it = reference.find(candidate);
                const std::optional<uint32_t> expected =
                    it == reference.end() ? std::nullopt : std::optional<uint32_t>(it->second);
                ASSERT_EQ(table.find(candidate), expected) << candidate;
            }
        }
    }
    size_t seen = 0;
    table.for_each([&](std::string_view token, uint32_t id) {
        ++seen;
        EXPECT_EQ(reference.at(std::string(token)), id);
    });
    EXPECT_EQ(seen, reference.size());
    EXPECT_EQ(table.find(""), std::nullopt);
    table.set("", 7);
    EXPECT_EQ(table.find(""), 7u);
}

TEST(MergeTable, AgreesWithAStandardMapAndKeepsTheFirstMerge) {
    std::mt19937 rng(9);
    MergeTable table;
    std::map<std::pair<uint32_t, uint32_t>, MergeTable::Merge> reference;
    for (uint32_t rank = 0; rank < 30'000; ++rank) {
        const uint32_t left = rng() % 400, right = rng() % 400;
        table.add(left, right, {rank, rank + 1000});
        reference.try_emplace({left, right}, MergeTable::Merge{rank, rank + 1000});
    }
    for (uint32_t left = 0; left < 400; left += 3) {
        for (uint32_t right = 0; right < 400; right += 7) {
            auto it = reference.find({left, right});
            const MergeTable::Merge* found = table.find(left, right);
            ASSERT_EQ(found != nullptr, it != reference.end()) << left << " " << right;
            if (found) {
                EXPECT_EQ(found->rank, it->second.rank);
                EXPECT_EQ(found->id, it->second.id);
            }
        }
    }
    EXPECT_EQ(MergeTable().find(1, 2), nullptr);
}

} // namespace
} // namespace omba::tokenizer
