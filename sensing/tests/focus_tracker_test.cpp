#include "sensing/focus_tracker.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace omba::sensing {
namespace {

std::optional<NativeFocus> focus(std::string app, std::optional<std::string> title = "Inbox",
                                 std::optional<std::string> url = std::nullopt) {
    return NativeFocus{std::move(app), std::move(title), std::move(url)};
}

struct Observation {
    std::optional<NativeFocus> focus;
    int64_t now;
    bool signal;
};

TEST(FocusTracker, Rows) {
    const struct {
        const char* desc;
        std::vector<Observation> steps;
    } rows[] = {
        {"the same application and title twice", {{focus("Mail"), 1, true}, {focus("Mail"), 2, false}}},
        {"after a loss of focus the same focus is new",
         {{focus("Mail"), 1, true}, {std::nullopt, 2, false}, {focus("Mail"), 3, true}, {focus("Mail"), 4, false}}},
        {"only the address changed",
         {{focus("Safari", "Docs", "https://a.test/"), 1, true},
          {focus("Safari", "Docs", "https://b.test/"), 2, false}}},
        {"title changed", {{focus("Safari", "A"), 1, true}, {focus("Safari", "B"), 2, true}}},
        {"title lost", {{focus("Safari", "A"), 1, true}, {focus("Safari", std::nullopt), 2, true}}},
        {"two absent titles are equal",
         {{focus("Finder", std::nullopt), 1, true}, {focus("Finder", std::nullopt), 2, false}}},
        {"application changed", {{focus("Mail"), 1, true}, {focus("Notes"), 2, true}, {focus("Mail"), 3, true}}},
        {"no window: an unchanged focus never repeats",
         {{focus("Mail"), 1, true}, {focus("Mail"), 1'000'000'000, false}}},
        {"no focus at first", {{std::nullopt, 1, false}, {focus("Mail"), 2, true}}},
    };
    for (const auto& row : rows) {
        FocusTracker tracker;
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Observation& o = row.steps[i];
            const std::optional<SensedSignal> s = tracker.observe(o.focus, o.now);
            EXPECT_EQ(s.has_value(), o.signal) << row.desc << ", step " << i;
            if (s) {
                EXPECT_EQ(s->kind, "focus_change") << row.desc;
                EXPECT_EQ(s->timestamp, o.now) << row.desc;
            }
        }
    }
}

SensedSignal at(std::optional<int64_t> ts, std::string app = "Mail") {
    SensedSignal s;
    s.kind = "focus_change";
    s.timestamp = ts;
    s.app = std::move(app);
    return s;
}

TEST(FocusDebouncer, RepeatWindow) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const struct {
        const char* desc;
        int64_t window;
        std::vector<std::pair<std::optional<int64_t>, bool>> steps;
    } rows[] = {
        {"inside the window", 1000, {{0, true}, {999, false}}},
        {"at the window", 1000, {{0, true}, {1000, true}, {1999, false}, {2000, true}}},
        {"a clock set back stays a repeat", 1000, {{5000, true}, {0, false}}},
        {"no timestamp counts as 0", 1000, {{std::nullopt, true}, {999, false}, {1000, true}}},
        {"far forwards without overflow", 1000, {{kMin, true}, {kMax, true}}},
        {"far backwards without overflow", 1000, {{kMax, true}, {kMin, false}}},
        {"a window of 0 switches the time test off", 0, {{0, true}, {kMax, false}}},
        {"a negative window too", -5, {{0, true}, {kMax, false}}},
    };
    for (const auto& row : rows) {
        FocusDebouncer debouncer(row.window);
        for (size_t i = 0; i < row.steps.size(); ++i)
            EXPECT_EQ(debouncer.accept(at(row.steps[i].first)).has_value(), row.steps[i].second)
                << row.desc << ", step " << i;
    }
}

} // namespace
} // namespace omba::sensing
