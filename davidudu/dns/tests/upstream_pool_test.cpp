// The upstream pool's bookkeeping per socket on its own, each structure
// against a plain standard container doing the same.
#include "davidudu/dns/upstream_pool_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

namespace omba::dns {
namespace {

// Checks every ID the oracle holds, and a few it does not, against the table.
void expect_same(const QueryIdTable<int>& table, const std::map<uint16_t, int*>& oracle, const char* desc,
                 size_t step) {
    ASSERT_EQ(table.size(), oracle.size()) << desc << " after step " << step;
    for (const auto& [id, entry] : oracle)
        ASSERT_EQ(table.find(id), entry) << desc << ": ID " << id << " after step " << step;
    for (uint16_t absent : {uint16_t{0xFFFF}, uint16_t{0x8000}, uint16_t{7}}) {
        if (!oracle.contains(absent)) {
            ASSERT_EQ(table.find(absent), nullptr) << desc << ": absent ID " << absent << " after step " << step;
        }
    }
}

TEST(QueryIdTable, FindsWhatIsFiledAndForgetsWhatIsTakenOut) {
    struct Case {
        const char* desc;
        std::function<uint16_t(size_t)> id_of; // the i-th ID filed
        size_t count;                          // IDs filed
        size_t removed_every;                  // every n-th step takes one out again
    };
    const Case cases[] = {
        {"random IDs", [](size_t i) { return static_cast<uint16_t>((i * 40503u + 17) & 0xFFFF); }, 40, 3},
        // The same home slot for all of them: one long run, holes in its
        // middle filled from behind.
        {"IDs sharing their low bits", [](size_t i) { return static_cast<uint16_t>(i * 64 + 5); }, 30, 2},
        // Homes at the end of the first room: the runs wrap to its start.
        {"runs wrapping past the end",
         [](size_t i) { return static_cast<uint16_t>((i % 2 == 0 ? 62 : 63) + 64 * (i / 2)); }, 30, 3},
        // Past the first room, while earlier entries come and go.
        {"growing past its first room", [](size_t i) { return static_cast<uint16_t>(i * 257 + 3); }, 240, 4},
    };
    for (const Case& c : cases) {
        QueryIdTable<int> table;
        std::map<uint16_t, int*> oracle;
        std::vector<int> entries(c.count);
        std::mt19937 pick(7);
        for (size_t i = 0; i < c.count; ++i) {
            const uint16_t id = c.id_of(i);
            ASSERT_FALSE(oracle.contains(id)) << c.desc << ": the case files ID " << id << " twice";
            table.insert(id, &entries[i]);
            oracle[id] = &entries[i];
            expect_same(table, oracle, c.desc, i);
            if (i % c.removed_every == 0) {
                auto victim = oracle.begin();
                std::advance(victim, pick() % oracle.size());
                EXPECT_EQ(table.erase(victim->first), victim->second) << c.desc << " at step " << i;
                oracle.erase(victim);
                expect_same(table, oracle, c.desc, i);
            }
        }
        EXPECT_EQ(table.erase(0xFFFF), oracle.contains(0xFFFF) ? oracle[0xFFFF] : nullptr) << c.desc;
        // Taking all out visits each entry once and leaves the table empty.
        std::map<uint16_t, int*> visited;
        table.take_all([&](uint16_t id, int* entry) { EXPECT_TRUE(visited.emplace(id, entry).second) << c.desc; });
        EXPECT_EQ(visited, oracle) << c.desc;
        EXPECT_TRUE(table.empty()) << c.desc;
        for (const auto& [id, entry] : oracle)
            EXPECT_EQ(table.find(id), nullptr) << c.desc << ": ID " << id << " after taking all";
    }
}

Deadline at_ms(int ms) {
    return Deadline(std::chrono::milliseconds(ms));
}

TEST(ExpiryQueue, GivesTheEarliestFirstWhateverOrderTheyCameIn) {
    // A step is an entry due at `ms` going in, or (ms < 0) the front coming out.
    struct Case {
        const char* desc;
        std::vector<int> steps;
    };
    std::vector<int> wrapped_then_grown;
    for (int i = 0; i < 50; ++i) // the ring's start moves on ...
        wrapped_then_grown.insert(wrapped_then_grown.end(), {1000 + i, -1});
    for (int i = 0; i < 150; ++i) // ... then it grows, holding entries on both sides of its end
        wrapped_then_grown.push_back(2000 + (i % 7 == 0 ? -500 : i));
    const Case cases[] = {
        {"in the order they are due", {10, 20, 30, -1, 40, -1, -1, -1}},
        {"one due before those already in", {100, 200, 300, 50, -1, -1, 400, -1, -1, -1}},
        {"one due before all, then one after all", {100, 200, 10, 500, -1, -1, -1, -1}},
        {"several due at the same time keep their order", {100, 100, 50, 100, -1, -1, -1, -1}},
        {"wrapped, then grown with some out of order", wrapped_then_grown},
    };
    for (const Case& c : cases) {
        ExpiryQueue queue;
        // The oracle: entries ordered by time, then by arrival.
        std::multimap<int, uint64_t> oracle;
        uint64_t serial = 0;
        for (size_t step = 0; step < c.steps.size(); ++step) {
            const int ms = c.steps[step];
            if (ms >= 0) {
                ++serial;
                queue.insert({at_ms(ms), serial, static_cast<uint16_t>(serial)});
                oracle.emplace(ms, serial);
            } else {
                ASSERT_FALSE(queue.empty()) << c.desc << " at step " << step;
                EXPECT_EQ(queue.front().serial, oracle.begin()->second) << c.desc << " at step " << step;
                EXPECT_EQ(queue.front().until, at_ms(oracle.begin()->first)) << c.desc << " at step " << step;
                queue.pop_front();
                oracle.erase(oracle.begin());
            }
            ASSERT_EQ(queue.size(), oracle.size()) << c.desc << " at step " << step;
        }
        // Sweeping out some entries keeps the rest in their order.
        queue.keep_if([](const ExpiryQueue::Entry& entry) { return entry.serial % 3 != 0; });
        std::erase_if(oracle, [](const auto& entry) { return entry.second % 3 == 0; });
        for (const auto& [ms, kept] : oracle) {
            ASSERT_FALSE(queue.empty()) << c.desc;
            EXPECT_EQ(queue.front().serial, kept) << c.desc;
            EXPECT_EQ(queue.front().until, at_ms(ms)) << c.desc;
            queue.pop_front();
        }
        EXPECT_TRUE(queue.empty()) << c.desc;
    }
}

} // namespace
} // namespace omba::dns
