// How a start tells how the previous run ended.

#include <gtest/gtest.h>

#include <limits>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/boot.h"

namespace omba::davidudu {
namespace {

namespace fs = std::filesystem;
using protect::TamperKind;

TEST(Boot, FormatDuration) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 s"},           {59999, "59 s"},        {60000, "1 min"},        {90000, "1 min"},
        {7199999, "119 min"}, {7200000, "2 h 0 min"}, {9000000, "2 h 30 min"}, {90061000, "25 h 1 min"}};
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(format_duration(ms), text) << ms;
}

constexpr int64_t kNow = 1700000000000;
constexpr int64_t kBoot = kNow - 3600000; // this boot began an hour ago

BootFile previous(int64_t boot_ms, int64_t alive_ms, std::optional<int64_t> stopping_ms = std::nullopt) {
    BootFile p;
    p.boot_ms = boot_ms;
    p.alive_ms = alive_ms;
    p.stopping_ms = stopping_ms;
    p.boots = 4;
    p.starts = 9;
    p.version = "1.0.1";
    return p;
}

TEST(Boot, Classification) {
    struct Case {
        const char* desc;
        std::optional<BootFile> previous;
        PlannedRestart planned;
        bool safe_mode;
        std::vector<std::pair<TamperKind, std::string>> events;
        bool repaired;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    BootFile announced_old = previous(kBoot, kNow - 20000);
    announced_old.version = "1.0.0";
    BootFile window_open = previous(kBoot, kNow - 20000);
    window_open.planned_restart_until_ms = kNow + 1000;
    const std::string killed = "the davidudu ended without stopping (killed or crashed) and was started again";
    const std::vector<Case> cases = {
        {"first start", std::nullopt, {}, false, {}, false},
        {"killed, back at once",
         previous(kBoot + 5000, kNow - 20000),
         {},
         false,
         {{TamperKind::DaviduduStopped, killed}},
         true},
        {"killed, back after 90 s",
         previous(kBoot, kNow - 90000),
         {},
         false,
         {{TamperKind::DaviduduStopped, killed + " after 1 min"}},
         true},
        {"stopped 45 s",
         previous(kBoot - 29000, kNow - 45000, kNow - 45000),
         {},
         false,
         {{TamperKind::DaviduduStopped, "the davidudu was stopped for 45 s without the gate"}},
         true},
        {"stopped 150 min",
         previous(kBoot, kNow - 9000000, kNow - 9000000),
         {},
         false,
         {{TamperKind::DaviduduStopped, "the davidudu was stopped for 2 h 30 min without the gate"}},
         true},
        {"stopped, clock set back",
         previous(kBoot, kNow + 5000, kNow + 5000),
         {},
         false,
         {{TamperKind::DaviduduStopped, "the davidudu was stopped for 0 s without the gate"}},
         true},
        {"old window still open", window_open, {}, false, {}, false},
        {"upgrade announced, same version",
         previous(kBoot, kNow - 20000, kNow - 20000),
         {true, kNow + 900000},
         false,
         {{TamperKind::DaviduduStopped,
           "an upgrade was announced but the same version (1.0.1) started again: the davidudu was stopped"}},
         true},
        {"upgrade announced, new version", announced_old, {true, kNow + 900000}, false, {}, false},
        {"new boot after 3 min of silence",
         previous(kBoot - 30000, kBoot - 180000),
         {},
         false,
         {{TamperKind::BootGap, "no orderly shutdown; the davidudu was silent for 3 min before this boot (power loss, "
                                "a forced restart, or a boot into Recovery or another system)"}},
         false},
        {"new boot after an orderly stop",
         previous(kBoot - 9000000, kBoot - 180000, kBoot - 180000),
         {},
         false,
         {},
         false},
        {"new boot after a stale stop",
         previous(kBoot - 9000000, kBoot - 180000, kBoot - 186000),
         {},
         false,
         {{TamperKind::BootGap, "no orderly shutdown; the davidudu was silent for 3 min before this boot (power loss, "
                                "a forced restart, or a boot into Recovery or another system)"}},
         false},
        {"new boot after 100 s", previous(kBoot - 9000000, kBoot - 100000), {}, false, {}, false},
        {"new boot after 2 h 5 min",
         previous(kBoot - 9000000, kBoot - 7500000),
         {},
         false,
         {{TamperKind::BootGap, "no orderly shutdown; the davidudu was silent for 2 h 5 min before this boot (power "
                                "loss, a forced restart, or a boot into Recovery or another system)"}},
         false},
        {"a stop stamped at the end of time is no stale stop",
         previous(kBoot - 9000000, kBoot - 180000, kMax),
         {},
         false,
         {},
         false},
        {"a record from the start of time is another boot, long silent",
         previous(kMin, kMin),
         {},
         false,
         {{TamperKind::BootGap, "no orderly shutdown; the davidudu was silent for 2562047788015 h 12 min before this "
                                "boot (power loss, a forced restart, or a boot into Recovery or another system)"}},
         false},
        {"last alive at the start of time, the same boot",
         previous(kBoot, kMin),
         {},
         false,
         {{TamperKind::DaviduduStopped, killed + " after " + format_duration(static_cast<uint64_t>(kMax))}},
         true},
        {"safe mode comes first",
         previous(kBoot, kNow - 20000),
         {},
         true,
         {{TamperKind::SafeBoot, "the Mac started in safe mode"}, {TamperKind::DaviduduStopped, killed}},
         true},
    };
    for (const Case& c : cases) {
        const BootOutcome outcome = classify_boot({kNow, c.safe_mode, c.planned, kBoot, c.previous});
        ASSERT_EQ(outcome.events.size(), c.events.size()) << c.desc;
        for (size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(outcome.events[i].kind, c.events[i].first) << c.desc;
            EXPECT_EQ(outcome.events[i].detail, c.events[i].second) << c.desc;
            EXPECT_EQ(outcome.events[i].at_ms, kNow) << c.desc;
        }
        if (!c.events.empty()) {
            EXPECT_EQ(outcome.events.back().repaired, c.repaired) << c.desc;
        }
    }
}

TEST(Boot, TheNewRecord) {
    const BootOutcome first = classify_boot({kNow, false, {}, kBoot, std::nullopt});
    EXPECT_EQ(first.record, (BootFile{kBoot, kNow, std::nullopt, std::nullopt, 1, 1, "1.0.1"}));

    // 29 s apart is the same boot; 30 s apart a new one.
    EXPECT_EQ(classify_boot({kNow, false, {}, kBoot, previous(kBoot - 29000, kNow - 1000)}).record.boots, 4u);
    const BootOutcome again = classify_boot({kNow, false, {}, kBoot, previous(kBoot - 30000, kNow - 1000)});
    EXPECT_EQ(again.record.boots, 5u);
    EXPECT_EQ(again.record.starts, 10u);
    EXPECT_FALSE(again.record.stopping_ms);

    BootFile window_open = previous(kBoot, kNow - 20000);
    window_open.planned_restart_until_ms = kNow + 1000;
    EXPECT_EQ(classify_boot({kNow, false, {}, kBoot, window_open}).record.planned_restart_until_ms, kNow + 1000);
    window_open.planned_restart_until_ms = kNow;
    EXPECT_FALSE(classify_boot({kNow, false, {}, kBoot, window_open}).record.planned_restart_until_ms);
    EXPECT_EQ(classify_boot({kNow, false, {true, kNow + 5}, kBoot, window_open}).record.planned_restart_until_ms,
              kNow + 5);

    BootFile full = previous(kBoot, kNow - 1000);
    full.boots = full.starts = UINT64_MAX;
    const BootOutcome saturated = classify_boot({kNow, false, {}, kBoot + 60000, full});
    EXPECT_EQ(saturated.record.boots, UINT64_MAX);
    EXPECT_EQ(saturated.record.starts, UINT64_MAX);
}

TEST(Boot, RecordFiles) {
    io::testing::TestFolder folder;
    const fs::path boot = folder / "boot.json";
    EXPECT_FALSE(read_boot_record(boot));
    ASSERT_TRUE(io::write_atomic(boot, "{}").ok());
    EXPECT_FALSE(read_boot_record(boot)) << "no alive stamp: no previous record";
    EXPECT_TRUE(fs::exists(boot));
    ASSERT_TRUE(io::write_atomic(boot, "{\"boot_ms\": 1, \"alive").ok());
    EXPECT_FALSE(read_boot_record(boot));
    EXPECT_FALSE(fs::exists(boot));
    EXPECT_TRUE(fs::exists(folder / "boot.corrupt"));
    const BootFile record = previous(kBoot, kNow);
    ASSERT_TRUE(write_boot_record(boot, record).ok());
    EXPECT_EQ(read_boot_record(boot), record);
    EXPECT_FALSE(fs::exists(folder / "boot.tmp"));

    EXPECT_FALSE(read_planned_restart(folder.path(), kNow).active);
    ASSERT_TRUE(write_planned_restart(folder.path(), kNow + 900000).ok());
    EXPECT_EQ(must(io::read_file(folder / "planned-restart.json", 100)), "{\n  \"until_ms\": 1700000900000\n}");
    const PlannedRestart planned = read_planned_restart(folder.path(), kNow);
    EXPECT_TRUE(planned.active);
    EXPECT_EQ(planned.until_ms, kNow + 900000);
    EXPECT_FALSE(read_planned_restart(folder.path(), kNow + 900000).active);
    ASSERT_TRUE(io::write_atomic(folder / "planned-restart.json", "{}").ok());
    EXPECT_FALSE(read_planned_restart(folder.path(), kNow).active);
    EXPECT_TRUE(fs::exists(folder / "planned-restart.corrupt"));
}

TEST(Boot, ClockCountsSleepAndMoves) {
    const int64_t a = since_boot_ms();
    EXPECT_GT(a, 0);
    EXPECT_GE(since_boot_ms(), a);
}

} // namespace
} // namespace omba::davidudu
