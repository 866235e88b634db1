#include "duvire/ladder/duvire_ladder.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "base/json/json.h"

namespace omba::ladder {
namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kT0 = 1'700'000'000'000;

std::string shown(const std::optional<protect::Intervention>& i) {
    return i ? json::to_text(*i) : "none";
}

struct Step {
    uint8_t rung;
    int64_t at_ms; // after kT0
    bool cover_showing;
    std::string expected;
};

std::string lock_until(int64_t at_ms, int64_t duration) {
    return R"({"kind":"lock","text":"t","until_ms":)" + std::to_string(kT0 + at_ms + duration) + "}";
}
const std::string kCover = R"({"kind":"cover","text":"t"})";

TEST(DuvireLadder, Sequences) {
    const struct {
        const char* desc;
        uint64_t base_ms;
        std::vector<Step> steps;
    } rows[] = {
        {"rungs 0 and 1", 30'000, {{0, 0, false, "none"}, {1, 0, false, R"({"kind":"nudge","text":"t"})"}}},
        {"third cover at 599.999 s is a lock",
         30'000,
         {{2, 0, false, kCover}, {2, 200 * kSecond, false, kCover}, {2, 599'999, false, lock_until(599'999, 30'000)}}},
        {"third cover at 600.001 s: the first has left the window",
         30'000,
         {{2, 0, false, kCover}, {2, 200 * kSecond, false, kCover}, {2, 600'001, false, kCover}}},
        {"window edge to the millisecond: 600 000 ms after the first is outside",
         30'000,
         {{2, 0, false, kCover}, {2, 1, false, kCover}, {2, 600'000, false, kCover}}},
        {"window edge to the millisecond: 599 999 ms after the first is inside",
         30'000,
         {{2, 0, false, kCover}, {2, 1, false, kCover}, {2, 599'999, false, lock_until(599'999, 30'000)}}},
        {"a cover while one shows neither counts nor locks",
         30'000,
         {{2, 0, false, kCover},
          {2, 1, false, kCover},
          {2, 2, true, kCover},
          {2, 3, true, kCover},
          {2, 4, false, lock_until(4, 30'000)}}},
        {"after a lock the cover count starts again",
         30'000,
         {{2, 0, false, kCover},
          {2, 1, false, kCover},
          {2, 2, false, lock_until(2, 30'000)},
          {2, 11 * kMinute, false, kCover},
          {2, 11 * kMinute + 1, false, kCover},
          {2, 11 * kMinute + 2, false, lock_until(11 * kMinute + 2, 30'000)}}},
        {"locks 30 s apart grow, one 11 minutes later starts again",
         10'000,
         {{3, 0, false, lock_until(0, 10'000)},
          {3, 30 * kSecond, false, lock_until(30 * kSecond, 20'000)},
          {3, 30 * kSecond + 11 * kMinute, false, lock_until(30 * kSecond + 11 * kMinute, 10'000)}}},
        {"lock chain edge: 599 999 ms after the last lock still chains",
         10'000,
         {{4, 0, false, lock_until(0, 10'000)}, {4, 599'999, false, lock_until(599'999, 20'000)}}},
        {"lock chain edge: 600 000 ms after the last lock starts again",
         10'000,
         {{4, 0, false, lock_until(0, 10'000)}, {4, 600'000, false, lock_until(600'000, 10'000)}}},
        {"six quick locks: 1, 2, 4, 8, 16, 16 times the base",
         30'000,
         {{3, 0, false, lock_until(0, 30'000)},
          {3, 1, false, lock_until(1, 60'000)},
          {3, 2, false, lock_until(2, 120'000)},
          {3, 3, false, lock_until(3, 240'000)},
          {3, 4, false, lock_until(4, 480'000)},
          {255, 5, false, lock_until(5, 480'000)}}},
        {"a third cover that locks chains with an earlier lock",
         30'000,
         {{3, 0, false, lock_until(0, 30'000)},
          {2, 1, false, kCover},
          {2, 2, false, kCover},
          {2, 3, false, lock_until(3, 60'000)}}},
    };
    for (const auto& row : rows) {
        DuvireLadder ladder;
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Step& s = row.steps[i];
            EXPECT_EQ(shown(ladder.shape(s.rung, "t", kT0 + s.at_ms, row.base_ms, s.cover_showing)), s.expected)
                << row.desc << ", step " << i;
        }
    }
}

TEST(DuvireLadder, LevelIsCappedAndCoversCleared) {
    DuvireLadder ladder;
    for (int i = 0; i < 10; ++i)
        (void)ladder.shape(3, "t", kT0 + i, 5'000, false);
    EXPECT_EQ(ladder.level(), 4u);
    (void)ladder.shape(2, "t", kT0 + 20, 5'000, false);
    EXPECT_EQ(ladder.counted_covers(), 1u);
    (void)ladder.shape(3, "t", kT0 + 21, 5'000, false);
    EXPECT_EQ(ladder.counted_covers(), 0u);
}

TEST(DuvireLadder, TextIsCopiedUnchanged) {
    DuvireLadder ladder;
    const std::string text = "  Close \"it\"\n— now ";
    const std::optional<protect::Intervention> lock = ladder.shape(3, text, kT0, 5'000, false);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(std::get<protect::intervention::Lock>(*lock).text, text);
}

TEST(DuvireLadder, ClocksAtTheEndsOfTheRangeDoNotOverflow) {
    DuvireLadder ladder;
    const int64_t max = std::numeric_limits<int64_t>::max();
    const std::optional<protect::Intervention> late = ladder.shape(3, "t", max - 10, 600'000, false);
    EXPECT_EQ(std::get<protect::intervention::Lock>(*late).until_ms, max);
    // A clock set back after a lock is less than ten minutes after it: the
    // chain goes on (the second lock of the chain lasts twice the base).
    const std::optional<protect::Intervention> early =
        ladder.shape(3, "t", std::numeric_limits<int64_t>::min(), 600'000, false);
    EXPECT_EQ(std::get<protect::intervention::Lock>(*early).until_ms, std::numeric_limits<int64_t>::min() + 1'200'000);
    EXPECT_EQ(shown(ladder.shape(2, "t", max, 600'000, false)), kCover);
    EXPECT_EQ(shown(ladder.shape(2, "t", std::numeric_limits<int64_t>::min(), 600'000, false)), kCover);
}

} // namespace
} // namespace omba::ladder
